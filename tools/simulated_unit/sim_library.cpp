// The eight library operations and the DLL's start and end. Every call is
// counted per operation, may be made to fail by the scenario, and leaves one
// line in the trace (queue polls one line per run).
#include <windows.h>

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

// Holds the lock for one call and numbers the call.
struct CallScope {
  uint32_t call;
  uint64_t timeUs;
  explicit CallScope(SimOperation operation) {
    EnterCriticalSection(&gLock);
    call = ++gCalls[operation];
    timeUs = NowUs();
  }
  ~CallScope() { LeaveCriticalSection(&gLock); }
};

bool HandleIsOpen(UsbHandle handle) { return gOpen && handle == gHandle; }

uint32_t HandleValue(UsbHandle handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

void WriteFlashFile(const char* when) {
  TraceLine(NowUs(), "flash at=%s st=%d bytes=%u", when, DumpFlash() ? 0 : 1, kFlashBytes);
}

void ReportScenarioError(const char* error) {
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

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    InitializeCriticalSection(&gLock);
    ResetUnitState();
    TraceStart();
    char error[512] = "";
    if (!LoadScenario(error, sizeof error)) {
      // Refusing to load stops the host at once: a broken scenario must not
      // pass for the default one.
      ReportScenarioError(error);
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
  CallScope scope(kOpCountDevices);
  DeviceStatus status = kDeviceOk;
  if (CallFails(kOpCountDevices, scope.call)) {
    status = kFailScenario;
  } else if (deviceCount == nullptr) {
    status = kFailBadArgument;
  } else {
    *deviceCount = SimDeviceCount;
  }
  TraceLine(scope.timeUs, "CountDevices call=%u st=%u count=%u", scope.call, status,
            status == kDeviceOk ? SimDeviceCount : 0);
  return status;
}

DeviceStatus GW_STDCALL GetDeviceString(uint32_t deviceIndex, void* buffer, uint32_t selector) {
  CallScope scope(kOpGetDeviceString);
  DeviceStatus status = kDeviceOk;
  const uint8_t* text = nullptr;
  uint32_t textBytes = 0;
  if (CallFails(kOpGetDeviceString, scope.call)) {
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
  TraceLine(scope.timeUs, "GetDeviceString call=%u index=%u selector=%u st=%u data=%s", scope.call,
            deviceIndex, selector, status, HexBytes(text, textBytes, hex));
  return status;
}

DeviceStatus GW_STDCALL OpenDevice(uint32_t deviceIndex, UsbHandle* handle) {
  CallScope scope(kOpOpenDevice);
  DeviceStatus status = kDeviceOk;
  if (CallFails(kOpOpenDevice, scope.call)) {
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
  TraceLine(scope.timeUs, "OpenDevice call=%u index=%u st=%u handle=%08x", scope.call, deviceIndex,
            status, status == kDeviceOk ? HandleValue(gHandle) : 0u);
  return status;
}

DeviceStatus GW_STDCALL CloseDevice(UsbHandle handle) {
  CallScope scope(kOpCloseDevice);
  DeviceStatus status = kDeviceOk;
  if (CallFails(kOpCloseDevice, scope.call)) {
    status = kFailScenario;
  } else if (!HandleIsOpen(handle)) {
    status = kFailBadHandle;
  } else {
    gOpen = false;
  }
  TraceLine(scope.timeUs, "CloseDevice call=%u handle=%08x st=%u", scope.call, HandleValue(handle),
            status);
  WriteFlashFile("close");
  return status;
}

DeviceStatus GW_STDCALL ReadDevice(UsbHandle handle, void* buffer, uint32_t bytesWanted,
                                   uint32_t* bytesRead, void* /*reserved*/) {
  CallScope scope(kOpReadDevice);
  DeviceStatus status = kDeviceOk;
  uint32_t got = 0;
  if (CallFails(kOpReadDevice, scope.call)) {
    status = kFailScenario;
  } else if (!HandleIsOpen(handle)) {
    status = kFailBadHandle;
  } else if (buffer == nullptr || bytesRead == nullptr) {
    status = kFailBadArgument;
  } else {
    got = TakeReadableBytes(scope.timeUs, static_cast<uint8_t*>(buffer), bytesWanted);
    *bytesRead = got;
  }
  char hex[2 * 64 + 1];
  const uint32_t shown = got < 64 ? got : 64;
  TraceLine(scope.timeUs, "ReadDevice call=%u handle=%08x want=%u st=%u got=%u left=%u data=%s",
            scope.call, HandleValue(handle), bytesWanted, status, got, QueuedBytes(),
            HexBytes(static_cast<const uint8_t*>(buffer), shown, hex));
  return status;
}

DeviceStatus GW_STDCALL WriteDevice(UsbHandle handle, const void* buffer, uint32_t bytesToSend,
                                    uint32_t* bytesSent, void* /*reserved*/) {
  CallScope scope(kOpWriteDevice);
  DeviceStatus status = kDeviceOk;
  if (CallFails(kOpWriteDevice, scope.call)) {
    status = kFailScenario;
  } else if (!HandleIsOpen(handle)) {
    status = kFailBadHandle;
  } else if (buffer == nullptr || bytesSent == nullptr || bytesToSend == 0) {
    status = kFailBadArgument;
  }
  const uint8_t* packet = static_cast<const uint8_t*>(buffer);
  char hex[2 * 64 + 1];
  const uint32_t shown = packet == nullptr ? 0 : (bytesToSend < 64 ? bytesToSend : 64);
  HexBytes(packet, shown, hex);
  if (status != kDeviceOk) {
    TraceLine(scope.timeUs, "WriteDevice call=%u handle=%08x len=%u st=%u data=%s", scope.call,
              HandleValue(handle), bytesToSend, status, hex);
    return status;
  }
  *bytesSent = bytesToSend;
  const CommandOutcome outcome = HandlePacket(packet, bytesToSend, scope.call, scope.timeUs);
  ArmFailRules(outcome.command);
  char command[32];
  char reply[2 * kMaxReplyBytes + 1];
  if (outcome.replyBytes == 0) {
    TraceLine(scope.timeUs,
              "WriteDevice call=%u handle=%08x len=%u st=0 cmd=%s reply=none ready=none%s%s "
              "data=%s",
              scope.call, HandleValue(handle), bytesToSend,
              DescribeCommand(outcome.command, command, sizeof command),
              outcome.note ? " note=" : "", outcome.note ? outcome.note : "", hex);
  } else {
    TraceLine(scope.timeUs,
              "WriteDevice call=%u handle=%08x len=%u st=0 cmd=%s reply=%s ready=%llu%s%s data=%s",
              scope.call, HandleValue(handle), bytesToSend,
              DescribeCommand(outcome.command, command, sizeof command),
              HexBytes(outcome.reply, outcome.replyBytes, reply),
              static_cast<unsigned long long>(outcome.readyUs), outcome.note ? " note=" : "",
              outcome.note ? outcome.note : "", hex);
  }
  return status;
}

DeviceStatus GW_STDCALL FlushDevice(UsbHandle handle, uint8_t flushSend, uint8_t flushReceive) {
  CallScope scope(kOpFlushDevice);
  DeviceStatus status = kDeviceOk;
  uint32_t dropped = 0;
  if (CallFails(kOpFlushDevice, scope.call)) {
    status = kFailScenario;
  } else if (!HandleIsOpen(handle)) {
    status = kFailBadHandle;
  } else if (flushReceive) {
    dropped = FlushReplies();
  }
  TraceLine(scope.timeUs, "FlushDevice call=%u handle=%08x send=%u receive=%u st=%u dropped=%u",
            scope.call, HandleValue(handle), flushSend, flushReceive, status, dropped);
  return status;
}

DeviceStatus GW_STDCALL CheckRxQueue(UsbHandle handle, uint32_t* bytesWaiting,
                                     uint32_t* queueStatus) {
  CallScope scope(kOpCheckRxQueue);
  DeviceStatus status = kDeviceOk;
  if (CallFails(kOpCheckRxQueue, scope.call)) {
    status = kFailScenario;
  } else if (!HandleIsOpen(handle)) {
    status = kFailBadHandle;
  } else if (bytesWaiting == nullptr || queueStatus == nullptr) {
    status = kFailBadArgument;
  }
  if (status != kDeviceOk) {
    // A failed check is an event of its own, never folded into a poll run.
    TraceLine(scope.timeUs, "CheckRxQueue call=%u handle=%08x st=%u", scope.call,
              HandleValue(handle), status);
    return status;
  }
  *bytesWaiting = ReadableBytes(scope.timeUs);
  *queueStatus = 0;
  TracePoll(scope.timeUs, scope.call, *bytesWaiting);
  return status;
}

}  // extern "C"
