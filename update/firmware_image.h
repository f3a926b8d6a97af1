// The configuration image that an update writes into the unit's flash,
// compiled into the program. Its bytes come from the file named at configure
// time (update/firmware_image/); the build turns it into this array.
#pragma once

#include <cstdint>

constexpr uint32_t kImageBlocks = 248;  // block numbers fit one unsigned byte
constexpr uint32_t kPagesPerBlock = 32;
constexpr uint32_t kPageBytes = 16;  // the data bytes of one WritePage
constexpr uint32_t kBlockBytes = kPagesPerBlock * kPageBytes;
constexpr uint32_t kImageBytes = kImageBlocks * kBlockBytes;

// Block-major, no header or checksum: page p of block b is the 16 bytes at
// b * kBlockBytes + p * kPageBytes. Opaque; sent byte for byte.
extern const uint8_t FirmwareImage[kImageBytes];
