// The operations of the vendor USB library that the program uses, declared
// as the program calls them. Their names, ordinals and argument bytes are
// library_operations.h's; the product imports them from SiUSBXp.dll by
// ordinal alone, the unit tests link a recording fake in their place.
#pragma once

#include <cstdint>
#include <type_traits>

#include "device/library_operations.h"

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
DeviceStatus GW_STDCALL CountDevices(uint32_t* deviceCount);
DeviceStatus GW_STDCALL GetDeviceString(uint32_t deviceIndex, void* buffer, uint32_t selector);
DeviceStatus GW_STDCALL OpenDevice(uint32_t deviceIndex, UsbHandle* handle);
DeviceStatus GW_STDCALL CloseDevice(UsbHandle handle);
DeviceStatus GW_STDCALL ReadDevice(UsbHandle handle, void* buffer, uint32_t bytesWanted,
                                   uint32_t* bytesRead, void* reserved);
DeviceStatus GW_STDCALL WriteDevice(UsbHandle handle, const void* buffer, uint32_t bytesToSend,
                                    uint32_t* bytesSent, void* reserved);
DeviceStatus GW_STDCALL FlushDevice(UsbHandle handle, uint8_t flushSend, uint8_t flushReceive);
DeviceStatus GW_STDCALL CheckRxQueue(UsbHandle handle, uint32_t* bytesWaiting, uint32_t* queueStatus);
}

// The bytes a stdcall call pushes for these arguments on the 32-bit target,
// where each one takes a slot of 4 bytes; the same count in either build.
template <typename... Arguments>
constexpr uint32_t StackArgumentBytes(DeviceStatus(GW_STDCALL*)(Arguments...)) {
  return (0 + ... + (std::is_pointer<Arguments>::value ? 4 : (sizeof(Arguments) + 3) / 4 * 4));
}

// Each operation is declared here, and its arguments fill the '@N' that its
// imports and exports are decorated with: a wrong N fails only at link time
// on Windows, and only for the lists that link it.
#define GW_DECLARATION_MATCHES(name, ordinal, bytes) \
  static_assert(StackArgumentBytes(&name) == bytes, #name ": the declaration and its @N differ");
GW_LIBRARY_OPERATIONS(GW_DECLARATION_MATCHES)
#undef GW_DECLARATION_MATCHES
