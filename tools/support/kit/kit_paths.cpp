#include "tools/support/kit/kit_paths.h"

#include <windows.h>

#include <vector>

namespace {
// Folders of any length the kit's own can have, \\?\ long form included.
const DWORD kLongestPathChars = 32768;
}  // namespace

std::wstring KitFolder() {
  std::vector<wchar_t> path(kLongestPathChars);
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), kLongestPathChars);
  if (length == 0 || length >= kLongestPathChars) return std::wstring();
  return ParentOf(std::wstring(path.data(), length));
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder[folder.size() - 1] == L'\\') return folder + name;
  return folder + L"\\" + name;
}

std::wstring ParentOf(const std::wstring& path) {
  std::wstring trimmed = path;
  while (!trimmed.empty() && trimmed[trimmed.size() - 1] == L'\\') trimmed.erase(trimmed.size() - 1);
  const size_t slash = trimmed.rfind(L'\\');
  if (slash == std::wstring::npos) return std::wstring();
  // "C:\folder" has the parent "C:\"; "C:\" has none.
  if (slash == 2 && trimmed[1] == L':') {
    return trimmed.size() > 3 ? trimmed.substr(0, 3) : std::wstring();
  }
  return trimmed.substr(0, slash);
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring EnvValue(const wchar_t* name) {
  std::vector<wchar_t> value(kLongestPathChars);
  const DWORD length = GetEnvironmentVariableW(name, value.data(), kLongestPathChars);
  if (length == 0 || length >= kLongestPathChars) return std::wstring();
  return std::wstring(value.data(), length);
}

bool EnvIsSet(const wchar_t* name) {
  wchar_t probe[1];
  // An empty value is set too: the call then returns 0 without an error.
  SetLastError(ERROR_SUCCESS);
  return GetEnvironmentVariableW(name, probe, 1) != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

std::wstring FillText(const wchar_t* text, const std::wstring& first, const std::wstring& second) {
  std::wstring filled;
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    if (c[0] == L'%' && (c[1] == L'1' || c[1] == L'2')) {
      filled += c[1] == L'1' ? first : second;
      ++c;
    } else {
      filled += *c;
    }
  }
  return filled;
}
