#include "tools/report/recording_input.h"

#include <zlib.h>

#include <cstdio>

#include "tools/report/file_paths.h"

namespace {

// A full update is about 2 MB of text; far beyond that is not a recording,
// and a small file that unpacks past it is a trap.
constexpr size_t kTextBytesMax = 256u * 1024 * 1024;

bool Gunzip(const std::string& bytes, const char* name, std::string* text, std::string* error) {
  z_stream zs = {};
  // 16: gzip framing only.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) {
    *error = std::string(name) + ": cannot start unpacking";
    return false;
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  char chunk[64 * 1024];
  int result = Z_OK;
  while (result == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    result = inflate(&zs, Z_NO_FLUSH);
    text->append(chunk, sizeof chunk - zs.avail_out);
    if (text->size() > kTextBytesMax) {
      inflateEnd(&zs);
      *error = std::string(name) + ": unpacks to more than any recording holds";
      return false;
    }
    // Nothing more to read and not at the end: the file was cut short.
    if (result == Z_BUF_ERROR || (result == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)) {
      inflateEnd(&zs);
      *error = std::string(name) + ": the gzip data ends early (a truncated file?)";
      return false;
    }
  }
  const char* why = zs.msg;
  inflateEnd(&zs);
  if (result != Z_STREAM_END) {
    *error = std::string(name) + ": damaged gzip data" + (why ? std::string(" (") + why + ")" : "");
    return false;
  }
  return true;
}

}  // namespace

bool UnpackRecording(const std::string& bytes, const char* name, std::string* text,
                     std::string* error) {
  text->clear();
  const bool gzip = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1F &&
                    static_cast<unsigned char>(bytes[1]) == 0x8B;
  if (gzip) return Gunzip(bytes, name, text, error);
  if (bytes.size() > kTextBytesMax) {
    *error = std::string(name) + ": larger than any recording";
    return false;
  }
  *text = bytes;
  return true;
}

bool ReadRecordingFile(const char* path, std::string* text, std::string* error) {
  std::FILE* file = OpenFile(path, "rb");
  if (file == nullptr) {
    *error = std::string(path) + ": cannot open it";
    return false;
  }
  std::string bytes;
  char chunk[64 * 1024];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.append(chunk, got);
    if (bytes.size() > kTextBytesMax) break;
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    *error = std::string(path) + ": cannot read it";
    return false;
  }
  return UnpackRecording(bytes, path, text, error);
}
