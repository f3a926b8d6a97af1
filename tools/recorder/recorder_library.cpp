// The recording library: a stand-in SiUSBXp.dll that hands every call to the
// vendor's library, renamed SiUSBXp.vendor.dll beside it, and records the
// call with what came back. The program sees exactly what the vendor's
// library gives; only when that library cannot be used does every call fail.
#include <windows.h>

#include <cstddef>
#include <cstring>

#include "device/device_library.h"
#include "tools/recorder/recording_file.h"
#include "tools/recording_format/recording_format.h"
#include "tools/env_files/env_files.h"

namespace {

// Every call's status when the vendor's library or one of its operations is
// missing; the recording says which.
constexpr DeviceStatus kVendorMissing = 0xFFFF;

typedef DeviceStatus(GW_STDCALL* CountDevicesFn)(uint32_t*);
typedef DeviceStatus(GW_STDCALL* GetDeviceStringFn)(uint32_t, void*, uint32_t);
typedef DeviceStatus(GW_STDCALL* OpenDeviceFn)(uint32_t, UsbHandle*);
typedef DeviceStatus(GW_STDCALL* CloseDeviceFn)(UsbHandle);
typedef DeviceStatus(GW_STDCALL* ReadDeviceFn)(UsbHandle, void*, uint32_t, uint32_t*, void*);
typedef DeviceStatus(GW_STDCALL* WriteDeviceFn)(UsbHandle, const void*, uint32_t, uint32_t*, void*);
typedef DeviceStatus(GW_STDCALL* FlushDeviceFn)(UsbHandle, uint8_t, uint8_t);
typedef DeviceStatus(GW_STDCALL* CheckRxQueueFn)(UsbHandle, uint32_t*, uint32_t*);

struct Vendor {
  CountDevicesFn countDevices;
  GetDeviceStringFn getDeviceString;
  OpenDeviceFn openDevice;
  CloseDeviceFn closeDevice;
  ReadDeviceFn readDevice;
  WriteDeviceFn writeDevice;
  FlushDeviceFn flushDevice;
  CheckRxQueueFn checkRxQueue;
};

HINSTANCE gSelf = nullptr;
CRITICAL_SECTION gLock;
bool gLoadTried = false;
bool gVendorReady = false;
Vendor gVendor = {};

FARPROC Ordinal(HMODULE module, UnitOperation op) {
  return GetProcAddress(module, MAKEINTRESOURCEA(RecordedOrdinal(op)));
}

// The vendor's file beside this DLL, whatever the current directory is.
bool VendorPath(WCHAR* path, DWORD pathChars) {
  DWORD length = GetModuleFileNameW(gSelf, path, pathChars);
  if (length == 0 || length >= pathChars) return false;
  WCHAR* name = path + length;
  while (name > path && name[-1] != L'\\' && name[-1] != L'/') --name;
  static const WCHAR kVendorName[] = L"SiUSBXp.vendor.dll";
  if (static_cast<DWORD>(name - path) + sizeof kVendorName / sizeof(WCHAR) > pathChars) return false;
  std::memcpy(name, kVendorName, sizeof kVendorName);
  return true;
}

// At the first call, never in DllMain: loading a library there is not allowed.
void LoadVendor(uint64_t timeUs) {
  gLoadTried = true;
  WCHAR path[MAX_PATH + 32];
  if (!VendorPath(path, MAX_PATH + 32)) {
    RecordingNote(timeUs, "vendor-missing why=path-too-long");
    return;
  }
  char shown[2 * MAX_PATH];
  WideCharToMultiByte(CP_UTF8, 0, path, -1, shown, sizeof shown, nullptr, nullptr);
  HMODULE vendor = LoadLibraryW(path);
  if (vendor == nullptr) {
    RecordingNote(timeUs, "vendor-missing why=cannot-load error=%lu path=%s", GetLastError(),
                  shown);
    return;
  }
  FARPROC found[kUnitOperationCount];
  for (int k = 0; k < kUnitOperationCount; ++k) {
    const UnitOperation op = static_cast<UnitOperation>(k);
    found[k] = Ordinal(vendor, op);
    if (found[k] == nullptr) {
      RecordingNote(timeUs, "vendor-missing why=no-ordinal ordinal=%u operation=%s path=%s",
                    RecordedOrdinal(op), OperationName(op), shown);
      return;
    }
  }
  gVendor.countDevices = reinterpret_cast<CountDevicesFn>(reinterpret_cast<void*>(found[0]));
  gVendor.getDeviceString = reinterpret_cast<GetDeviceStringFn>(reinterpret_cast<void*>(found[1]));
  gVendor.openDevice = reinterpret_cast<OpenDeviceFn>(reinterpret_cast<void*>(found[2]));
  gVendor.closeDevice = reinterpret_cast<CloseDeviceFn>(reinterpret_cast<void*>(found[3]));
  gVendor.readDevice = reinterpret_cast<ReadDeviceFn>(reinterpret_cast<void*>(found[4]));
  gVendor.writeDevice = reinterpret_cast<WriteDeviceFn>(reinterpret_cast<void*>(found[5]));
  gVendor.flushDevice = reinterpret_cast<FlushDeviceFn>(reinterpret_cast<void*>(found[6]));
  gVendor.checkRxQueue = reinterpret_cast<CheckRxQueueFn>(reinterpret_cast<void*>(found[7]));
  gVendorReady = true;
  RecordingNote(timeUs, "vendor loaded path=%s", shown);
}

uint32_t HandleValue(UsbHandle handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

// One call: the lock, the clock at entry and the vendor loaded once.
RecordedCall BeginCall(UnitOperation op) {
  EnterCriticalSection(&gLock);
  RecordedCall call;
  std::memset(&call, 0, offsetof(RecordedCall, bytes));
  call.byteCount = 0;
  call.op = op;
  call.timeUs = NowUs();
  if (!gLoadTried) LoadVendor(call.timeUs);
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
    gSelf = instance;
    DisableThreadLibraryCalls(instance);
    InitializeCriticalSection(&gLock);
    RecordingOpen();
    WCHAR exe[MAX_PATH];
    char shown[2 * MAX_PATH] = "";
    if (GetModuleFileNameW(nullptr, exe, MAX_PATH) != 0) {
      WideCharToMultiByte(CP_UTF8, 0, exe, -1, shown, sizeof shown, nullptr, nullptr);
    }
    RecordingNote(NowUs(), "start recording=1 pid=%lu exe=%s", GetCurrentProcessId(), shown);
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
  RecordedCall call = BeginCall(UnitOperation::CountDevices);
  if (!gVendorReady) return EndCall(&call, kVendorMissing);
  const DeviceStatus status = gVendor.countDevices(deviceCount);
  if (deviceCount != nullptr) call.count = *deviceCount;
  return EndCall(&call, status);
}

DeviceStatus GW_STDCALL GetDeviceString(uint32_t deviceIndex, void* buffer, uint32_t selector) {
  RecordedCall call = BeginCall(UnitOperation::GetDeviceString);
  call.index = deviceIndex;
  call.selector = selector;
  if (!gVendorReady) return EndCall(&call, kVendorMissing);
  const DeviceStatus status = gVendor.getDeviceString(deviceIndex, buffer, selector);
  if (status == kDeviceOk && buffer != nullptr) {
    KeepBytes(&call, buffer,
              DeviceStringBytes(static_cast<const uint8_t*>(buffer), kDeviceStringBytes));
  }
  return EndCall(&call, status);
}

DeviceStatus GW_STDCALL OpenDevice(uint32_t deviceIndex, UsbHandle* handle) {
  RecordedCall call = BeginCall(UnitOperation::OpenDevice);
  call.index = deviceIndex;
  if (!gVendorReady) return EndCall(&call, kVendorMissing);
  const DeviceStatus status = gVendor.openDevice(deviceIndex, handle);
  // Also on failure: the program keeps whatever the library left there.
  if (handle != nullptr) call.handle = HandleValue(*handle);
  return EndCall(&call, status);
}

DeviceStatus GW_STDCALL CloseDevice(UsbHandle handle) {
  RecordedCall call = BeginCall(UnitOperation::CloseDevice);
  call.handle = HandleValue(handle);
  if (!gVendorReady) return EndCall(&call, kVendorMissing);
  return EndCall(&call, gVendor.closeDevice(handle));
}

DeviceStatus GW_STDCALL ReadDevice(UsbHandle handle, void* buffer, uint32_t bytesWanted,
                                   uint32_t* bytesRead, void* reserved) {
  RecordedCall call = BeginCall(UnitOperation::ReadDevice);
  call.handle = HandleValue(handle);
  call.length = bytesWanted;
  if (!gVendorReady) return EndCall(&call, kVendorMissing);
  const DeviceStatus status = gVendor.readDevice(handle, buffer, bytesWanted, bytesRead, reserved);
  if (bytesRead != nullptr) {
    call.count = *bytesRead;
    KeepBytes(&call, buffer, call.count < bytesWanted ? call.count : bytesWanted);
  }
  return EndCall(&call, status);
}

DeviceStatus GW_STDCALL WriteDevice(UsbHandle handle, const void* buffer, uint32_t bytesToSend,
                                    uint32_t* bytesSent, void* reserved) {
  RecordedCall call = BeginCall(UnitOperation::WriteDevice);
  call.handle = HandleValue(handle);
  call.length = bytesToSend;
  KeepBytes(&call, buffer, bytesToSend);
  if (!gVendorReady) return EndCall(&call, kVendorMissing);
  const DeviceStatus status = gVendor.writeDevice(handle, buffer, bytesToSend, bytesSent, reserved);
  if (bytesSent != nullptr) call.count = *bytesSent;
  return EndCall(&call, status);
}

DeviceStatus GW_STDCALL FlushDevice(UsbHandle handle, uint8_t flushSend, uint8_t flushReceive) {
  RecordedCall call = BeginCall(UnitOperation::FlushDevice);
  call.handle = HandleValue(handle);
  call.flags[0] = flushSend;
  call.flags[1] = flushReceive;
  if (!gVendorReady) return EndCall(&call, kVendorMissing);
  return EndCall(&call, gVendor.flushDevice(handle, flushSend, flushReceive));
}

DeviceStatus GW_STDCALL CheckRxQueue(UsbHandle handle, uint32_t* bytesWaiting,
                                     uint32_t* queueStatus) {
  RecordedCall call = BeginCall(UnitOperation::CheckRxQueue);
  call.handle = HandleValue(handle);
  if (!gVendorReady) return EndCall(&call, kVendorMissing);
  const DeviceStatus status = gVendor.checkRxQueue(handle, bytesWaiting, queueStatus);
  if (bytesWaiting != nullptr) call.count = *bytesWaiting;
  if (queueStatus != nullptr) call.flags[0] = *queueStatus;
  return EndCall(&call, status);
}

}  // extern "C"
