// The one connection to the unit: find it by serial string, open and flush
// it, exchange one command and its reply, close it.
#pragma once

#include <cstdint>

#include "device/device_library.h"

// No unit is open.
inline UsbHandle const kNoDevice = reinterpret_cast<UsbHandle>(static_cast<intptr_t>(-1));

// The handle of the open unit, or kNoDevice. Written only by this module.
extern UsbHandle DeviceHandle;

constexpr char kUnitSerial[] = "2023";
constexpr uint32_t kReplyWaitMs = 2000;

// Leaves an open, flushed unit in DeviceHandle or kNoDevice there.
void OpenUnit();
// Leaves kNoDevice in DeviceHandle, whether the close succeeded or not.
void CloseUnit();
// Sends one command and reads up to replyLength reply bytes. True when a
// reply was read, even a short one.
bool ExchangeCommand(const uint8_t* command, uint32_t commandLength, uint8_t* reply,
                     uint32_t replyLength);
// The same, also telling how many bytes the read reported, so that a caller
// can refuse to judge a short reply by bytes that never arrived.
bool ExchangeCommand(const uint8_t* command, uint32_t commandLength, uint8_t* reply,
                     uint32_t replyLength, uint32_t* bytesRead);
