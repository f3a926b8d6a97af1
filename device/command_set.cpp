#include "device/command_set.h"

#include "device/unit_connection.h"

void BuildSetBlockIndex(uint8_t (&packet)[kSetBlockIndexBytes], uint8_t blockIndex) {
  static_assert(sizeof kSetBlockIndexHead == kBlockIndexByte &&
                    kBlockIndexByte + 1 == kSetBlockIndexBytes,
                "the head, then the block");
  for (uint32_t i = 0; i < kBlockIndexByte; ++i) packet[i] = kSetBlockIndexHead[i];
  packet[kBlockIndexByte] = blockIndex;
}

bool SendCommand(const uint8_t* packet, uint32_t length) {
  // A short reply still makes the exchange succeed; its missing status byte
  // must not be taken from an earlier reply, so it counts as a rejection.
  // A read that reports more than asked is judged by its status byte.
  uint8_t reply[kCommandReplyBytes] = {};
  uint32_t bytesRead = 0;
  if (!ExchangeCommand(packet, length, reply, kCommandReplyBytes, &bytesRead)) return false;
  return bytesRead >= kCommandReplyBytes && reply[1] == kReplyAccepted;
}

bool SendResetUnit() {
  uint8_t reply[kResetReplyBytes] = {};
  return ExchangeCommand(kResetUnit, sizeof kResetUnit, reply, kResetReplyBytes);
}
