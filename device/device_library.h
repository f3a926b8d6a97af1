// The eight operations of the vendor USB library that the program uses. The
// product imports them from SiUSBXp.dll by ordinal alone (siusbxp.def); the
// unit tests link a recording fake in their place.
#pragma once

#include <cstdint>

// The vendor library's calling convention; native builds have only one.
#if defined(_WIN32)
#define GW_STDCALL __stdcall
#else
#define GW_STDCALL
#endif

// 0 is success; every other value is failure and they are never told apart.
using DeviceStatus = uint32_t;
// Opaque, pointer-sized; only stored, passed back and compared.
using UsbHandle = void*;

constexpr DeviceStatus kDeviceOk = 0;
// The selectors of GetDeviceString that the program asks for.
constexpr uint32_t kSerialStringSelector = 0;
constexpr uint32_t kSecondStringSelector = 2;
// GetDeviceString writes into a buffer of this size; no size is passed.
constexpr uint32_t kDeviceStringBytes = 256;

extern "C" {
// Ordinal 1.
DeviceStatus GW_STDCALL CountDevices(uint32_t* deviceCount);
// Ordinal 2.
DeviceStatus GW_STDCALL GetDeviceString(uint32_t deviceIndex, void* buffer, uint32_t selector);
// Ordinal 3.
DeviceStatus GW_STDCALL OpenDevice(uint32_t deviceIndex, UsbHandle* handle);
// Ordinal 4.
DeviceStatus GW_STDCALL CloseDevice(UsbHandle handle);
// Ordinal 6.
DeviceStatus GW_STDCALL ReadDevice(UsbHandle handle, void* buffer, uint32_t bytesWanted,
                                   uint32_t* bytesRead, void* reserved);
// Ordinal 7.
DeviceStatus GW_STDCALL WriteDevice(UsbHandle handle, const void* buffer, uint32_t bytesToSend,
                                    uint32_t* bytesSent, void* reserved);
// Ordinal 9.
DeviceStatus GW_STDCALL FlushDevice(UsbHandle handle, uint8_t flushSend, uint8_t flushReceive);
// Ordinal 12.
DeviceStatus GW_STDCALL CheckRxQueue(UsbHandle handle, uint32_t* bytesWaiting, uint32_t* queueStatus);
}
