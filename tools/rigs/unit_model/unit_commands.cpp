#include "tools/rigs/unit_model/unit_commands.h"

#include <cstdio>
#include <cstring>

namespace {

struct KnownPacket {
  UnitCommand command;
  uint8_t head[5];
  uint32_t headBytes;
  uint32_t length;  // the whole packet
};

// Indexed by UnitCommand; Other has no entry.
constexpr KnownPacket kKnownPackets[] = {
    {UnitCommand::BeginUpdate, {0x10, 0x05, 0xC8, 0x0F, 0x40}, 5, 5},
    {UnitCommand::SetBlockIndex, {0x10, 0x05, 0x50, 0x01}, 4, 5},
    {UnitCommand::WritePage, {0x10, 0x15, 0x50, 0x41, 0x10}, 5, 21},
    {UnitCommand::ExitIspMode, {0x10, 0x05, 0x50, 0x02, 0x00}, 5, 5},
    {UnitCommand::ResetUnit, {0x11, 0x01, 0xDC}, 3, 3},
};
static_assert(sizeof kKnownPackets / sizeof kKnownPackets[0] == kUnitCommandCount - 1,
              "every command but Other has its bytes");

constexpr const char* kCommandNames[kUnitCommandCount] = {
    "BeginUpdate", "SetBlockIndex", "WritePage", "ExitIspMode", "ResetUnit", "Other"};

}  // namespace

const char* CommandName(UnitCommand command) {
  return kCommandNames[static_cast<int>(command)];
}

PacketShape ShapeOf(UnitCommand command) {
  for (const KnownPacket& known : kKnownPackets) {
    if (known.command == command) return PacketShape{known.head, known.headBytes, known.length};
  }
  return PacketShape{nullptr, 0, 0};
}

UnitCommand RecognisePacket(const uint8_t* packet, uint32_t length) {
  for (const KnownPacket& known : kKnownPackets) {
    if (length == known.length && std::memcmp(packet, known.head, known.headBytes) == 0) {
      return known.command;
    }
  }
  return UnitCommand::Other;
}

const char* DescribeCommand(const CommandId& id, char* text, uint32_t textBytes) {
  switch (id.command) {
    case UnitCommand::BeginUpdate:
      std::snprintf(text, textBytes, "begin");
      break;
    case UnitCommand::SetBlockIndex:
      std::snprintf(text, textBytes, "block:%d", id.block);
      break;
    case UnitCommand::WritePage:
      if (id.block == kAnyNumber) {
        std::snprintf(text, textBytes, "page:none:%d", id.page);
      } else {
        std::snprintf(text, textBytes, "page:%d:%d", id.block, id.page);
      }
      break;
    case UnitCommand::ExitIspMode:
      std::snprintf(text, textBytes, "exit:%d", id.ordinal);
      break;
    case UnitCommand::ResetUnit:
      std::snprintf(text, textBytes, "reset:%d", id.ordinal);
      break;
    case UnitCommand::Other:
      std::snprintf(text, textBytes, "other");
      break;
  }
  return text;
}
