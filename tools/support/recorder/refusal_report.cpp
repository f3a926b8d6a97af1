#include <windows.h>

#include "tools/support/recorder/refusal_report.h"

#include <cstdio>
#include <cstring>

namespace {

DWORD gRefused[kPlaceCount];
bool gRecorded = true;

// The source the event log shows; not registered, so Event Viewer puts a line
// before the text saying it has no description of its own.
const wchar_t* const kEventSource = L"Gatewright recording";
constexpr DWORD kNoRecordingEvent = 1;

void ToDebugger(const char* line, wchar_t* wide, int wideChars) {
  if (MultiByteToWideChar(CP_ACP, 0, line, -1, wide, wideChars) > 0) OutputDebugStringW(wide);
}

}  // namespace

void KeepRefusals(const RecordingOpened& opened) {
  for (int k = 0; k < kPlaceCount; ++k) gRefused[k] = opened.refused[k];
  gRecorded = opened.file != INVALID_HANDLE_VALUE;
}

void ReportRefusals() {
  char text[512] = "";
  wchar_t wide[512];
  for (int k = 0; k < kPlaceCount; ++k) {
    if (gRefused[k] == 0) continue;
    char line[96];
    std::snprintf(line, sizeof line, "Gatewright recording: folder=%s refused the file, error %lu\n",
                  PlaceName(static_cast<RecordingPlace>(k)),
                  static_cast<unsigned long>(gRefused[k]));
    ToDebugger(line, wide, 512);
    std::strncat(text, line, sizeof text - 1 - std::strlen(text));
  }
  if (gRecorded) return;
  const char* nothing = "Gatewright recording: no recording is made, every folder refused it\n";
  ToDebugger(nothing, wide, 512);
  std::strncat(text, nothing, sizeof text - 1 - std::strlen(text));
  HANDLE log = RegisterEventSourceW(nullptr, kEventSource);
  if (log == nullptr) return;
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 512);
  const wchar_t* strings[] = {wide};
  ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, kNoRecordingEvent, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(log);
}
