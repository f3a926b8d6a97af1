#include <windows.h>

#include "tools/simulated_unit/sim_trace.h"

#include <cstdarg>
#include <cstdio>

#include "tools/env_files/env_files.h"

namespace {

HANDLE gTrace = INVALID_HANDLE_VALUE;

struct PollRun {
  uint32_t count;
  uint32_t firstCall;
  uint32_t lastCall;
  uint64_t firstUs;
  uint64_t lastUs;
  uint32_t lastWaiting;
};
PollRun gPolls = {};

void WriteText(const char* text, int length) {
  DWORD written = 0;
  WriteFile(gTrace, text, static_cast<DWORD>(length), &written, nullptr);
}

void WritePollSummary() {
  if (gPolls.count == 0) return;
  char line[160];
  int length = std::snprintf(line, sizeof line,
                             "%llu CheckRxQueue calls=%u-%u polls=%u first=%llu last=%llu waiting=%u st=0\n",
                             static_cast<unsigned long long>(gPolls.firstUs), gPolls.firstCall,
                             gPolls.lastCall, gPolls.count,
                             static_cast<unsigned long long>(gPolls.firstUs),
                             static_cast<unsigned long long>(gPolls.lastUs), gPolls.lastWaiting);
  gPolls = PollRun{};
  WriteText(line, length);
}

}  // namespace

bool TraceStart() {
  if (!EnvIsSet("GW_SIM_TRACE")) return true;
  gTrace = OpenFileFromEnv("GW_SIM_TRACE", true);
  return gTrace != INVALID_HANDLE_VALUE;
}

void TraceEnd() {
  if (gTrace == INVALID_HANDLE_VALUE) return;
  TraceLine(NowUs(), "end");
  CloseHandle(gTrace);
  gTrace = INVALID_HANDLE_VALUE;
}

void TraceLine(uint64_t timeUs, const char* format, ...) {
  if (gTrace == INVALID_HANDLE_VALUE) return;
  WritePollSummary();
  // Long enough for a 21-byte packet in hex and every field beside it.
  char line[1024];
  int length = std::snprintf(line, sizeof line, "%llu ", static_cast<unsigned long long>(timeUs));
  va_list arguments;
  va_start(arguments, format);
  int more = std::vsnprintf(line + length, sizeof line - length - 1, format, arguments);
  va_end(arguments);
  if (more < 0) more = 0;
  length += more;
  if (length > static_cast<int>(sizeof line) - 2) length = sizeof line - 2;
  line[length++] = '\n';
  WriteText(line, length);
}

void TracePoll(uint64_t timeUs, uint32_t call, uint32_t bytesWaiting) {
  if (gPolls.count == 0) {
    gPolls.firstUs = timeUs;
    gPolls.firstCall = call;
  }
  ++gPolls.count;
  gPolls.lastUs = timeUs;
  gPolls.lastCall = call;
  gPolls.lastWaiting = bytesWaiting;
}

const char* HexBytes(const uint8_t* bytes, uint32_t count, char* text) {
  static const char kDigits[] = "0123456789abcdef";
  for (uint32_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  text[2 * count] = '\0';
  return text;
}
