#include "tools/support/report/packet_names.h"

#include <cstring>

namespace {

struct KnownPacket {
  PacketKind kind;
  const uint8_t* head;
  uint32_t headBytes;
  uint32_t length;  // the whole packet
};

// The page's bytes follow WritePage's header; the block SetBlockIndex's head.
const KnownPacket kKnownPackets[] = {
    {PacketKind::BeginUpdate, kBeginUpdate, sizeof kBeginUpdate, sizeof kBeginUpdate},
    {PacketKind::SetBlockIndex, kSetBlockIndexHead, sizeof kSetBlockIndexHead,
     kSetBlockIndexBytes},
    {PacketKind::WritePage, kWritePageHeader, kWritePageHeaderBytes, kWritePageBytes},
    {PacketKind::ExitIspMode, kExitIspMode, sizeof kExitIspMode, sizeof kExitIspMode},
    {PacketKind::ResetUnit, kResetUnit, sizeof kResetUnit, sizeof kResetUnit},
};
static_assert(sizeof kKnownPackets / sizeof kKnownPackets[0] == kPacketKinds - 1,
              "every packet but Other has its bytes");
static_assert(kWritePageHeaderBytes + kPageBytes == kWritePageBytes,
              "a page's bytes follow WritePage's header");

const char* const kPacketNames[kPacketKinds] = {
    "BeginUpdate", "SetBlockIndex", "WritePage", "ExitIspMode", "ResetUnit", "Other"};

}  // namespace

const char* PacketName(PacketKind kind) {
  const int index = static_cast<int>(kind);
  return index >= 0 && index < kPacketKinds ? kPacketNames[index] : "Other";
}

PacketKind PacketKindOf(const uint8_t* bytes, uint32_t length) {
  for (const KnownPacket& known : kKnownPackets) {
    if (length == known.length && std::memcmp(bytes, known.head, known.headBytes) == 0) {
      return known.kind;
    }
  }
  return PacketKind::Other;
}
