// What an update says to the unit and the user, as an expected conversation
// for the fake world: the update's exchanges (update_facts.h) with the rows,
// boxes and waits between them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/fakes/conversation.h"
#include "tests/fakes/update_facts.h"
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
  return facts::Packet(UnitCommand::SetBlockIndex, block);
}

// WritePage with page p of block b of the embedded image.
inline std::vector<uint8_t> PagePacket(int block, int page) {
  return facts::Packet(UnitCommand::WritePage, block, page);
}

// Which exchanges of the update the unit does not accept.
using Refused = std::function<bool(const facts::Exchange&)>;
inline bool NoneRefused(const facts::Exchange&) { return false; }

// The preparation and the rows of the open unit, up to the first exchange.
inline Script& Opening(Script& s) {
  s.Row(Padded(L"preparing...", 38)).Wait(facts::kPrepareDelayMs).Open();
  s.Row(Padded(L"Updating Firmware", 38));
  return s.Row(Padded(L"Do NOT turn power OFF", 38), StatusRowBottom);
}

// What comes between the previous exchange and this one.
inline Script& GapBefore(Script& s, const facts::Exchange& next) {
  if (next.gapBefore == facts::Gap::Success) {
    s.Row(Padded(L"FLASH update ok", 26));
    s.Row(Padded(L"You must power cycle your unit", 42), StatusRowBottom);
    s.Box(L"FLASH update ok ", L" ", MB_ICONINFORMATION);
  }
  for (uint32_t ms : facts::GapWaitsMs(next.gapBefore)) s.Wait(ms);
  return s;
}

// Exchanges `first` to `last` of the update (write numbers, both included),
// each with what comes before it and, when refused, its box; a block's
// progress row follows its last page. False when a refusal ended the update:
// nothing follows that exchange's box.
inline bool Exchanges(Script& s, uint32_t first, uint32_t last, const Refused& refused = NoneRefused) {
  for (const facts::Exchange& e : facts::UpdateExchanges()) {
    if (e.number < first || e.number > last) continue;
    GapBefore(s, e).Send(facts::PacketOf(e));
    if (refused(e)) {
      const facts::Refusal* r = facts::RefusalOf(e.command);
      if (r == nullptr) {
        ADD_FAILURE() << "no refusal stated for " << CommandName(e.command);
        return false;
      }
      s.Box(facts::RefusalText(e), r->caption, r->icon);
      if (r->fatal) return false;
    }
    if (e.command == UnitCommand::WritePage && e.page + 1 == static_cast<int>(kPagesPerBlock))
      s.Row(ProgressText(e.block));
  }
  return true;
}

// The flash write alone: from its first wait through the last block's
// progress row, or to the box of the refusal that ended it (false).
inline bool FlashWrite(Script& s, const Refused& refused = NoneRefused) {
  const int lastBlock = static_cast<int>(kImageBlocks) - 1;
  const int lastPage = static_cast<int>(kPagesPerBlock) - 1;
  return Exchanges(s, facts::ExchangeNumber(UnitCommand::SetBlockIndex, 0),
                   facts::ExchangeNumber(UnitCommand::WritePage, lastBlock, lastPage), refused);
}

// The whole update as the unit and the user see it, to its end or to the
// box of the refusal that ended it (false); the close and what follows are
// the caller's.
inline bool WholeUpdate(Script& s, const Refused& refused = NoneRefused) {
  return Exchanges(Opening(s), 1, facts::UpdateExchangeCount(), refused);
}

}  // namespace fake
