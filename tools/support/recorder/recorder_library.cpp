// The recording library: a stand-in SiUSBXp.dll that hands every call to the
// vendor's library, renamed SiUSBXp.vendor.dll beside it, and records the
// call with what came back. The program sees exactly what the vendor's
// library gives.
//
// The vendor's library is imported by ordinal (see CMakeLists.txt), so the
// Windows loader loads it at process start on the main thread, its DllMain
// and thread-local storage as without the recording library; when it is
// missing, the loader itself refuses to start the program and names it.
#include <windows.h>

#include <cstddef>
#include <cstring>

#include "device/device_library.h"
#include "tools/support/recorder/recording_file.h"
#include "tools/support/recording_format/recording_format.h"
#include "tools/common/env_files/env_files.h"

// The vendor's operations under names of their own (this library exports
// the plain names itself), each of the very type the program imports.
#define GW_VENDOR_DECLARATION(name, ordinal, bytes) decltype(name) Vendor##name;
extern "C" {
GW_LIBRARY_OPERATIONS(GW_VENDOR_DECLARATION)
}
#undef GW_VENDOR_DECLARATION

namespace {

CRITICAL_SECTION gLock;

// Which vendor file the loader took, for the recording.
void NoteVendor(uint64_t timeUs) {
  static WCHAR path[kLongPathChars];
  static char shown[kPathUtf8Bytes];
  HMODULE vendor = GetModuleHandleW(L"SiUSBXp.vendor.dll");
  const DWORD length = vendor ? GetModuleFileNameW(vendor, path, kLongPathChars) : 0;
  if (length == 0 || length >= kLongPathChars) path[0] = L'\0';
  PathToUtf8(path, shown);
  RecordingNote(timeUs, "vendor loaded path=%s", shown);
}

uint32_t HandleValue(UsbHandle handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

// One call: the lock and the clock at entry.
RecordedCall BeginCall(LibraryOperation op) {
  EnterCriticalSection(&gLock);
  RecordedCall call;
  std::memset(&call, 0, offsetof(RecordedCall, bytes));
  call.byteCount = 0;
  call.op = op;
  call.timeUs = NowUs();
  return call;
}

DeviceStatus EndCall(RecordedCall* call, DeviceStatus status) {
  call->status = status;
  RecordingCall(*call);
  LeaveCriticalSection(&gLock);
  return status;
}

void KeepBytes(RecordedCall* call, const void* bytes, uint32_t count) {
  if (bytes == nullptr) return;
  call->byteCount = count < kRecordedBytesMax ? count : kRecordedBytesMax;
  std::memcpy(call->bytes, bytes, call->byteCount);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    InitializeCriticalSection(&gLock);
    const uint64_t now = NowUs();
    RecordingOpen(now);
    NoteVendor(now);
  } else if (reason == DLL_PROCESS_DETACH) {
    // At process exit another thread may have died inside a call: never wait.
    const bool locked = reserved != nullptr ? TryEnterCriticalSection(&gLock) != 0
                                            : (EnterCriticalSection(&gLock), true);
    RecordingNote(NowUs(), "end");
    RecordingClose();
    if (locked) LeaveCriticalSection(&gLock);
  }
  return TRUE;
}

extern "C" {

DeviceStatus GW_STDCALL CountDevices(uint32_t* deviceCount) {
  RecordedCall call = BeginCall(LibraryOperation::CountDevices);
  const DeviceStatus status = VendorCountDevices(deviceCount);
  if (deviceCount != nullptr) call.count = *deviceCount;
  return EndCall(&call, status);
}

DeviceStatus GW_STDCALL GetDeviceString(uint32_t deviceIndex, void* buffer, uint32_t selector) {
  RecordedCall call = BeginCall(LibraryOperation::GetDeviceString);
  call.index = deviceIndex;
  call.selector = selector;
  const DeviceStatus status = VendorGetDeviceString(deviceIndex, buffer, selector);
  if (status == kDeviceOk && buffer != nullptr) {
    KeepBytes(&call, buffer,
              DeviceStringBytes(static_cast<const uint8_t*>(buffer), kDeviceStringBytes));
  }
  return EndCall(&call, status);
}

DeviceStatus GW_STDCALL OpenDevice(uint32_t deviceIndex, UsbHandle* handle) {
  RecordedCall call = BeginCall(LibraryOperation::OpenDevice);
  call.index = deviceIndex;
  const DeviceStatus status = VendorOpenDevice(deviceIndex, handle);
  // Also on failure: the program keeps whatever the library left there.
  if (handle != nullptr) call.handle = HandleValue(*handle);
  return EndCall(&call, status);
}

DeviceStatus GW_STDCALL CloseDevice(UsbHandle handle) {
  RecordedCall call = BeginCall(LibraryOperation::CloseDevice);
  call.handle = HandleValue(handle);
  return EndCall(&call, VendorCloseDevice(handle));
}

DeviceStatus GW_STDCALL ReadDevice(UsbHandle handle, void* buffer, uint32_t bytesWanted,
                                   uint32_t* bytesRead, void* reserved) {
  RecordedCall call = BeginCall(LibraryOperation::ReadDevice);
  call.handle = HandleValue(handle);
  call.length = bytesWanted;
  const DeviceStatus status = VendorReadDevice(handle, buffer, bytesWanted, bytesRead, reserved);
  if (bytesRead != nullptr) {
    call.count = *bytesRead;
    KeepBytes(&call, buffer, call.count < bytesWanted ? call.count : bytesWanted);
  }
  return EndCall(&call, status);
}

DeviceStatus GW_STDCALL WriteDevice(UsbHandle handle, const void* buffer, uint32_t bytesToSend,
                                    uint32_t* bytesSent, void* reserved) {
  RecordedCall call = BeginCall(LibraryOperation::WriteDevice);
  call.handle = HandleValue(handle);
  call.length = bytesToSend;
  KeepBytes(&call, buffer, bytesToSend);
  const DeviceStatus status = VendorWriteDevice(handle, buffer, bytesToSend, bytesSent, reserved);
  if (bytesSent != nullptr) call.count = *bytesSent;
  return EndCall(&call, status);
}

DeviceStatus GW_STDCALL FlushDevice(UsbHandle handle, uint8_t flushSend, uint8_t flushReceive) {
  RecordedCall call = BeginCall(LibraryOperation::FlushDevice);
  call.handle = HandleValue(handle);
  call.flags[0] = flushSend;
  call.flags[1] = flushReceive;
  return EndCall(&call, VendorFlushDevice(handle, flushSend, flushReceive));
}

DeviceStatus GW_STDCALL CheckRxQueue(UsbHandle handle, uint32_t* bytesWaiting,
                                     uint32_t* queueStatus) {
  RecordedCall call = BeginCall(LibraryOperation::CheckRxQueue);
  call.handle = HandleValue(handle);
  const DeviceStatus status = VendorCheckRxQueue(handle, bytesWaiting, queueStatus);
  if (bytesWaiting != nullptr) call.count = *bytesWaiting;
  if (queueStatus != nullptr) call.flags[0] = *queueStatus;
  return EndCall(&call, status);
}

}  // extern "C"
