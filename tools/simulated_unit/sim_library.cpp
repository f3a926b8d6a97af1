// The eight library operations and the DLL's start and end. Every call is
// counted per operation, may be made to fail by the scenario, and leaves one
// line in the trace (queue polls one line per run).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "device/device_library.h"
#include "tools/simulated_unit/sim_files.h"
#include "tools/simulated_unit/sim_scenario.h"
#include "tools/simulated_unit/sim_trace.h"
#include "tools/simulated_unit/sim_unit.h"

namespace {

// Failure values; the host never tells them apart, the trace does.
constexpr DeviceStatus kFailScenario = 0xFF;
constexpr DeviceStatus kFailBadHandle = 0x01;
constexpr DeviceStatus kFailBadArgument = 0x02;
constexpr DeviceStatus kFailAlreadyOpen = 0x03;

const char kSecondString[] = "Simulated unit";

CRITICAL_SECTION gLock;
uint32_t gCalls[kOperationCount];
bool gOpen = false;
UsbHandle gHandle = nullptr;
uint32_t gOpenCount = 0;

// One call: its number among the calls of its operation, and when it began.
struct Call {
  uint32_t number;
  uint64_t timeUs;
};

// Takes the lock for one call; EndCall gives it back.
Call BeginCall(SimOperation operation) {
  EnterCriticalSection(&gLock);
  return Call{++gCalls[operation], NowUs()};
}

void EndCall() { LeaveCriticalSection(&gLock); }

bool HandleIsOpen(UsbHandle handle) { return gOpen && handle == gHandle; }

// What a call on an open unit answers before its own arguments are looked at:
// a failure the scenario asks for, then a handle that is not the open one.
DeviceStatus UnitCallStatus(SimOperation operation, const Call& call, UsbHandle handle) {
  if (CallFails(operation, call.number)) return kFailScenario;
  if (!HandleIsOpen(handle)) return kFailBadHandle;
  return kDeviceOk;
}

uint32_t HandleValue(UsbHandle handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

void WriteFlashFile(const char* when) {
  if (!EnvIsSet("GW_SIM_FLASH")) return;
  TraceLine(NowUs(), "flash at=%s st=%d bytes=%u", when, DumpFlash() ? 0 : 1, kFlashBytes);
}

// Tells why the DLL refuses to load: in the trace, on stderr and to a debugger.
void ReportLoadError(const char* error) {
  TraceLine(NowUs(), "scenario-error %s", error);
  HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  if (console != nullptr && console != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(console, "SiUSBXp.dll (simulated): ", 25, &written, nullptr);
    WriteFile(console, error, static_cast<DWORD>(std::strlen(error)), &written, nullptr);
    WriteFile(console, "\n", 1, &written, nullptr);
  }
  OutputDebugStringA(error);
}

DeviceStatus SimCountDevices(const Call& call, uint32_t* deviceCount) {
  DeviceStatus status = kDeviceOk;
  if (CallFails(kOpCountDevices, call.number)) {
    status = kFailScenario;
  } else if (deviceCount == nullptr) {
    status = kFailBadArgument;
  } else {
    *deviceCount = SimDeviceCount;
  }
  TraceLine(call.timeUs, "CountDevices call=%u st=%u count=%u", call.number, status,
            status == kDeviceOk ? SimDeviceCount : 0);
  return status;
}

DeviceStatus SimGetDeviceString(const Call& call, uint32_t deviceIndex, void* buffer,
                                uint32_t selector) {
  DeviceStatus status = kDeviceOk;
  const uint8_t* text = nullptr;
  uint32_t textBytes = 0;
  if (CallFails(kOpGetDeviceString, call.number)) {
    status = kFailScenario;
  } else if (buffer == nullptr || deviceIndex >= SimDeviceCount) {
    status = kFailBadArgument;
  } else if (selector == kSerialStringSelector) {
    const SimDevice& device = SimDevices[deviceIndex];
    if (device.serialQueryFails) {
      status = kFailScenario;
    } else {
      text = device.serial;
      textBytes = device.serialBytes;
    }
  } else if (selector == kSecondStringSelector) {
    text = reinterpret_cast<const uint8_t*>(kSecondString);
    textBytes = sizeof kSecondString;
  } else {
    status = kFailBadArgument;
  }
  if (text != nullptr) std::memcpy(buffer, text, textBytes);
  char hex[2 * kSimStringBytes + 1];
  TraceLine(call.timeUs, "GetDeviceString call=%u index=%u selector=%u st=%u data=%s", call.number,
            deviceIndex, selector, status, HexBytes(text, textBytes, hex));
  return status;
}

DeviceStatus SimOpenDevice(const Call& call, uint32_t deviceIndex, UsbHandle* handle) {
  DeviceStatus status = kDeviceOk;
  if (CallFails(kOpOpenDevice, call.number)) {
    status = kFailScenario;
  } else if (handle == nullptr || deviceIndex >= SimDeviceCount) {
    status = kFailBadArgument;
  } else if (gOpen) {
    status = kFailAlreadyOpen;
  } else {
    // Every attached device leads to the one simulated unit.
    gOpen = true;
    gHandle = reinterpret_cast<UsbHandle>(static_cast<uintptr_t>(0x00AB0000u + ++gOpenCount));
    *handle = gHandle;
  }
  TraceLine(call.timeUs, "OpenDevice call=%u index=%u st=%u handle=%08x", call.number, deviceIndex,
            status, status == kDeviceOk ? HandleValue(gHandle) : 0u);
  return status;
}

DeviceStatus SimCloseDevice(const Call& call, UsbHandle handle) {
  DeviceStatus status = UnitCallStatus(kOpCloseDevice, call, handle);
  if (status == kDeviceOk) gOpen = false;
  TraceLine(call.timeUs, "CloseDevice call=%u handle=%08x st=%u", call.number, HandleValue(handle),
            status);
  WriteFlashFile("close");
  return status;
}

DeviceStatus SimReadDevice(const Call& call, UsbHandle handle, void* buffer, uint32_t bytesWanted,
                           uint32_t* bytesRead) {
  DeviceStatus status = UnitCallStatus(kOpReadDevice, call, handle);
  uint32_t got = 0;
  if (status == kDeviceOk && (buffer == nullptr || bytesRead == nullptr)) {
    status = kFailBadArgument;
  }
  if (status == kDeviceOk) {
    got = TakeReadableBytes(call.timeUs, static_cast<uint8_t*>(buffer), bytesWanted);
    *bytesRead = got;
  }
  char hex[2 * 64 + 1];
  const uint32_t shown = got < 64 ? got : 64;
  TraceLine(call.timeUs, "ReadDevice call=%u handle=%08x want=%u st=%u got=%u left=%u data=%s",
            call.number, HandleValue(handle), bytesWanted, status, got, QueuedBytes(),
            HexBytes(static_cast<const uint8_t*>(buffer), shown, hex));
  return status;
}

DeviceStatus SimWriteDevice(const Call& call, UsbHandle handle, const void* buffer,
                            uint32_t bytesToSend, uint32_t* bytesSent) {
  DeviceStatus status = UnitCallStatus(kOpWriteDevice, call, handle);
  if (status == kDeviceOk && (buffer == nullptr || bytesSent == nullptr || bytesToSend == 0)) {
    status = kFailBadArgument;
  }
  const uint8_t* packet = static_cast<const uint8_t*>(buffer);
  char hex[2 * 64 + 1];
  const uint32_t shown = packet == nullptr ? 0 : (bytesToSend < 64 ? bytesToSend : 64);
  HexBytes(packet, shown, hex);
  if (status != kDeviceOk) {
    TraceLine(call.timeUs, "WriteDevice call=%u handle=%08x len=%u st=%u data=%s", call.number,
              HandleValue(handle), bytesToSend, status, hex);
    return status;
  }
  *bytesSent = bytesToSend;
  const CommandOutcome outcome = HandlePacket(packet, bytesToSend, call.number, call.timeUs);
  ArmFailRules(outcome.command);
  char command[32];
  // A command the unit does not answer has no reply and no ready time.
  char reply[2 * kMaxReplyBytes + 1] = "none";
  char ready[24] = "none";
  if (outcome.replyBytes != 0) {
    HexBytes(outcome.reply, outcome.replyBytes, reply);
    std::snprintf(ready, sizeof ready, "%llu", static_cast<unsigned long long>(outcome.readyUs));
  }
  TraceLine(call.timeUs,
            "WriteDevice call=%u handle=%08x len=%u st=0 cmd=%s reply=%s ready=%s%s%s data=%s",
            call.number, HandleValue(handle), bytesToSend,
            DescribeCommand(outcome.command, command, sizeof command), reply, ready,
            outcome.note ? " note=" : "", outcome.note ? outcome.note : "", hex);
  return status;
}

DeviceStatus SimFlushDevice(const Call& call, UsbHandle handle, uint8_t flushSend,
                            uint8_t flushReceive) {
  DeviceStatus status = UnitCallStatus(kOpFlushDevice, call, handle);
  uint32_t dropped = 0;
  if (status == kDeviceOk && flushReceive) dropped = FlushReplies();
  TraceLine(call.timeUs, "FlushDevice call=%u handle=%08x send=%u receive=%u st=%u dropped=%u",
            call.number, HandleValue(handle), flushSend, flushReceive, status, dropped);
  return status;
}

DeviceStatus SimCheckRxQueue(const Call& call, UsbHandle handle, uint32_t* bytesWaiting,
                             uint32_t* queueStatus) {
  DeviceStatus status = UnitCallStatus(kOpCheckRxQueue, call, handle);
  if (status == kDeviceOk && (bytesWaiting == nullptr || queueStatus == nullptr)) {
    status = kFailBadArgument;
  }
  if (status != kDeviceOk) {
    // A failed check is an event of its own, never folded into a poll run.
    TraceLine(call.timeUs, "CheckRxQueue call=%u handle=%08x st=%u", call.number,
              HandleValue(handle), status);
    return status;
  }
  *bytesWaiting = ReadableBytes(call.timeUs);
  *queueStatus = 0;
  TracePoll(call.timeUs, call.number, *bytesWaiting);
  return status;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    InitializeCriticalSection(&gLock);
    ResetUnitState();
    // Refusing to load stops the host at once: a broken scenario must not
    // pass for the default one, nor a run go unrecorded that asked for a trace.
    char error[512] = "";
    if (!TraceStart()) {
      ReportLoadError("the trace file named by GW_SIM_TRACE cannot be created");
      return FALSE;
    }
    if (!LoadScenario(error, sizeof error)) {
      ReportLoadError(error);
      TraceEnd();
      return FALSE;
    }
    TraceLine(NowUs(), "start pid=%lu devices=%u reply-rules=%u fail-rules=%u reply-delay=%u",
              GetCurrentProcessId(), SimDeviceCount, SimReplyRuleCount, SimFailRuleCount,
              SimReplyDelayMs);
  } else if (reason == DLL_PROCESS_DETACH) {
    // At process exit the other threads are gone, possibly inside a call:
    // write the flash and the trace's end without waiting for the lock.
    const bool processEnds = reserved != nullptr;
    const bool locked = processEnds ? TryEnterCriticalSection(&gLock) != 0
                                    : (EnterCriticalSection(&gLock), true);
    WriteFlashFile("exit");
    TraceEnd();
    if (locked) LeaveCriticalSection(&gLock);
  }
  return TRUE;
}

extern "C" {

DeviceStatus GW_STDCALL CountDevices(uint32_t* deviceCount) {
  const Call call = BeginCall(kOpCountDevices);
  const DeviceStatus status = SimCountDevices(call, deviceCount);
  EndCall();
  return status;
}

DeviceStatus GW_STDCALL GetDeviceString(uint32_t deviceIndex, void* buffer, uint32_t selector) {
  const Call call = BeginCall(kOpGetDeviceString);
  const DeviceStatus status = SimGetDeviceString(call, deviceIndex, buffer, selector);
  EndCall();
  return status;
}

DeviceStatus GW_STDCALL OpenDevice(uint32_t deviceIndex, UsbHandle* handle) {
  const Call call = BeginCall(kOpOpenDevice);
  const DeviceStatus status = SimOpenDevice(call, deviceIndex, handle);
  EndCall();
  return status;
}

DeviceStatus GW_STDCALL CloseDevice(UsbHandle handle) {
  const Call call = BeginCall(kOpCloseDevice);
  const DeviceStatus status = SimCloseDevice(call, handle);
  EndCall();
  return status;
}

DeviceStatus GW_STDCALL ReadDevice(UsbHandle handle, void* buffer, uint32_t bytesWanted,
                                   uint32_t* bytesRead, void* /*reserved*/) {
  const Call call = BeginCall(kOpReadDevice);
  const DeviceStatus status = SimReadDevice(call, handle, buffer, bytesWanted, bytesRead);
  EndCall();
  return status;
}

DeviceStatus GW_STDCALL WriteDevice(UsbHandle handle, const void* buffer, uint32_t bytesToSend,
                                    uint32_t* bytesSent, void* /*reserved*/) {
  const Call call = BeginCall(kOpWriteDevice);
  const DeviceStatus status = SimWriteDevice(call, handle, buffer, bytesToSend, bytesSent);
  EndCall();
  return status;
}

DeviceStatus GW_STDCALL FlushDevice(UsbHandle handle, uint8_t flushSend, uint8_t flushReceive) {
  const Call call = BeginCall(kOpFlushDevice);
  const DeviceStatus status = SimFlushDevice(call, handle, flushSend, flushReceive);
  EndCall();
  return status;
}

DeviceStatus GW_STDCALL CheckRxQueue(UsbHandle handle, uint32_t* bytesWaiting,
                                     uint32_t* queueStatus) {
  const Call call = BeginCall(kOpCheckRxQueue);
  const DeviceStatus status = SimCheckRxQueue(call, handle, bytesWaiting, queueStatus);
  EndCall();
  return status;
}

}  // extern "C"
