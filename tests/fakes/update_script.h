// What an update says to the unit and the user, written down independently of
// the update's own code, for tests that build expected conversations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fakes/conversation.h"
#include "update/firmware_image.h"

namespace fake {

// Visible words padded with spaces to the full length drawn.
inline std::wstring Padded(const std::wstring& words, size_t length) {
  std::wstring text = words;
  text.resize(length, L' ');
  return text;
}

// The progress row after block b: b / 248 * 100 to the nearest tenth, worked
// out in integers (no value lies near a halfway point), then the fixed text.
inline std::wstring ProgressText(int block) {
  int tenths = (block * 2000 + 248) / 496;
  return L"Flash write:  " + std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10) +
         L" %" + std::wstring(33, L' ');
}

inline std::vector<uint8_t> SetBlockIndexPacket(int block) {
  return {0x10, 0x05, 0x50, 0x01, static_cast<uint8_t>(block)};
}

// WritePage with page p of block b of the embedded image.
inline std::vector<uint8_t> PagePacket(int block, int page) {
  std::vector<uint8_t> packet(21);
  const uint8_t header[5] = {0x10, 0x15, 0x50, 0x41, 0x10};
  std::copy(header, header + 5, packet.begin());
  std::copy_n(FirmwareImage + block * 512 + page * 16, 16, packet.begin() + 5);
  return packet;
}

inline const std::wstring kCritical = L"Critical Error!!! ";

// The unit's and the user's view of block b written in full, accepted:
// the 50 ms pause, the block index, its 32 pages and the progress row.
inline Script& WriteBlock(Script& s, int block) {
  s.Wait(50).Send(SetBlockIndexPacket(block));
  for (int page = 0; page < 32; ++page) s.Send(PagePacket(block, page));
  return s.Row(ProgressText(block));
}

// The flash write from its first wait through block `end` - 1.
inline Script& WriteBlocks(Script& s, int end) {
  s.Wait(10);
  for (int block = 0; block < end; ++block) WriteBlock(s, block);
  return s;
}

}  // namespace fake
