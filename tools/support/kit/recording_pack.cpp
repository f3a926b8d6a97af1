#include "tools/support/kit/recording_pack.h"

#include <windows.h>
#include <zlib.h>

namespace {
const DWORD kChunkBytes = 64 * 1024;

bool Compress(HANDLE from, gzFile to) {
  static char chunk[kChunkBytes];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, chunk, kChunkBytes, &got, nullptr)) return false;
    if (got == 0) return true;
    if (gzwrite(to, chunk, got) != static_cast<int>(got)) return false;
  }
}
}  // namespace

std::wstring PackRecording(const std::wstring& recording) {
  const std::wstring packed = recording + L".gz";
  HANDLE from = CreateFileW(recording.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (from == INVALID_HANDLE_VALUE) return std::wstring();
  // gzopen_w takes the UTF-16 path, so no folder name is lost to a code page.
  gzFile to = gzopen_w(packed.c_str(), "wb9");
  bool written = to != nullptr && Compress(from, to);
  if (to != nullptr && gzclose(to) != Z_OK) written = false;
  CloseHandle(from);
  if (!written) {
    DeleteFileW(packed.c_str());
    return std::wstring();
  }
  DeleteFileW(recording.c_str());
  return packed;
}
