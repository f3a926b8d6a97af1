// The simulated unit replaying a recording (GW_SIM_REPLAY): every call is
// answered as the recording says, the trace keeps its usual lines, and the
// first call that differs from the recording leaves a replay-divergence line.
#pragma once

#include <cstdint>

#include "device/device_library.h"

// Reads the recording named by GW_SIM_REPLAY, if any. False, with `error`
// set, when it is named and cannot be read.
bool SimReplayStart(char* error, uint32_t errorBytes);
bool SimReplaying();
// The trace's closing line: how much of the recording was played.
void SimReplayEnd();

// The eight operations, answered from the recording; `call` numbers the
// calls of the operation from 1 and `timeUs` is when this one began.
DeviceStatus ReplayCountDevices(uint32_t call, uint64_t timeUs, uint32_t* deviceCount);
DeviceStatus ReplayGetDeviceString(uint32_t call, uint64_t timeUs, uint32_t deviceIndex,
                                   void* buffer, uint32_t selector);
DeviceStatus ReplayOpenDevice(uint32_t call, uint64_t timeUs, uint32_t deviceIndex,
                              UsbHandle* handle);
DeviceStatus ReplayCloseDevice(uint32_t call, uint64_t timeUs, UsbHandle handle);
DeviceStatus ReplayReadDevice(uint32_t call, uint64_t timeUs, UsbHandle handle, void* buffer,
                              uint32_t bytesWanted, uint32_t* bytesRead);
DeviceStatus ReplayWriteDevice(uint32_t call, uint64_t timeUs, UsbHandle handle,
                               const void* buffer, uint32_t bytesToSend, uint32_t* bytesSent);
DeviceStatus ReplayFlushDevice(uint32_t call, uint64_t timeUs, UsbHandle handle,
                               uint8_t flushSend, uint8_t flushReceive);
DeviceStatus ReplayCheckRxQueue(uint32_t call, uint64_t timeUs, UsbHandle handle,
                                uint32_t* bytesWaiting, uint32_t* queueStatus);
