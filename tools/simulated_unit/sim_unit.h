// The simulated unit: a flash of 248 blocks of 512 bytes written page by
// page through SetBlockIndex and WritePage, and the queue of reply bytes
// that become readable some time after their command.
#pragma once

#include <cstdint>

#include "tools/simulated_unit/sim_scenario.h"

constexpr uint32_t kFlashBlocks = 248;
constexpr uint32_t kBlockBytes = 512;
constexpr uint32_t kPageBytes = 16;
constexpr uint32_t kFlashBytes = kFlashBlocks * kBlockBytes;

// What the unit did with one packet, for the trace.
struct CommandOutcome {
  CommandId command;
  uint8_t reply[kMaxReplyBytes];
  uint32_t replyBytes;  // 0: no reply at all
  uint64_t readyUs;     // when the reply becomes readable
  const char* note;     // nullptr, or why the unit ignored the packet
};

// Erases the flash and forgets the selected block.
void ResetUnitState();

// Takes one packet written at `timeUs` as the `writeNumber`-th WriteDevice
// call: carries it out unless its reply rejects it, and queues the reply.
CommandOutcome HandlePacket(const uint8_t* packet, uint32_t length, uint32_t writeNumber,
                            uint64_t timeUs);

// The count of queued bytes readable at `timeUs`: replies leave in the order
// they were queued, so a late reply holds back the ones behind it.
uint32_t ReadableBytes(uint64_t timeUs);
// Moves at most `wanted` readable bytes into `buffer`; returns the count.
uint32_t TakeReadableBytes(uint64_t timeUs, uint8_t* buffer, uint32_t wanted);
// Empties the reply queue; returns the count of bytes dropped.
uint32_t FlushReplies();
// All queued bytes, readable or not.
uint32_t QueuedBytes();

// Writes the flash to the file named by GW_SIM_FLASH; false if that fails.
bool DumpFlash();

// "begin", "block:5", "page:5:31", "exit:2", "reset:1" or "other".
const char* DescribeCommand(const CommandId& command, char* text, uint32_t textBytes);
