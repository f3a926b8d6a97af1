#include "tools/support/kit/recording_run.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "tools/support/kit/kit_paths.h"
#include "tools/support/recording_format/recording_notes.h"

std::wstring RecordingPathIn(const std::wstring& workingFolder) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  // The working folder is new: the first try's name is free.
  char name[kRecordingNameBytes];
  FormatRecordingName({now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond}, 1,
                      name);
  return Join(workingFolder, std::wstring(name, name + std::strlen(name)));
}

bool RunRecordingCopy(const std::wstring& workingFolder, const std::wstring& recording) {
  // The copy inherits the kit's environment, so the recording lands where
  // the kit looks for it, not in a dated file of the library's choosing.
  if (!SetEnvironmentVariableW(L"GW_RECORD_FILE", recording.c_str())) return false;
  const std::wstring exe = Join(workingFolder, L"Gatewright.exe");
  std::wstring commandLine = L"\"" + exe + L"\"";
  std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
  writable.push_back(L'\0');
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(exe.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      workingFolder.c_str(), &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  return true;
}
