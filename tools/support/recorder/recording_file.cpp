#include <windows.h>

#include "tools/support/recorder/recording_file.h"

#include <cwchar>

#include "tools/common/env_files/env_files.h"
#include "tools/support/recording_format/recording_notes.h"

namespace {

constexpr DWORD kPathChars = kLongPathChars;
// Dated names tried in one folder before it counts as refusing: far more
// starts in one second than anyone makes.
constexpr uint32_t kNameAttempts = 100;

WCHAR gExePath[kPathChars];
WCHAR gFilePath[kPathChars];

const char* const kPlaceNames[kPlaceCount] = {"named", "exe", "local-app-data", "temp"};

bool StartsWith(const WCHAR* text, const WCHAR* prefix) {
  return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

// `folder`, then `name` if given, in the long form into `path`
// (kPathChars); false if it does not fit.
bool LongFormPath(const WCHAR* folder, const WCHAR* name, WCHAR* path) {
  static WCHAR full[kPathChars];
  if (StartsWith(folder, L"\\\\?\\")) {
    if (std::wcslen(folder) >= kPathChars) return false;
    std::wcscpy(full, folder);
  } else {
    // Absolute, with backslashes only and no "." or "..": the long form
    // takes the path as it stands.
    const DWORD length = GetFullPathNameW(folder, kPathChars, full, nullptr);
    if (length == 0 || length >= kPathChars) return false;
  }
  const WCHAR* prefix = L"\\\\?\\";
  const WCHAR* rest = full;
  if (StartsWith(full, L"\\\\?\\")) {
    prefix = L"";
  } else if (StartsWith(full, L"\\\\")) {
    prefix = L"\\\\?\\UNC\\";
    rest = full + 2;
  }
  size_t restLength = std::wcslen(rest);
  while (restLength > 0 && rest[restLength - 1] == L'\\') --restLength;
  const size_t nameLength = name != nullptr ? 1 + std::wcslen(name) : 0;
  if (std::wcslen(prefix) + restLength + nameLength + 1 > kPathChars) return false;
  std::wcscpy(path, prefix);
  std::wcsncat(path, rest, restLength);
  if (name != nullptr) {
    std::wcscat(path, L"\\");
    std::wcscat(path, name);
  }
  return true;
}

// A new file at `path`: never an existing one, written by this process alone.
HANDLE CreateNewFile(const WCHAR* path) {
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool NameTaken(DWORD error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// A new dated file in `folder`, the first free name of this second's.
HANDLE CreateDatedFile(const WCHAR* folder, const RecordingTime& time) {
  for (uint32_t attempt = 1; attempt <= kNameAttempts; ++attempt) {
    char name[kRecordingNameBytes];
    FormatRecordingName(time, attempt, name);
    WCHAR wide[kRecordingNameBytes];
    MultiByteToWideChar(CP_ACP, 0, name, -1, wide, kRecordingNameBytes);
    if (!LongFormPath(folder, wide, gFilePath)) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return INVALID_HANDLE_VALUE;
    }
    HANDLE file = CreateNewFile(gFilePath);
    if (file != INVALID_HANDLE_VALUE || !NameTaken(GetLastError())) return file;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

// The file GW_RECORD_FILE names, as named: under wine it may be a Unix path.
HANDLE CreateNamedFile() {
  if (!PathFromEnv("GW_RECORD_FILE", gFilePath, kPathChars)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  return CreateNewFile(gFilePath);
}

// The folder of an absolute file path: the path cut at its last separator.
bool FolderOf(const WCHAR* path, WCHAR* folder) {
  const WCHAR* slash = std::wcsrchr(path, L'\\');
  if (slash == nullptr) return false;
  const size_t length = static_cast<size_t>(slash - path);
  std::wmemcpy(folder, path, length);
  folder[length] = L'\0';
  return true;
}

// An environment variable's value as a folder, with `more` appended and
// created folder by folder; false when the variable is unset or too long.
bool FolderFromEnv(const WCHAR* variable, const WCHAR* const* more, WCHAR* folder) {
  const DWORD length = GetEnvironmentVariableW(variable, folder, kPathChars);
  if (length == 0 || length >= kPathChars) return false;
  for (; *more != nullptr; ++more) {
    if (std::wcslen(folder) + 1 + std::wcslen(*more) + 1 > kPathChars) return false;
    std::wcscat(folder, L"\\");
    std::wcscat(folder, *more);
    // Created if missing; a refusal shows when the file is created.
    if (!LongFormPath(folder, nullptr, gFilePath)) return false;
    CreateDirectoryW(gFilePath, nullptr);
  }
  return true;
}

bool FolderPath(RecordingPlace which, WCHAR* folder) {
  static const WCHAR* const kRecordings[] = {L"Gatewright", L"recordings", nullptr};
  static const WCHAR* const kNothing[] = {nullptr};
  switch (which) {
    case kPlaceExe:
      return gExePath[0] != L'\0' && FolderOf(gExePath, folder);
    case kPlaceLocalAppData:
      return FolderFromEnv(L"LOCALAPPDATA", kRecordings, folder);
    case kPlaceTemp:
      return FolderFromEnv(L"TEMP", kNothing, folder);
    default:
      return false;
  }
}

RecordingTime LocalTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace

const char* PlaceName(RecordingPlace place) {
  return place < kPlaceCount ? kPlaceNames[place] : "";
}

void PathToUtf8(const wchar_t* path, char* text) {
  text[0] = '\0';
  if (StartsWith(path, L"\\\\?\\UNC\\")) {
    // \\?\UNC\server\share reads as \\server\share.
    text[0] = text[1] = '\\';
    const int n = WideCharToMultiByte(CP_UTF8, 0, path + 8, -1, text + 2, kPathUtf8Bytes - 2,
                                      nullptr, nullptr);
    if (n == 0) text[0] = '\0';
    return;
  }
  if (StartsWith(path, L"\\\\?\\")) path += 4;
  if (WideCharToMultiByte(CP_UTF8, 0, path, -1, text, kPathUtf8Bytes, nullptr, nullptr) == 0) {
    text[0] = '\0';
  }
  text[kPathUtf8Bytes - 1] = '\0';
}

RecordingOpened CreateRecording() {
  RecordingOpened opened = {};
  opened.file = INVALID_HANDLE_VALUE;
  opened.path = gFilePath;
  opened.exe = gExePath;
  const DWORD exeLength = GetModuleFileNameW(nullptr, gExePath, kPathChars);
  if (exeLength == 0 || exeLength >= kPathChars) gExePath[0] = L'\0';

  if (EnvIsSet("GW_RECORD_FILE")) {
    opened.file = CreateNamedFile();
    opened.place = kPlaceNamed;
    if (opened.file != INVALID_HANDLE_VALUE) return opened;
    opened.refused[kPlaceNamed] = GetLastError();
  }
  const RecordingTime time = LocalTime();
  static WCHAR folder[kPathChars];
  for (int k = kPlaceExe; k < kPlaceCount; ++k) {
    const RecordingPlace place = static_cast<RecordingPlace>(k);
    if (!FolderPath(place, folder)) {
      opened.refused[k] = ERROR_PATH_NOT_FOUND;
      continue;
    }
    opened.file = CreateDatedFile(folder, time);
    if (opened.file != INVALID_HANDLE_VALUE) {
      opened.place = place;
      return opened;
    }
    opened.refused[k] = GetLastError();
  }
  gFilePath[0] = L'\0';
  return opened;
}
