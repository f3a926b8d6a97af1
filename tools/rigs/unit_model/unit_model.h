// The simulated unit and the devices around it, behind the eight library
// operations: the attached devices and their strings, one unit with a flash
// of 248 blocks of 512 bytes written page by page, the queue of reply bytes
// that become readable some time after their command, and the scenario's
// faults. It holds no clock and no file: the caller passes the time of each
// call in microseconds and records what it likes. One unit per process.
#pragma once

#include <cstdint>

#include "device/device_library.h"
#include "tools/rigs/unit_model/unit_commands.h"
#include "tools/rigs/unit_model/unit_scenario.h"

constexpr uint32_t kUnitBlockBytes = kUnitPagesPerBlock * kUnitPageBytes;
constexpr uint32_t kUnitFlashBytes = kUnitBlocks * kUnitBlockBytes;
constexpr uint32_t kUnitPages = kUnitBlocks * kUnitPagesPerBlock;
constexpr uint8_t kErasedByte = 0xFF;

// Failure values; the program never tells them apart, a trace does.
constexpr DeviceStatus kFailScenario = 0xFF;
constexpr DeviceStatus kFailBadHandle = 0x01;
constexpr DeviceStatus kFailBadArgument = 0x02;
constexpr DeviceStatus kFailAlreadyOpen = 0x03;

// The selector-2 string of every device.
constexpr char kUnitSecondString[] = "Simulated unit";

// Erases the flash, closes the unit, empties the queue, forgets every count
// and takes this scenario.
void LoadUnit(const Scenario& scenario);
const Scenario& UnitScenario();

// What the unit made of one written packet.
struct PacketOutcome {
  CommandId id;
  uint8_t reply[kMaxReplyBytes];
  uint32_t replyBytes;  // 0: no reply at all
  uint64_t readyUs;     // when the reply becomes readable
  const char* note;     // nullptr, or why the unit did not carry the packet out
};

// A test's last word on a reply, after the scenario's: may change the bytes
// and the delay of `outcome` before the unit acts on it.
using ReplyHook = void (*)(const uint8_t* packet, uint32_t length, PacketOutcome* outcome,
                           uint32_t* delayMs);
void SetReplyHook(ReplyHook hook);

// Every call begins here: it is counted per operation and gets its number,
// from 1, as the scenario's `fail` lines count them.
uint32_t BeginUnitCall(LibraryOperation operation);
// Whether the scenario fails this call, and whether it still carries it out.
struct CallFault {
  bool fails;
  bool carriedOut;
};
CallFault ScenarioFault(LibraryOperation operation, uint32_t call);

// How the unit would name this packet if it were written now; changes nothing.
CommandId PeekCommand(const uint8_t* packet, uint32_t length, uint32_t writeNumber);

// The eight operations, with the library's arguments. `call` is the number
// BeginUnitCall gave; a call the scenario fails changes nothing and writes
// nothing unless its rule says carried-out.
DeviceStatus UnitCountDevices(uint32_t call, uint32_t* deviceCount);
// `written` (optional) receives the bytes put into the buffer, for a trace.
DeviceStatus UnitGetDeviceString(uint32_t call, uint32_t deviceIndex, void* buffer,
                                 uint32_t selector, uint32_t* written);
DeviceStatus UnitOpenDevice(uint32_t call, uint32_t deviceIndex, UsbHandle* handle);
DeviceStatus UnitCloseDevice(uint32_t call, UsbHandle handle);
DeviceStatus UnitReadDevice(uint32_t call, UsbHandle handle, void* buffer, uint32_t bytesWanted,
                            uint32_t* bytesRead, uint64_t nowUs);
// `outcome` (optional) receives what the unit made of the packet; its
// `id.command` is Other and `replyBytes` 0 when the write failed.
DeviceStatus UnitWriteDevice(uint32_t call, UsbHandle handle, const void* buffer,
                             uint32_t bytesToSend, uint32_t* bytesSent, uint64_t nowUs,
                             PacketOutcome* outcome);
// `dropped` (optional) receives the count of queued bytes emptied.
DeviceStatus UnitFlushDevice(uint32_t call, UsbHandle handle, uint8_t flushSend,
                             uint8_t flushReceive, uint32_t* dropped);
DeviceStatus UnitCheckRxQueue(uint32_t call, UsbHandle handle, uint32_t* bytesWaiting,
                              uint32_t* queueStatus, uint64_t nowUs);

// The unit's state, for dumps and checks.
const uint8_t* UnitFlash();          // kUnitFlashBytes
const uint32_t* UnitPageWrites();    // kUnitPages counts, block * 32 + page
uint32_t UnitQueuedBytes();          // readable or not
uint32_t UnitReadableBytes(uint64_t nowUs);
bool UnitIsOpen();
