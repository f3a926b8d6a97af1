#include "tools/report/file_paths.h"

#if defined(_WIN32)

#include <windows.h>
#include <shellapi.h>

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

std::FILE* OpenFile(const char* utf8Path, const char* mode) { return std::fopen(utf8Path, mode); }

char** Utf8Arguments(int, char** argv) { return argv; }

#endif
