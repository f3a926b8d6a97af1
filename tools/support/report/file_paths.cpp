#include "tools/support/report/file_paths.h"

#if defined(_WIN32)

#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const char* utf8) {
  const int chars = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (chars <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(chars), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], chars);
  wide.resize(static_cast<size_t>(chars - 1));
  return wide;
}

std::string Utf8(const wchar_t* wide) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], bytes, nullptr, nullptr);
  utf8.resize(static_cast<size_t>(bytes - 1));
  return utf8;
}

}  // namespace

std::FILE* OpenFile(const char* utf8Path, const char* mode) {
  return _wfopen(Wide(utf8Path).c_str(), Wide(mode).c_str());
}

namespace {

// The volume and the file's index on it; false when it cannot be opened.
bool FileIdentity(const char* utf8Path, BY_HANDLE_FILE_INFORMATION* info) {
  const HANDLE file = CreateFileW(Wide(utf8Path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, info) != 0;
  CloseHandle(file);
  return known;
}

}  // namespace

bool SameFile(const char* utf8PathA, const char* utf8PathB) {
  if (std::strcmp(utf8PathA, utf8PathB) == 0) return true;
  BY_HANDLE_FILE_INFORMATION a, b;
  return FileIdentity(utf8PathA, &a) && FileIdentity(utf8PathB, &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

char** Utf8Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) return argv;
  // Kept for the life of the process, as argv is.
  static std::vector<std::string> strings;
  static std::vector<char*> pointers;
  for (int i = 0; i < count; ++i) strings.push_back(Utf8(wide[i]));
  LocalFree(wide);
  for (std::string& s : strings) pointers.push_back(&s[0]);
  pointers.push_back(nullptr);
  return pointers.data();
}

#else

#include <sys/stat.h>

#include <cstring>

std::FILE* OpenFile(const char* utf8Path, const char* mode) { return std::fopen(utf8Path, mode); }

bool SameFile(const char* utf8PathA, const char* utf8PathB) {
  if (std::strcmp(utf8PathA, utf8PathB) == 0) return true;
  struct stat a, b;
  return stat(utf8PathA, &a) == 0 && stat(utf8PathB, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

char** Utf8Arguments(int, char** argv) { return argv; }

#endif
