#include <windows.h>

#include "tools/support/recorder/recording_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "tools/common/env_files/env_files.h"

namespace {

constexpr DWORD kPathChars = kLongPathChars;

HANDLE gFile = INVALID_HANDLE_VALUE;

// The open run of empty polls, not yet on disk.
bool gRunOpen = false;
RecordedCall gRun;

// Test seam, GW_RECORD_TEST_STALL=<n>: every disk write during the n-th
// exchange (from the n-th WriteDevice to the next) stalls 3 s, as a disk
// behind a virus scanner or a network share may.
constexpr DWORD kTestStallMs = 3000;
uint32_t gStallExchange = 0;
uint32_t gExchange = 0;

// Lines long enough for a note with a whole long path; static, as DllMain
// runs on whatever stack the loader gives it.
char gNoteLine[kRecordedNoteMax];
WCHAR gExePath[kPathChars];
WCHAR gFilePath[kPathChars];
char gShownPath[kPathUtf8Bytes];

// Plain writes at the file pointer: under wine a write that names its offset
// costs ten times as much.
void Write(const char* text, uint32_t length) {
  if (gStallExchange != 0 && gExchange == gStallExchange) Sleep(kTestStallMs);
  DWORD written = 0;
  WriteFile(gFile, text, length, &written, nullptr);
}

void WriteRun() {
  if (!gRunOpen) return;
  gRunOpen = false;
  char line[kRecordedLineMax];
  Write(line, FormatRecordedCall(gRun, line));
}

bool IsEmptyPoll(const RecordedCall& call) {
  return call.op == LibraryOperation::CheckRxQueue && call.status == 0 && call.count == 0;
}

bool JoinsRun(const RecordedCall& call) {
  return gRunOpen && call.handle == gRun.handle && call.flags[0] == gRun.flags[0];
}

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

// The dated name gatewright-recording-YYYYMMDD-HHMMSS.txt in `folder`.
HANDLE CreateDatedFile(const WCHAR* folder) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  WCHAR name[64];
  wsprintfW(name, L"gatewright-recording-%04u%02u%02u-%02u%02u%02u.txt", now.wYear, now.wMonth,
            now.wDay, now.wHour, now.wMinute, now.wSecond);
  if (!LongFormPath(folder, name, gFilePath)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(gFilePath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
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

// The folders a dated recording goes to, in the order they are tried; the
// user guide names them in the same order.
enum Folder { kExeFolder, kLocalAppData, kTemp, kFolderCount };
const char* const kFolderNames[kFolderCount] = {"exe", "local-app-data", "temp"};

bool FolderPath(Folder which, WCHAR* folder) {
  static const WCHAR* const kRecordings[] = {L"Gatewright", L"recordings", nullptr};
  static const WCHAR* const kNothing[] = {nullptr};
  switch (which) {
    case kExeFolder:
      return gExePath[0] != L'\0' && FolderOf(gExePath, folder);
    case kLocalAppData:
      return FolderFromEnv(L"LOCALAPPDATA", kRecordings, folder);
    case kTemp:
      return FolderFromEnv(L"TEMP", kNothing, folder);
    default:
      return false;
  }
}

uint32_t TestStallExchange() {
  char value[16];
  const DWORD length = GetEnvironmentVariableA("GW_RECORD_TEST_STALL", value, sizeof value);
  if (length == 0 || length >= sizeof value) return 0;
  return static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
}

}  // namespace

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

void RecordingOpen(uint64_t timeUs) {
  gRunOpen = false;
  gExchange = 0;
  gStallExchange = TestStallExchange();
  const DWORD exeLength = GetModuleFileNameW(nullptr, gExePath, kPathChars);
  if (exeLength == 0 || exeLength >= kPathChars) gExePath[0] = L'\0';

  // Each folder that refused the file, for the notes once one took it.
  DWORD refusals[kFolderCount] = {};
  static WCHAR folder[kPathChars];
  const char* where = "named";
  if (EnvIsSet("GW_RECORD_FILE")) {
    gFile = OpenFileFromEnv("GW_RECORD_FILE", true);
    // As named: under wine it may be a Unix path.
    const DWORD length = GetEnvironmentVariableW(L"GW_RECORD_FILE", gFilePath, kPathChars);
    if (length == 0 || length >= kPathChars) gFilePath[0] = L'\0';
  } else {
    for (int k = 0; k < kFolderCount && gFile == INVALID_HANDLE_VALUE; ++k) {
      if (!FolderPath(static_cast<Folder>(k), folder)) {
        refusals[k] = ERROR_PATH_NOT_FOUND;
        continue;
      }
      gFile = CreateDatedFile(folder);
      if (gFile == INVALID_HANDLE_VALUE) refusals[k] = GetLastError();
      else where = kFolderNames[k];
    }
  }
  if (gFile == INVALID_HANDLE_VALUE) return;

  PathToUtf8(gExePath, gShownPath);
  RecordingNote(timeUs, "start recording=1 pid=%lu exe=%s", GetCurrentProcessId(), gShownPath);
  for (int k = 0; k < kFolderCount; ++k) {
    if (refusals[k] != 0) {
      RecordingNote(timeUs, "file-refused folder=%s error=%lu", kFolderNames[k], refusals[k]);
    }
  }
  PathToUtf8(gFilePath, gShownPath);
  RecordingNote(timeUs, "file folder=%s path=%s", where, gShownPath);
}

void RecordingClose() {
  if (gFile == INVALID_HANDLE_VALUE) return;
  WriteRun();
  CloseHandle(gFile);
  gFile = INVALID_HANDLE_VALUE;
}

void RecordingNote(uint64_t timeUs, const char* format, ...) {
  if (gFile == INVALID_HANDLE_VALUE) return;
  WriteRun();
  const int room = static_cast<int>(sizeof gNoteLine);
  int length = std::snprintf(gNoteLine, room, "%llu ", static_cast<unsigned long long>(timeUs));
  va_list arguments;
  va_start(arguments, format);
  const int more = std::vsnprintf(gNoteLine + length, room - length - 1, format, arguments);
  va_end(arguments);
  if (more > 0) length += more;
  if (length > room - 2) length = room - 2;
  gNoteLine[length++] = '\n';
  Write(gNoteLine, static_cast<uint32_t>(length));
}

void RecordingCall(const RecordedCall& call) {
  if (gFile == INVALID_HANDLE_VALUE) return;
  if (IsEmptyPoll(call)) {
    if (JoinsRun(call)) {
      ++gRun.polls;
      gRun.lastUs = call.timeUs;
      return;
    }
    WriteRun();
    gRun = call;
    gRun.polls = 1;
    gRun.lastUs = call.timeUs;
    gRunOpen = true;
    return;
  }
  WriteRun();
  if (call.op == LibraryOperation::WriteDevice) ++gExchange;
  char line[kRecordedLineMax];
  Write(line, FormatRecordedCall(call, line));
}
