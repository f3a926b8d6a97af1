// The five commands the unit understands and how its replies are judged.
#pragma once

#include <cstdint>

constexpr uint8_t kReplyAccepted = 1;
// The unit is given this pause before ExitIspMode, on the way out of a
// finished update and of an aborted one alike, and between it and ResetUnit.
constexpr uint32_t kCommandDelayMs = 100;
// Packets beginning with 0x10 are answered with two bytes, byte 1 the status.
constexpr uint32_t kCommandReplyBytes = 2;
constexpr uint32_t kResetReplyBytes = 1;

constexpr uint8_t kBeginUpdate[5] = {0x10, 0x05, 0xC8, 0x0F, 0x40};
constexpr uint8_t kExitIspMode[5] = {0x10, 0x05, 0x50, 0x02, 0x00};
constexpr uint8_t kResetUnit[3] = {0x11, 0x01, 0xDC};

constexpr uint32_t kSetBlockIndexBytes = 5;
// SetBlockIndex: these four bytes, then the block.
constexpr uint8_t kSetBlockIndexHead[4] = {0x10, 0x05, 0x50, 0x01};
constexpr uint32_t kBlockIndexByte = 4;
constexpr uint32_t kWritePageHeaderBytes = 5;
constexpr uint32_t kWritePageBytes = 21;
// The header of every WritePage packet; the 16 page bytes follow it.
constexpr uint8_t kWritePageHeader[kWritePageHeaderBytes] = {0x10, 0x15, 0x50, 0x41, 0x10};

// Fills the five bytes of SetBlockIndex for the given block.
void BuildSetBlockIndex(uint8_t (&packet)[kSetBlockIndexBytes], uint8_t blockIndex);

// Sends a 0x10 packet with a two-byte reply; true exactly when the unit
// answered in full and status byte 1 is kReplyAccepted. Shows nothing.
bool SendCommand(const uint8_t* packet, uint32_t length);

// Sends ResetUnit; true when the exchange succeeded, whatever the reply byte.
bool SendResetUnit();
