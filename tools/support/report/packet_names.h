// The packets of an update as the report names them, from the program's own
// command set (device/command_set.h) and its flash layout
// (update/firmware_image.h): the report reads a customer's recording, so it
// judges it by what the program sends, and includes no test rig.
#pragma once

#include <cstdint>

#include "device/command_set.h"
#include "update/firmware_image.h"

enum class PacketKind { BeginUpdate, SetBlockIndex, WritePage, ExitIspMode, ResetUnit, Other };
constexpr int kPacketKinds = static_cast<int>(PacketKind::Other) + 1;

// "BeginUpdate", "SetBlockIndex", ... "Other".
const char* PacketName(PacketKind kind);

// Which packet these are, by their exact bytes and length; Other for any
// the program does not send.
PacketKind PacketKindOf(const uint8_t* bytes, uint32_t length);

// The flash the pages land in: blocks of pages, block * 32 + page.
constexpr uint32_t kFlashBlocks = kImageBlocks;
constexpr uint32_t kFlashPagesPerBlock = kPagesPerBlock;
constexpr uint32_t kFlashPages = kFlashBlocks * kFlashPagesPerBlock;

constexpr int32_t kNoNumber = -1;

// One written packet as the report names it.
struct PacketId {
  PacketKind command;
  int32_t ordinal;       // 1 for the first of its kind the unit took since its reset, 2 ...
  int32_t block;         // SetBlockIndex: its block; WritePage: the selected block or kNoNumber
  int32_t page;          // WritePage: the page it lands on within the block
  uint32_t writeNumber;  // which WriteDevice call carried it, from 1
};
