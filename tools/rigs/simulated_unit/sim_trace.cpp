#include <windows.h>

#include "tools/rigs/simulated_unit/sim_trace.h"

#include <cstdarg>
#include <cstdio>

#include "tools/common/env_files/env_files.h"

namespace {

HANDLE gTrace = INVALID_HANDLE_VALUE;

struct PollRun {
  uint32_t count;
  uint32_t firstCall;
  uint32_t lastCall;
  uint64_t firstUs;
  uint64_t lastUs;
  uint64_t longestGapUs;  // the longest pause between two polls of the run
  uint32_t lastWaiting;
};
PollRun gPolls = {};

void WriteText(const char* text, int length) {
  DWORD written = 0;
  WriteFile(gTrace, text, static_cast<DWORD>(length), &written, nullptr);
}

void WritePollSummary() {
  if (gPolls.count == 0) return;
  char line[192];
  int length = std::snprintf(
      line, sizeof line,
      "%llu CheckRxQueue calls=%u-%u polls=%u first=%llu last=%llu gap=%llu waiting=%u st=0\n",
      static_cast<unsigned long long>(gPolls.firstUs), gPolls.firstCall, gPolls.lastCall,
      gPolls.count, static_cast<unsigned long long>(gPolls.firstUs),
      static_cast<unsigned long long>(gPolls.lastUs),
      static_cast<unsigned long long>(gPolls.longestGapUs), gPolls.lastWaiting);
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

void TraceIdlePolls(uint64_t nowUs, uint64_t idleUs) {
  if (gTrace == INVALID_HANDLE_VALUE || gPolls.count == 0) return;
  if (nowUs - gPolls.lastUs >= idleUs) WritePollSummary();
}

void TracePoll(uint64_t timeUs, uint32_t call, uint32_t bytesWaiting) {
  if (gPolls.count == 0) {
    gPolls.firstUs = timeUs;
    gPolls.firstCall = call;
  } else if (timeUs - gPolls.lastUs > gPolls.longestGapUs) {
    gPolls.longestGapUs = timeUs - gPolls.lastUs;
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

namespace {
uint32_t Shown(const uint8_t* bytes, uint32_t count) {
  if (bytes == nullptr) return 0;
  return count < kTraceBytesShown ? count : kTraceBytesShown;
}
}  // namespace

void TraceCountDevices(uint64_t timeUs, uint32_t call, uint32_t status, uint32_t count) {
  TraceLine(timeUs, "CountDevices call=%u st=%u count=%u", call, status, count);
}

void TraceGetDeviceString(uint64_t timeUs, uint32_t call, uint32_t index, uint32_t selector,
                          uint32_t status, const uint8_t* data, uint32_t dataBytes) {
  char hex[2 * 256 + 1];
  TraceLine(timeUs, "GetDeviceString call=%u index=%u selector=%u st=%u data=%s", call, index,
            selector, status, HexBytes(data, dataBytes < 256 ? dataBytes : 256, hex));
}

void TraceOpenDevice(uint64_t timeUs, uint32_t call, uint32_t index, uint32_t status,
                     uint32_t handle) {
  TraceLine(timeUs, "OpenDevice call=%u index=%u st=%u handle=%08x", call, index, status, handle);
}

void TraceCloseDevice(uint64_t timeUs, uint32_t call, uint32_t handle, uint32_t status) {
  TraceLine(timeUs, "CloseDevice call=%u handle=%08x st=%u", call, handle, status);
}

void TraceReadDevice(uint64_t timeUs, uint32_t call, uint32_t handle, uint32_t wanted,
                     uint32_t status, uint32_t got, uint32_t left, const uint8_t* data) {
  char hex[2 * kTraceBytesShown + 1];
  TraceLine(timeUs, "ReadDevice call=%u handle=%08x want=%u st=%u got=%u left=%u data=%s", call,
            handle, wanted, status, got, left, HexBytes(data, Shown(data, got), hex));
}

void TraceFailedWrite(uint64_t timeUs, uint32_t call, uint32_t handle, uint32_t length,
                      uint32_t status, const uint8_t* packet) {
  char hex[2 * kTraceBytesShown + 1];
  TraceLine(timeUs, "WriteDevice call=%u handle=%08x len=%u st=%u data=%s", call, handle, length,
            status, HexBytes(packet, Shown(packet, length), hex));
}

void TraceWrite(uint64_t timeUs, uint32_t call, uint32_t handle, uint32_t length, uint32_t status,
                const char* command, const uint8_t* reply, uint32_t replyBytes, uint64_t readyUs,
                const char* note, const uint8_t* packet) {
  char hex[2 * kTraceBytesShown + 1];
  // A command the unit does not answer has no reply and no ready time.
  char replyHex[2 * kTraceBytesShown + 1] = "none";
  char ready[24] = "none";
  if (replyBytes != 0) {
    HexBytes(reply, Shown(reply, replyBytes), replyHex);
    std::snprintf(ready, sizeof ready, "%llu", static_cast<unsigned long long>(readyUs));
  }
  TraceLine(timeUs,
            "WriteDevice call=%u handle=%08x len=%u st=%u cmd=%s reply=%s ready=%s%s%s data=%s",
            call, handle, length, status, command, replyHex, ready, note ? " note=" : "",
            note ? note : "", HexBytes(packet, Shown(packet, length), hex));
}

void TraceFlushDevice(uint64_t timeUs, uint32_t call, uint32_t handle, uint32_t flushSend,
                      uint32_t flushReceive, uint32_t status, uint32_t dropped) {
  TraceLine(timeUs, "FlushDevice call=%u handle=%08x send=%u receive=%u st=%u dropped=%u", call,
            handle, flushSend, flushReceive, status, dropped);
}

void TraceCheckRxQueue(uint64_t timeUs, uint32_t call, uint32_t handle, uint32_t status,
                       uint32_t bytesWaiting) {
  if (status == 0) {
    TracePoll(timeUs, call, bytesWaiting);
    return;
  }
  TraceLine(timeUs, "CheckRxQueue call=%u handle=%08x st=%u", call, handle, status);
}
