#include "tools/support/report/recording_input.h"

#include <zlib.h>

#include <cstdio>
#include <memory>

#include "tools/support/recording_format/recording_format.h"
#include "tools/support/report/file_paths.h"

namespace {

// The bound as a reader is told it.
std::string Bound() { return std::to_string(kRecordingBytesMax >> 20) + " MiB"; }

bool IsGzip(const unsigned char* bytes, size_t size) {
  return size >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

// A zip archive's first record, or the end record of an empty one: what
// Windows makes of a file sent as a compressed folder.
bool IsZip(const std::string& bytes) {
  return bytes.compare(0, 4, std::string("PK\x03\x04", 4)) == 0 ||
         bytes.compare(0, 4, std::string("PK\x05\x06", 4)) == 0;
}

// The unpacker's state, given back however unpacking ends: a file can
// run the machine short of memory half way.
struct Inflater {
  z_stream zs = {};
  bool started = false;
  ~Inflater() {
    if (started) inflateEnd(&zs);
  }
};

// Every member in turn: gzip files joined end to end are one gzip file,
// and its text is theirs in order. Bytes after the last member belong to
// no member, and a file that holds them is not read as if whole.
bool Gunzip(const std::string& bytes, const char* name, std::string* text, std::string* error) {
  Inflater inflater;
  z_stream& zs = inflater.zs;
  // 16: gzip framing only.
  inflater.started = inflateInit2(&zs, 15 + 16) == Z_OK;
  if (!inflater.started) {
    *error = std::string(name) + ": cannot start unpacking";
    return false;
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  char chunk[64 * 1024];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    const int result = inflate(&zs, Z_NO_FLUSH);
    text->append(chunk, sizeof chunk - zs.avail_out);
    if (text->size() > kRecordingBytesMax) {
      *error = std::string(name) + ": unpacks to more than any recording holds (" + Bound() + ")";
      return false;
    }
    if (result == Z_STREAM_END) {
      if (zs.avail_in == 0) return true;
      if (!IsGzip(zs.next_in, zs.avail_in)) {
        *error = std::string(name) + ": " + std::to_string(zs.avail_in) +
                 " bytes after the end of the gzip data that are not gzip (a damaged file?)";
        return false;
      }
      inflateReset(&zs);
      continue;
    }
    // Nothing more to read and not at the end: the file was cut short.
    if (result == Z_BUF_ERROR || (result == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)) {
      *error = std::string(name) + ": the gzip data ends early (a truncated file?)";
      return false;
    }
    if (result != Z_OK) {
      *error = std::string(name) + ": damaged gzip data" +
               (zs.msg ? std::string(" (") + zs.msg + ")" : "");
      return false;
    }
  }
}

}  // namespace

bool UnpackRecording(const std::string& bytes, const char* name, std::string* text,
                     std::string* error) {
  text->clear();
  if (bytes.size() > kRecordingBytesMax) {
    *error = std::string(name) + ": larger than any recording (" + Bound() + ")";
    return false;
  }
  if (IsGzip(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())) {
    return Gunzip(bytes, name, text, error);
  }
  if (IsZip(bytes)) {
    *error = std::string(name) +
             ": a zip archive: unzip it, then give the report the recording inside";
    return false;
  }
  *text = bytes;
  return true;
}

bool ReadRecordingFile(const char* path, std::string* text, std::string* error) {
  std::string bytes;
  {
    // Closed however reading ends, a machine short of memory included.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenFile(path, "rb"),
                                                               std::fclose);
    if (file == nullptr) {
      *error = std::string(path) + ": cannot open it";
      return false;
    }
    // One byte past the bound is enough to refuse the file.
    char chunk[64 * 1024];
    size_t got = 0;
    while (bytes.size() <= kRecordingBytesMax &&
           (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
      bytes.append(chunk, got);
    }
    if (std::ferror(file.get()) != 0) {
      *error = std::string(path) + ": cannot read it";
      return false;
    }
  }
  return UnpackRecording(bytes, path, text, error);
}
