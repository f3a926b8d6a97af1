// A stand-in for the platform and the library that costs as little as it can
// and allocates nothing: a unit that answers every command at once, waits
// that return at once, rows and boxes that go nowhere. It lets a benchmark
// see what the program itself spends.
#include <cstdlib>
#include <cstring>

#include "device/device_library.h"
#include "platform/platform.h"
#include "platform/status_output.h"
#include "tests/bench/quiet_platform.h"

namespace quiet {
uint64_t writes = 0;
}  // namespace quiet

namespace {
uint8_t g_reply[2];
uint32_t g_replyBytes = 0;
uint32_t g_tick = 0;
}  // namespace

extern "C" DeviceStatus GW_STDCALL CountDevices(uint32_t* deviceCount) {
  *deviceCount = 1;
  return 0;
}

extern "C" DeviceStatus GW_STDCALL GetDeviceString(uint32_t, void* buffer, uint32_t) {
  std::memcpy(buffer, "2023", 5);
  return 0;
}

extern "C" DeviceStatus GW_STDCALL OpenDevice(uint32_t, UsbHandle* handle) {
  *handle = reinterpret_cast<UsbHandle>(0x1000);
  return 0;
}

extern "C" DeviceStatus GW_STDCALL CloseDevice(UsbHandle) { return 0; }

extern "C" DeviceStatus GW_STDCALL FlushDevice(UsbHandle, uint8_t, uint8_t) {
  g_replyBytes = 0;
  return 0;
}

extern "C" DeviceStatus GW_STDCALL WriteDevice(UsbHandle, const void* buffer, uint32_t bytesToSend,
                                               uint32_t* bytesSent, void*) {
  const uint8_t* packet = static_cast<const uint8_t*>(buffer);
  *bytesSent = bytesToSend;
  g_reply[0] = 0;
  g_reply[1] = 1;
  g_replyBytes = packet[0] == 0x10 ? 2 : 1;
  quiet::writes++;
  return 0;
}

extern "C" DeviceStatus GW_STDCALL CheckRxQueue(UsbHandle, uint32_t* bytesWaiting,
                                                uint32_t* queueStatus) {
  *bytesWaiting = g_replyBytes;
  *queueStatus = 0;
  return 0;
}

extern "C" DeviceStatus GW_STDCALL ReadDevice(UsbHandle, void* buffer, uint32_t bytesWanted,
                                              uint32_t* bytesRead, void*) {
  uint32_t n = bytesWanted < g_replyBytes ? bytesWanted : g_replyBytes;
  std::memcpy(buffer, g_reply, n);
  *bytesRead = n;
  g_replyBytes = 0;
  return 0;
}

void DrawStatusText(const wchar_t*, StatusRow) {}

void ShowMessageBox(const wchar_t*, const wchar_t*, unsigned long) {}

void RequestMainWindowClose() {}

void WaitMs(uint32_t) {}

uint32_t ReadTickCount() { return ++g_tick; }

void ExitProcessWithCode(int code) { std::exit(code); }
