// The stand-in library: the eight operations exported by ordinal, each
// answered by the unit model under one lock, stamped with real time and
// written to the trace (queue polls one line per run). The scenario, the
// trace and the flash dump are the files named by its environment variables.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/device_library.h"
#include "tools/common/env_files/env_files.h"
#include "tools/rigs/simulated_unit/sim_replay.h"
#include "tools/rigs/simulated_unit/sim_trace.h"
#include "tools/rigs/unit_model/unit_model.h"

namespace {

CRITICAL_SECTION gLock;

// One call: its number among the calls of its operation, and when it began.
struct Call {
  uint32_t number;
  uint64_t timeUs;
};

// Takes the lock for one call; EndCall gives it back.
Call BeginCall(LibraryOperation operation) {
  EnterCriticalSection(&gLock);
  return Call{BeginUnitCall(operation), NowUs()};
}

void EndCall() { LeaveCriticalSection(&gLock); }
// Gives the lock back and passes the status on.
DeviceStatus EndCall(DeviceStatus status) {
  EndCall();
  return status;
}

uint32_t HandleValue(UsbHandle handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

bool DumpFlash() {
  HANDLE file = OpenFileFromEnv("GW_SIM_FLASH", true);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, UnitFlash(), kUnitFlashBytes, &written, nullptr);
  CloseHandle(file);
  return ok && written == kUnitFlashBytes;
}

void WriteFlashFile(const char* when) {
  // A replay answers from the recording; the flash knows nothing of it.
  if (!EnvIsSet("GW_SIM_FLASH") || SimReplaying()) return;
  TraceLine(NowUs(), "flash at=%s st=%d bytes=%u", when, DumpFlash() ? 0 : 1, kUnitFlashBytes);
}

// The scenario named by GW_SIM_SCENARIO over the defaults; false with the
// reason in `error` when it cannot be read.
bool LoadScenarioFile(Scenario* scenario, char* error, uint32_t errorBytes) {
  constexpr DWORD kMaxScenarioBytes = 64 * 1024;
  SetDefaultScenario(scenario);
  if (!EnvIsSet("GW_SIM_SCENARIO")) return true;
  // A variable holds at most 32,767 characters: any path a test passes fits.
  static char name[32768];
  const DWORD nameLength = GetEnvironmentVariableA("GW_SIM_SCENARIO", name, sizeof name);
  if (nameLength == 0 || nameLength >= sizeof name) name[0] = '\0';
  HANDLE file = OpenFileFromEnv("GW_SIM_SCENARIO", false);
  if (file == INVALID_HANDLE_VALUE) {
    std::snprintf(error, errorBytes, "scenario file %s cannot be opened", name);
    return false;
  }
  static char text[kMaxScenarioBytes];
  DWORD size = 0;
  BOOL read = ReadFile(file, text, sizeof text, &size, nullptr);
  CloseHandle(file);
  if (!read || size == sizeof text) {
    std::snprintf(error, errorBytes, "scenario file %s cannot be read or is too long", name);
    return false;
  }
  return ParseScenario(text, size, name, scenario, error, errorBytes);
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

void TraceWriteOutcome(const Call& call, UsbHandle handle, const uint8_t* packet,
                       uint32_t length, DeviceStatus status, const PacketOutcome& outcome) {
  if (status != kDeviceOk && outcome.id.command == UnitCommand::Other && outcome.replyBytes == 0) {
    TraceFailedWrite(call.timeUs, call.number, HandleValue(handle), length, status, packet);
    return;
  }
  char command[32];
  TraceWrite(call.timeUs, call.number, HandleValue(handle), length, status,
             DescribeCommand(outcome.id, command, sizeof command), outcome.reply,
             outcome.replyBytes, outcome.readyUs, outcome.note, packet);
}

// A test reads the window while the program waits on the unit. After the
// write of a command named in GW_SIM_HOLD_AFTER (",begin,page:10:31,"), the
// next queue check returns only once the number in the file
// GW_SIM_HOLD_RELEASE has reached that hold's number, or after a minute. The
// program then sits inside a library call instead of racing its reply wait,
// however long the test takes on a busy machine.
char gHoldAfter[256] = "";
uint32_t gHoldsMade = 0;
bool gHolding = false;

void LoadHolds() {
  char names[sizeof gHoldAfter - 2];
  const DWORD length = GetEnvironmentVariableA("GW_SIM_HOLD_AFTER", names, sizeof names);
  if (length == 0 || length >= sizeof names) return;
  std::snprintf(gHoldAfter, sizeof gHoldAfter, ",%s,", names);
}

void NoteHold(const PacketOutcome& outcome) {
  // Most runs hold nothing: no naming of every packet for them.
  if (gHoldAfter[0] == '\0') return;
  char command[32];
  char key[48];
  std::snprintf(key, sizeof key, ",%s,", DescribeCommand(outcome.id, command, sizeof command));
  if (std::strstr(gHoldAfter, key) != nullptr) {
    gHolding = true;
    ++gHoldsMade;
  }
}

uint32_t HoldsReleased() {
  HANDLE file = OpenFileFromEnv("GW_SIM_HOLD_RELEASE", false);
  if (file == INVALID_HANDLE_VALUE) return 0;
  char text[16] = "";
  DWORD size = 0;
  ReadFile(file, text, sizeof text - 1, &size, nullptr);
  CloseHandle(file);
  text[size] = '\0';
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

void WaitForRelease(uint64_t pollUs) {
  if (!gHolding) return;
  gHolding = false;
  constexpr DWORD kHoldBoundMs = 60 * 1000;
  const DWORD start = GetTickCount();
  while (HoldsReleased() < gHoldsMade && GetTickCount() - start < kHoldBoundMs) Sleep(10);
  TraceLine(pollUs, "hold number=%u released=%llu", gHoldsMade,
            static_cast<unsigned long long>(NowUs()));
}

// A run of polls is written when the next call comes; a program that stops
// polling (at a box, or starved of the processor at the end of its wait)
// would hold it back until then. This thread writes a run once it has had no
// poll for a while, so that a failing test reads the program's last polls.
constexpr uint64_t kPollRunIdleUs = 250 * 1000;

DWORD WINAPI IdlePollWriter(LPVOID) {
  for (;;) {
    Sleep(50);
    // Never waits for a call in progress: the next turn comes soon enough.
    if (!TryEnterCriticalSection(&gLock)) continue;
    TraceIdlePolls(NowUs(), kPollRunIdleUs);
    LeaveCriticalSection(&gLock);
  }
}

void StartIdlePollWriter() {
  // The thread runs this module's code to the process's end: keep it loaded.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&IdlePollWriter), &self);
  HANDLE thread = CreateThread(nullptr, 0, IdlePollWriter, nullptr, 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    InitializeCriticalSection(&gLock);
    // Refusing to load stops the host at once: a broken scenario must not
    // pass for the default one, nor a run go unrecorded that asked for a trace.
    static Scenario scenario;
    char error[512] = "";
    if (!TraceStart()) {
      ReportLoadError("the trace file named by GW_SIM_TRACE cannot be created");
      return FALSE;
    }
    if (!LoadScenarioFile(&scenario, error, sizeof error)) {
      ReportLoadError(error);
      TraceEnd();
      return FALSE;
    }
    LoadUnit(scenario);
    LoadHolds();
    if (!SimReplayStart(error, sizeof error)) {
      ReportLoadError(error);
      TraceEnd();
      return FALSE;
    }
    TraceLine(NowUs(), "start pid=%lu devices=%u reply-rules=%u fail-rules=%u reply-delay=%u",
              GetCurrentProcessId(), scenario.deviceCount, scenario.replyRuleCount,
              scenario.failRuleCount, scenario.replyDelayMs);
    StartIdlePollWriter();
  } else if (reason == DLL_PROCESS_DETACH) {
    // At process exit the other threads are gone, possibly inside a call:
    // write the flash and the trace's end without waiting for the lock.
    const bool processEnds = reserved != nullptr;
    const bool locked = processEnds ? TryEnterCriticalSection(&gLock) != 0
                                    : (EnterCriticalSection(&gLock), true);
    WriteFlashFile("exit");
    SimReplayEnd();
    TraceEnd();
    if (locked) LeaveCriticalSection(&gLock);
  }
  return TRUE;
}

extern "C" {

DeviceStatus GW_STDCALL CountDevices(uint32_t* deviceCount) {
  const Call call = BeginCall(LibraryOperation::CountDevices);
  if (SimReplaying()) return EndCall(ReplayCountDevices(call.number, call.timeUs, deviceCount));
  const DeviceStatus status = UnitCountDevices(call.number, deviceCount);
  TraceCountDevices(call.timeUs, call.number, status, status == kDeviceOk ? *deviceCount : 0);
  EndCall();
  return status;
}

DeviceStatus GW_STDCALL GetDeviceString(uint32_t deviceIndex, void* buffer, uint32_t selector) {
  const Call call = BeginCall(LibraryOperation::GetDeviceString);
  if (SimReplaying())
    return EndCall(ReplayGetDeviceString(call.number, call.timeUs, deviceIndex, buffer, selector));
  uint32_t written = 0;
  const DeviceStatus status =
      UnitGetDeviceString(call.number, deviceIndex, buffer, selector, &written);
  TraceGetDeviceString(call.timeUs, call.number, deviceIndex, selector, status,
                       static_cast<const uint8_t*>(buffer), written);
  EndCall();
  return status;
}

DeviceStatus GW_STDCALL OpenDevice(uint32_t deviceIndex, UsbHandle* handle) {
  const Call call = BeginCall(LibraryOperation::OpenDevice);
  if (SimReplaying())
    return EndCall(ReplayOpenDevice(call.number, call.timeUs, deviceIndex, handle));
  const bool wasOpen = UnitIsOpen();
  const DeviceStatus status = UnitOpenDevice(call.number, deviceIndex, handle);
  const bool opened = !wasOpen && UnitIsOpen();
  TraceOpenDevice(call.timeUs, call.number, deviceIndex, status,
                  opened ? HandleValue(*handle) : 0u);
  EndCall();
  return status;
}

DeviceStatus GW_STDCALL CloseDevice(UsbHandle handle) {
  const Call call = BeginCall(LibraryOperation::CloseDevice);
  if (SimReplaying()) return EndCall(ReplayCloseDevice(call.number, call.timeUs, handle));
  const DeviceStatus status = UnitCloseDevice(call.number, handle);
  TraceCloseDevice(call.timeUs, call.number, HandleValue(handle), status);
  WriteFlashFile("close");
  EndCall();
  return status;
}

DeviceStatus GW_STDCALL ReadDevice(UsbHandle handle, void* buffer, uint32_t bytesWanted,
                                   uint32_t* bytesRead, void* /*reserved*/) {
  const Call call = BeginCall(LibraryOperation::ReadDevice);
  if (SimReplaying())
    return EndCall(
        ReplayReadDevice(call.number, call.timeUs, handle, buffer, bytesWanted, bytesRead));
  const uint32_t queued = UnitQueuedBytes();
  const DeviceStatus status =
      UnitReadDevice(call.number, handle, buffer, bytesWanted, bytesRead, call.timeUs);
  const uint32_t got = queued - UnitQueuedBytes();
  TraceReadDevice(call.timeUs, call.number, HandleValue(handle), bytesWanted, status, got,
                  UnitQueuedBytes(), static_cast<const uint8_t*>(buffer));
  EndCall();
  return status;
}

DeviceStatus GW_STDCALL WriteDevice(UsbHandle handle, const void* buffer, uint32_t bytesToSend,
                                    uint32_t* bytesSent, void* /*reserved*/) {
  const Call call = BeginCall(LibraryOperation::WriteDevice);
  if (SimReplaying())
    return EndCall(
        ReplayWriteDevice(call.number, call.timeUs, handle, buffer, bytesToSend, bytesSent));
  PacketOutcome outcome;
  const DeviceStatus status =
      UnitWriteDevice(call.number, handle, buffer, bytesToSend, bytesSent, call.timeUs, &outcome);
  TraceWriteOutcome(call, handle, static_cast<const uint8_t*>(buffer), bytesToSend, status,
                    outcome);
  if (status == kDeviceOk) NoteHold(outcome);
  EndCall();
  return status;
}

DeviceStatus GW_STDCALL FlushDevice(UsbHandle handle, uint8_t flushSend, uint8_t flushReceive) {
  const Call call = BeginCall(LibraryOperation::FlushDevice);
  if (SimReplaying())
    return EndCall(ReplayFlushDevice(call.number, call.timeUs, handle, flushSend, flushReceive));
  uint32_t dropped = 0;
  const DeviceStatus status =
      UnitFlushDevice(call.number, handle, flushSend, flushReceive, &dropped);
  TraceFlushDevice(call.timeUs, call.number, HandleValue(handle), flushSend, flushReceive, status,
                   dropped);
  EndCall();
  return status;
}

DeviceStatus GW_STDCALL CheckRxQueue(UsbHandle handle, uint32_t* bytesWaiting,
                                     uint32_t* queueStatus) {
  const Call call = BeginCall(LibraryOperation::CheckRxQueue);
  if (SimReplaying())
    return EndCall(ReplayCheckRxQueue(call.number, call.timeUs, handle, bytesWaiting, queueStatus));
  WaitForRelease(call.timeUs);
  const DeviceStatus status =
      UnitCheckRxQueue(call.number, handle, bytesWaiting, queueStatus, call.timeUs);
  TraceCheckRxQueue(call.timeUs, call.number, HandleValue(handle), status,
                    status == kDeviceOk ? *bytesWaiting : 0);
  EndCall();
  return status;
}

}  // extern "C"
