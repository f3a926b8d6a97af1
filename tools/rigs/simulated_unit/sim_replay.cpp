#include <windows.h>

#include "tools/rigs/simulated_unit/sim_replay.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/support/replay/replay.h"
#include "tools/common/env_files/env_files.h"
#include "tools/rigs/simulated_unit/sim_trace.h"
#include "tools/rigs/unit_model/unit_model.h"

namespace {

bool gReplaying = false;
// The model follows the recorded conversation only to name each packet as a
// live run's trace does (begin, block:B, page:B:P ...): it gets every write
// the recording accepted, with the recorded reply in place of its own.
UsbHandle gModelHandle = nullptr;
const uint8_t* gRecordedReply = nullptr;
uint32_t gRecordedReplyBytes = 0;

void TakeRecordedReply(const uint8_t* /*packet*/, uint32_t /*length*/, PacketOutcome* outcome,
                       uint32_t* /*delayMs*/) {
  const uint32_t count =
      gRecordedReplyBytes < kMaxReplyBytes ? gRecordedReplyBytes : kMaxReplyBytes;
  if (count != 0) std::memcpy(outcome->reply, gRecordedReply, count);
  outcome->replyBytes = count;
}

uint32_t HandleValue(UsbHandle handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}
UsbHandle HandleFrom(uint32_t value) {
  return reinterpret_cast<UsbHandle>(static_cast<uintptr_t>(value));
}

RecordedCall Made(LibraryOperation op, uint64_t timeUs) {
  RecordedCall made;
  std::memset(&made, 0, sizeof made);
  made.op = op;
  made.timeUs = timeUs;
  return made;
}

// Answers the call; the first divergence goes to the trace at once.
RecordedCall Answer(const RecordedCall& made) {
  RecordedCall answer;
  if (ReplayCall(made, &answer) == kReplayDiverged) {
    TraceLine(made.timeUs, "replay-divergence %s", ReplayDivergence());
  }
  return answer;
}

}  // namespace

bool SimReplayStart(char* error, uint32_t errorBytes) {
  if (!EnvIsSet("GW_SIM_REPLAY")) return true;
  HANDLE file = OpenFileFromEnv("GW_SIM_REPLAY", false);
  if (file == INVALID_HANDLE_VALUE) {
    std::snprintf(error, errorBytes, "the recording named by GW_SIM_REPLAY cannot be opened");
    return false;
  }
  // The whole size: a file of 4 GiB and more must not pass as a small one.
  LARGE_INTEGER whole;
  if (!GetFileSizeEx(file, &whole) || whole.QuadPart > kReplayTextMax) {
    CloseHandle(file);
    std::snprintf(error, errorBytes, "the recording named by GW_SIM_REPLAY is longer than %u bytes",
                  kReplayTextMax);
    return false;
  }
  std::vector<char> text(static_cast<size_t>(whole.QuadPart));
  DWORD read = 0;
  const bool ok = text.empty() ||
                  (ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr) &&
                   read == text.size());
  CloseHandle(file);
  if (!ok) {
    std::snprintf(error, errorBytes, "the recording named by GW_SIM_REPLAY cannot be read");
    return false;
  }
  if (!ReplayLoad(text.data(), static_cast<uint32_t>(text.size()), error, errorBytes)) {
    return false;
  }
  // A unit of its own, with no scenario: the recording says what happens.
  static Scenario plain;
  SetDefaultScenario(&plain);
  LoadUnit(plain);
  SetReplyHook(TakeRecordedReply);
  UnitOpenDevice(0, 0, &gModelHandle);
  gReplaying = true;
  return true;
}

bool SimReplaying() { return gReplaying; }

void SimReplayEnd() {
  if (!gReplaying) return;
  uint32_t entries = 0, unplayed = 0;
  ReplayProgress(&entries, &unplayed);
  TraceLine(NowUs(), "replay-end entries=%u unplayed=%u diverged=%d", entries, unplayed,
            ReplayDivergence()[0] != '\0' ? 1 : 0);
}

DeviceStatus ReplayCountDevices(uint32_t call, uint64_t timeUs, uint32_t* deviceCount) {
  const RecordedCall answer = Answer(Made(LibraryOperation::CountDevices, timeUs));
  if (answer.status == kDeviceOk && deviceCount != nullptr) *deviceCount = answer.count;
  TraceCountDevices(timeUs, call, answer.status, answer.status == kDeviceOk ? answer.count : 0);
  return answer.status;
}

DeviceStatus ReplayGetDeviceString(uint32_t call, uint64_t timeUs, uint32_t deviceIndex,
                                   void* buffer, uint32_t selector) {
  RecordedCall made = Made(LibraryOperation::GetDeviceString, timeUs);
  made.index = deviceIndex;
  made.selector = selector;
  made.length = kDeviceStringBytes;  // no size is passed: the callers' promised buffer
  const RecordedCall answer = Answer(made);
  const uint32_t shown = answer.status == kDeviceOk ? answer.byteCount : 0;
  if (shown != 0 && buffer != nullptr) std::memcpy(buffer, answer.bytes, shown);
  TraceGetDeviceString(timeUs, call, deviceIndex, selector, answer.status, answer.bytes, shown);
  return answer.status;
}

DeviceStatus ReplayOpenDevice(uint32_t call, uint64_t timeUs, uint32_t deviceIndex,
                              UsbHandle* handle) {
  RecordedCall made = Made(LibraryOperation::OpenDevice, timeUs);
  made.index = deviceIndex;
  const RecordedCall answer = Answer(made);
  if (answer.status != kReplayOffRecording && handle != nullptr) {
    *handle = HandleFrom(answer.handle);
  }
  TraceOpenDevice(timeUs, call, deviceIndex, answer.status, answer.handle);
  return answer.status;
}

DeviceStatus ReplayCloseDevice(uint32_t call, uint64_t timeUs, UsbHandle handle) {
  RecordedCall made = Made(LibraryOperation::CloseDevice, timeUs);
  made.handle = HandleValue(handle);
  const RecordedCall answer = Answer(made);
  TraceCloseDevice(timeUs, call, made.handle, answer.status);
  return answer.status;
}

DeviceStatus ReplayReadDevice(uint32_t call, uint64_t timeUs, UsbHandle handle, void* buffer,
                              uint32_t bytesWanted, uint32_t* bytesRead) {
  RecordedCall made = Made(LibraryOperation::ReadDevice, timeUs);
  made.handle = HandleValue(handle);
  made.length = bytesWanted;
  const RecordedCall answer = Answer(made);
  if (answer.status != kReplayOffRecording && bytesRead != nullptr) *bytesRead = answer.count;
  const uint32_t got = answer.status == kDeviceOk ? answer.byteCount : 0;
  if (got != 0 && buffer != nullptr) std::memcpy(buffer, answer.bytes, got);
  TraceReadDevice(timeUs, call, made.handle, bytesWanted, answer.status,
                  answer.status == kDeviceOk ? answer.count : 0, 0, answer.bytes);
  return answer.status;
}

DeviceStatus ReplayWriteDevice(uint32_t call, uint64_t timeUs, UsbHandle handle,
                               const void* buffer, uint32_t bytesToSend, uint32_t* bytesSent) {
  RecordedCall made = Made(LibraryOperation::WriteDevice, timeUs);
  made.handle = HandleValue(handle);
  made.length = bytesToSend;
  made.byteCount = buffer == nullptr ? 0 : (bytesToSend < kRecordedBytesMax ? bytesToSend
                                                                            : kRecordedBytesMax);
  if (made.byteCount != 0) std::memcpy(made.bytes, buffer, made.byteCount);
  const RecordedCall answer = Answer(made);
  if (answer.status != kDeviceOk) {
    TraceFailedWrite(timeUs, call, made.handle, bytesToSend, answer.status, made.bytes);
    return answer.status;
  }
  if (bytesSent != nullptr) *bytesSent = answer.count;
  uint8_t bytes[kRecordedBytesMax];
  uint32_t count = 0;
  uint64_t readyUs = 0;
  ReplayUpcomingReply(bytes, sizeof bytes, &count, &readyUs);
  gRecordedReply = bytes;
  gRecordedReplyBytes = count;
  PacketOutcome outcome;
  uint32_t sent = 0;
  UnitWriteDevice(call, gModelHandle, made.bytes, made.byteCount, &sent, timeUs, &outcome);
  char command[32];
  TraceWrite(timeUs, call, made.handle, bytesToSend, kDeviceOk,
             DescribeCommand(outcome.id, command, sizeof command), bytes, count, readyUs, nullptr,
             made.bytes);
  return kDeviceOk;
}

DeviceStatus ReplayFlushDevice(uint32_t call, uint64_t timeUs, UsbHandle handle,
                               uint8_t flushSend, uint8_t flushReceive) {
  RecordedCall made = Made(LibraryOperation::FlushDevice, timeUs);
  made.handle = HandleValue(handle);
  made.flags[0] = flushSend;
  made.flags[1] = flushReceive;
  const RecordedCall answer = Answer(made);
  TraceFlushDevice(timeUs, call, made.handle, flushSend, flushReceive, answer.status, 0);
  return answer.status;
}

DeviceStatus ReplayCheckRxQueue(uint32_t call, uint64_t timeUs, UsbHandle handle,
                                uint32_t* bytesWaiting, uint32_t* queueStatus) {
  RecordedCall made = Made(LibraryOperation::CheckRxQueue, timeUs);
  made.handle = HandleValue(handle);
  const RecordedCall answer = Answer(made);
  TraceCheckRxQueue(timeUs, call, made.handle, answer.status, answer.count);
  if (answer.status != kDeviceOk) return answer.status;
  if (bytesWaiting != nullptr) *bytesWaiting = answer.count;
  if (queueStatus != nullptr) *queueStatus = answer.flags[0];
  return kDeviceOk;
}
