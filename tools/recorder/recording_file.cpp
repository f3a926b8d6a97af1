#include <windows.h>

#include "tools/recorder/recording_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tools/env_files/env_files.h"

namespace {

HANDLE gFile = INVALID_HANDLE_VALUE;
// Where the next line goes, so a run's line can be rewritten where it stands.
uint64_t gEnd = 0;

// The open run of empty polls: its line starts at gRunOffset.
bool gRunOpen = false;
uint64_t gRunOffset = 0;
RecordedCall gRun;

// Plain writes at the file pointer: under wine a write that names its offset
// costs ten times as much.
void Write(const char* text, uint32_t length) {
  DWORD written = 0;
  WriteFile(gFile, text, length, &written, nullptr);
}

void Append(const char* text, uint32_t length) {
  Write(text, length);
  gEnd += length;
}

// The run's line is the file's last: step back over it and write it again.
void RewriteRun(const char* text, uint32_t length) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(gRunOffset);
  SetFilePointerEx(gFile, at, nullptr, FILE_BEGIN);
  Write(text, length);
}

// A dated name beside the exe: gatewright-recording-YYYYMMDD-HHMMSS.txt.
HANDLE CreateDatedFile() {
  WCHAR path[MAX_PATH + 64];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return INVALID_HANDLE_VALUE;
  WCHAR* slash = path + length;
  while (slash > path && slash[-1] != L'\\' && slash[-1] != L'/') --slash;
  SYSTEMTIME now;
  GetLocalTime(&now);
  wsprintfW(slash, L"gatewright-recording-%04u%02u%02u-%02u%02u%02u.txt", now.wYear, now.wMonth,
            now.wDay, now.wHour, now.wMinute, now.wSecond);
  return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool IsEmptyPoll(const RecordedCall& call) {
  return call.op == UnitOperation::CheckRxQueue && call.status == 0 && call.count == 0;
}

bool JoinsRun(const RecordedCall& call) {
  return gRunOpen && call.handle == gRun.handle && call.flags[0] == gRun.flags[0];
}

}  // namespace

void RecordingOpen() {
  gFile = EnvIsSet("GW_RECORD_FILE") ? OpenFileFromEnv("GW_RECORD_FILE", true) : CreateDatedFile();
  gEnd = 0;
  gRunOpen = false;
}

void RecordingClose() {
  if (gFile == INVALID_HANDLE_VALUE) return;
  CloseHandle(gFile);
  gFile = INVALID_HANDLE_VALUE;
}

void RecordingNote(uint64_t timeUs, const char* format, ...) {
  if (gFile == INVALID_HANDLE_VALUE) return;
  gRunOpen = false;
  char line[kRecordedLineMax];
  int length = std::snprintf(line, sizeof line, "%llu ", static_cast<unsigned long long>(timeUs));
  va_list arguments;
  va_start(arguments, format);
  int more = std::vsnprintf(line + length, sizeof line - length - 1, format, arguments);
  va_end(arguments);
  if (more > 0) length += more;
  if (length > static_cast<int>(sizeof line) - 2) length = sizeof line - 2;
  line[length++] = '\n';
  Append(line, static_cast<uint32_t>(length));
}

void RecordingCall(const RecordedCall& call) {
  if (gFile == INVALID_HANDLE_VALUE) return;
  char line[kRecordedLineMax];
  if (IsEmptyPoll(call)) {
    if (JoinsRun(call)) {
      ++gRun.polls;
      gRun.lastUs = call.timeUs;
      RewriteRun(line, FormatRecordedCall(gRun, line));
      return;
    }
    gRun = call;
    gRun.polls = 1;
    gRun.lastUs = call.timeUs;
    gRunOpen = true;
    gRunOffset = gEnd;
    Append(line, FormatRecordedCall(gRun, line));
    return;
  }
  gRunOpen = false;
  Append(line, FormatRecordedCall(call, line));
}
