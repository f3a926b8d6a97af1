// The five commands as the unit reads them off the wire, and how they are
// named in scenarios, traces and test reports. The unit's side of the
// protocol is written here on its own, not taken from the program's command
// set, so that a wrong byte in the program shows as a packet the unit does
// not know.
#pragma once

#include <cstdint>

enum class UnitCommand { BeginUpdate, SetBlockIndex, WritePage, ExitIspMode, ResetUnit, Other };
constexpr int kUnitCommandCount = static_cast<int>(UnitCommand::Other) + 1;

// "BeginUpdate", "SetBlockIndex", ... "Other".
const char* CommandName(UnitCommand command);

// Which command a packet is, by its exact bytes and length.
UnitCommand RecognisePacket(const uint8_t* packet, uint32_t length);

// A command's packet as the unit recognises it: the bytes it begins with and
// its whole length; what follows the head is the block (SetBlockIndex) or the
// page (WritePage). Other has none.
struct PacketShape {
  const uint8_t* head;
  uint32_t headBytes;
  uint32_t length;
};
PacketShape ShapeOf(UnitCommand command);

// Packets beginning with this byte are answered with two bytes, byte 1 the status.
constexpr uint8_t kStatusReplyLead = 0x10;
constexpr uint8_t kStatusAccepted = 0x01;
constexpr uint8_t kStatusRejected = 0x00;
// Where WritePage carries its 16 page bytes, and SetBlockIndex its block.
constexpr uint32_t kPageDataOffset = 5;
constexpr uint32_t kBlockIndexOffset = 4;

// The flash the commands address: blocks of pages.
constexpr uint32_t kUnitBlocks = 248;
constexpr uint32_t kUnitPagesPerBlock = 32;
constexpr uint32_t kUnitPageBytes = 16;

constexpr int32_t kAnyNumber = -1;

// One written packet as the unit names it.
struct CommandId {
  UnitCommand command;
  int32_t ordinal;       // 1 for the first of its kind since the unit was reset, 2 ...
  int32_t block;         // SetBlockIndex: its block; WritePage: the selected block or kAnyNumber
  int32_t page;          // WritePage: the page it lands on within the block
  uint32_t writeNumber;  // which WriteDevice call carried it, from 1
};

// The trace's name: "begin", "block:5", "page:5:31" ("page:none:P" before
// any block), "exit:2", "reset:1" or "other". Returns `text`.
const char* DescribeCommand(const CommandId& id, char* text, uint32_t textBytes);
