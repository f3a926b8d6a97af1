// A stand-in for the platform and the library that costs as little as it can
// and allocates nothing: the unit model with its default scenario (one unit
// that answers every command at once), waits that return at once, rows and
// boxes that go nowhere. It lets a benchmark see what the program itself
// spends.
#include <cstdlib>

#include "device/device_library.h"
#include "platform/platform.h"
#include "platform/status_output.h"
#include "tests/bench/quiet_platform.h"
#include "tools/rigs/unit_model/unit_model.h"

namespace quiet {
uint64_t writes = 0;

void AttachUnit() {
  static Scenario scenario;
  SetDefaultScenario(&scenario);
  LoadUnit(scenario);
}
}  // namespace quiet

namespace {
uint32_t g_tick = 0;
// Replies are due at once; the model's clock need not move.
constexpr uint64_t kNowUs = 0;
}  // namespace

extern "C" DeviceStatus GW_STDCALL CountDevices(uint32_t* deviceCount) {
  return UnitCountDevices(BeginUnitCall(LibraryOperation::CountDevices), deviceCount);
}

extern "C" DeviceStatus GW_STDCALL GetDeviceString(uint32_t index, void* buffer, uint32_t selector) {
  return UnitGetDeviceString(BeginUnitCall(LibraryOperation::GetDeviceString), index, buffer,
                             selector, nullptr);
}

extern "C" DeviceStatus GW_STDCALL OpenDevice(uint32_t index, UsbHandle* handle) {
  return UnitOpenDevice(BeginUnitCall(LibraryOperation::OpenDevice), index, handle);
}

extern "C" DeviceStatus GW_STDCALL CloseDevice(UsbHandle handle) {
  return UnitCloseDevice(BeginUnitCall(LibraryOperation::CloseDevice), handle);
}

extern "C" DeviceStatus GW_STDCALL FlushDevice(UsbHandle handle, uint8_t send, uint8_t receive) {
  return UnitFlushDevice(BeginUnitCall(LibraryOperation::FlushDevice), handle, send, receive,
                         nullptr);
}

extern "C" DeviceStatus GW_STDCALL WriteDevice(UsbHandle handle, const void* buffer,
                                               uint32_t bytesToSend, uint32_t* bytesSent, void*) {
  quiet::writes++;
  return UnitWriteDevice(BeginUnitCall(LibraryOperation::WriteDevice), handle, buffer, bytesToSend,
                         bytesSent, kNowUs, nullptr);
}

extern "C" DeviceStatus GW_STDCALL CheckRxQueue(UsbHandle handle, uint32_t* bytesWaiting,
                                                uint32_t* queueStatus) {
  return UnitCheckRxQueue(BeginUnitCall(LibraryOperation::CheckRxQueue), handle, bytesWaiting,
                          queueStatus, kNowUs);
}

extern "C" DeviceStatus GW_STDCALL ReadDevice(UsbHandle handle, void* buffer, uint32_t bytesWanted,
                                              uint32_t* bytesRead, void*) {
  return UnitReadDevice(BeginUnitCall(LibraryOperation::ReadDevice), handle, buffer, bytesWanted,
                        bytesRead, kNowUs);
}

void DrawStatusText(const wchar_t*, StatusRow) {}

void ShowMessageBox(const wchar_t*, const wchar_t*, unsigned long) {}

void RequestMainWindowClose() {}

void WaitMs(uint32_t) {}

uint32_t ReadTickCount() { return ++g_tick; }

void ExitProcessWithCode(int code) { std::exit(code); }
