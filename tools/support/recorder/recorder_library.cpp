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
#include <cstdlib>
#include <cstring>

#include "device/device_library.h"
#include "tools/common/env_files/env_files.h"
#include "tools/support/recorder/recording_calls.h"
#include "tools/support/recorder/recording_file.h"
#include "tools/support/recorder/recording_writer.h"
#include "tools/support/recorder/refusal_report.h"
#include "tools/support/recording_format/recording_format.h"
#include "tools/support/recording_format/recording_notes.h"

// The vendor's operations under names of their own (this library exports
// the plain names itself), each of the very type the program imports.
#define GW_VENDOR_DECLARATION(name, ordinal, bytes) decltype(name) Vendor##name;
extern "C" {
GW_LIBRARY_OPERATIONS(GW_VENDOR_DECLARATION)
}
#undef GW_VENDOR_DECLARATION

namespace {

// Static: DllMain runs on whatever stack the loader gives it.
char gShownPath[kPathUtf8Bytes];

RecordedNote PathNote(NoteKind kind, uint64_t timeUs, const wchar_t* path) {
  PathToUtf8(path, gShownPath);
  RecordedNote note = MakeNote(kind, timeUs);
  note.path = gShownPath;
  note.pathBytes = static_cast<uint32_t>(std::strlen(gShownPath));
  return note;
}

// Which vendor file the loader took, for the recording.
void NoteVendor(uint64_t timeUs) {
  static WCHAR path[kLongPathChars];
  HMODULE vendor = GetModuleHandleW(L"SiUSBXp.vendor.dll");
  const DWORD length = vendor ? GetModuleFileNameW(vendor, path, kLongPathChars) : 0;
  if (length == 0 || length >= kLongPathChars) path[0] = L'\0';
  WriteNoteNow(PathNote(NoteKind::Vendor, timeUs, path));
}

// Test seam, GW_RECORD_TEST_STALL=<n>: the recording's disk writes during
// the n-th exchange stall (see recording_writer.cpp). Only for a recording a
// test names with GW_RECORD_FILE, never a customer's dated one.
uint32_t TestStallExchange(const RecordingOpened& opened) {
  char value[16];
  const DWORD length = GetEnvironmentVariableA("GW_RECORD_TEST_STALL", value, sizeof value);
  if (opened.place != kPlaceNamed || length == 0 || length >= sizeof value) return 0;
  return static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
}

// The first lines, written while the library loads, before any call.
void StartRecording(uint64_t timeUs) {
  const RecordingOpened opened = CreateRecording();
  KeepRefusals(opened);
  const uint32_t stall = TestStallExchange(opened);
  WriterBegin(opened.file, stall);
  CallsBegin(opened.file != INVALID_HANDLE_VALUE);

  RecordedNote start = PathNote(NoteKind::Start, timeUs, opened.exe);
  start.number = GetCurrentProcessId();
  WriteNoteNow(start);
  for (int k = 0; k < kPlaceCount; ++k) {
    if (opened.refused[k] == 0) continue;
    RecordedNote refused = MakeNote(NoteKind::FileRefused, timeUs);
    refused.place = PlaceName(static_cast<RecordingPlace>(k));
    refused.placeBytes = static_cast<uint32_t>(std::strlen(refused.place));
    refused.number = opened.refused[k];
    WriteNoteNow(refused);
  }
  RecordedNote file = PathNote(NoteKind::File, timeUs, opened.path);
  file.place = PlaceName(opened.place);
  file.placeBytes = static_cast<uint32_t>(std::strlen(file.place));
  WriteNoteNow(file);
  NoteVendor(timeUs);
  if (stall != 0) {
    RecordedNote seam = MakeNote(NoteKind::TestStall, timeUs);
    seam.number = stall;
    WriteNoteNow(seam);
  }
}

uint32_t HandleValue(UsbHandle handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

// One call: the clock at entry, and the call noted as in flight. No lock is
// held while the vendor's library has the call. The stamp stays in the
// counter's ticks until the writer formats the line: the division is the
// writer's work, not the program's.
struct Call {
  RecordedCall recorded;
  int slot;
};

Call BeginCall(LibraryOperation op) {
  Call call;
  std::memset(&call.recorded, 0, offsetof(RecordedCall, bytes));
  call.recorded.byteCount = 0;
  call.recorded.op = op;
  call.recorded.timeUs = NowTicks();
  call.slot = CallEntered(op, call.recorded.timeUs);
  return call;
}

DeviceStatus EndCall(Call* call, DeviceStatus status) {
  call->recorded.status = status;
  CallReturned(call->slot, call->recorded);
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
    StartRecording(NowUs());
    StartWriter(ReportRefusals);
  } else if (reason == DLL_PROCESS_DETACH) {
    // At process exit every other thread, the writer's too, has ended,
    // wherever it was: nothing is waited for.
    WriterFinish(NowUs(), reserved != nullptr);
  }
  return TRUE;
}

extern "C" {

DeviceStatus GW_STDCALL CountDevices(uint32_t* deviceCount) {
  Call c = BeginCall(LibraryOperation::CountDevices);
  const DeviceStatus status = VendorCountDevices(deviceCount);
  if (deviceCount != nullptr) c.recorded.count = *deviceCount;
  return EndCall(&c, status);
}

DeviceStatus GW_STDCALL GetDeviceString(uint32_t deviceIndex, void* buffer, uint32_t selector) {
  Call c = BeginCall(LibraryOperation::GetDeviceString);
  c.recorded.index = deviceIndex;
  c.recorded.selector = selector;
  const DeviceStatus status = VendorGetDeviceString(deviceIndex, buffer, selector);
  if (status == kDeviceOk && buffer != nullptr) {
    KeepBytes(&c.recorded, buffer,
              DeviceStringBytes(static_cast<const uint8_t*>(buffer), kDeviceStringBytes));
  }
  return EndCall(&c, status);
}

DeviceStatus GW_STDCALL OpenDevice(uint32_t deviceIndex, UsbHandle* handle) {
  Call c = BeginCall(LibraryOperation::OpenDevice);
  c.recorded.index = deviceIndex;
  const DeviceStatus status = VendorOpenDevice(deviceIndex, handle);
  // Also on failure: the program keeps whatever the library left there.
  if (handle != nullptr) c.recorded.handle = HandleValue(*handle);
  return EndCall(&c, status);
}

DeviceStatus GW_STDCALL CloseDevice(UsbHandle handle) {
  Call c = BeginCall(LibraryOperation::CloseDevice);
  c.recorded.handle = HandleValue(handle);
  return EndCall(&c, VendorCloseDevice(handle));
}

DeviceStatus GW_STDCALL ReadDevice(UsbHandle handle, void* buffer, uint32_t bytesWanted,
                                   uint32_t* bytesRead, void* reserved) {
  Call c = BeginCall(LibraryOperation::ReadDevice);
  c.recorded.handle = HandleValue(handle);
  c.recorded.length = bytesWanted;
  const DeviceStatus status = VendorReadDevice(handle, buffer, bytesWanted, bytesRead, reserved);
  if (bytesRead != nullptr) {
    c.recorded.count = *bytesRead;
    KeepBytes(&c.recorded, buffer,
              c.recorded.count < bytesWanted ? c.recorded.count : bytesWanted);
  }
  return EndCall(&c, status);
}

DeviceStatus GW_STDCALL WriteDevice(UsbHandle handle, const void* buffer, uint32_t bytesToSend,
                                    uint32_t* bytesSent, void* reserved) {
  Call c = BeginCall(LibraryOperation::WriteDevice);
  c.recorded.handle = HandleValue(handle);
  c.recorded.length = bytesToSend;
  KeepBytes(&c.recorded, buffer, bytesToSend);
  const DeviceStatus status = VendorWriteDevice(handle, buffer, bytesToSend, bytesSent, reserved);
  if (bytesSent != nullptr) c.recorded.count = *bytesSent;
  return EndCall(&c, status);
}

DeviceStatus GW_STDCALL FlushDevice(UsbHandle handle, uint8_t flushSend, uint8_t flushReceive) {
  Call c = BeginCall(LibraryOperation::FlushDevice);
  c.recorded.handle = HandleValue(handle);
  c.recorded.flags[0] = flushSend;
  c.recorded.flags[1] = flushReceive;
  return EndCall(&c, VendorFlushDevice(handle, flushSend, flushReceive));
}

DeviceStatus GW_STDCALL CheckRxQueue(UsbHandle handle, uint32_t* bytesWaiting,
                                     uint32_t* queueStatus) {
  Call c = BeginCall(LibraryOperation::CheckRxQueue);
  c.recorded.handle = HandleValue(handle);
  const DeviceStatus status = VendorCheckRxQueue(handle, bytesWaiting, queueStatus);
  if (bytesWaiting != nullptr) c.recorded.count = *bytesWaiting;
  if (queueStatus != nullptr) c.recorded.flags[0] = *queueStatus;
  return EndCall(&c, status);
}

}  // extern "C"
