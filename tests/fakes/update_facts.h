// The update as the tests expect it, stated once for every test, fake, bench
// and fuzz target: which commands go out and in what order, the bytes of each
// as the unit model recognises them, what the program does between two
// exchanges, and what it shows when the unit refuses one. Built on the unit
// model's own statement of the commands, not on the program's command set,
// so that a wrong byte in the program shows against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/rigs/unit_model/unit_commands.h"

namespace facts {

// The program's fixed waits, under its own names but stated here again, so
// that a wait changed in the program shows against them.
constexpr uint32_t kPrepareDelayMs = 10000;  // from the menu command to the device scan
constexpr uint32_t kWriteStartDelayMs = 10;  // before the first block
constexpr uint32_t kBlockDelayMs = 50;       // before every block
constexpr uint32_t kCommandDelayMs = 100;    // before ExitIspMode and ResetUnit
constexpr uint32_t kReplyWaitMs = 2000;      // how long a reply is waited for

// What the program does between the reply to one exchange and the next
// write, beyond the exchange itself.
enum class Gap {
  None,        // the next write follows at once
  WriteStart,  // the 10 ms and the 50 ms waits: the first block
  NextBlock,   // the progress row of the block written, then the 50 ms wait
  Success,     // the success rows and box, then the 100 ms wait
  Command,     // the 100 ms wait
};
// The waits of a gap, in the order they are made.
std::vector<uint32_t> GapWaitsMs(Gap gap);

// One exchange of a complete update against a unit that accepts everything.
struct Exchange {
  UnitCommand command;
  int ordinal;     // of its kind within the update, from 1
  int block;       // SetBlockIndex: its block; WritePage: the block it lands in; else -1
  int page;        // WritePage: its page within the block; else -1
  Gap gapBefore;   // between the previous exchange (or the opening) and this one
  uint32_t number; // which write carries it, from 1
};

// The whole update, in order.
const std::vector<Exchange>& UpdateExchanges();
inline uint32_t UpdateExchangeCount() {
  return static_cast<uint32_t>(UpdateExchanges().size());
}
// How many exchanges of the update carry this command.
uint32_t CountOf(UnitCommand command);
// The exchange that carries page P of block B, block B's index, or the K-th
// command of a kind without a block; nullptr when the update has none.
const Exchange* FindExchange(UnitCommand command, int block, int page, int ordinal = 1);
// Its write number; a missing exchange fails the calling test at once.
uint32_t ExchangeNumber(UnitCommand command, int block = -1, int page = -1, int ordinal = 1);

// The packet, as the unit recognises it; WritePage carries its page of the
// embedded image.
std::vector<uint8_t> Packet(UnitCommand command, int block = -1, int page = -1);
inline std::vector<uint8_t> PacketOf(const Exchange& exchange) {
  return Packet(exchange.command, exchange.block, exchange.page);
}

// The caption of the boxes of a refusal the update treats as critical, its
// trailing space included.
inline const std::wstring kCriticalCaption = L"Critical Error!!! ";

// What the program does when the unit does not accept a command: the box it
// shows, and whether the update ends there. WritePage's box names its page
// ("ERROR writing flash page P of block B !"; RefusalText fills it in).
struct Refusal {
  UnitCommand command;
  std::wstring box;  // the text up to the page it names, for WritePage
  std::wstring caption;
  unsigned long icon;
  bool fatal;         // the update aborts
  bool statusJudged;  // false: only a failed exchange counts, the reply is not read for a status
};
// The row for the command, or nullptr when none is stated: a command the
// update sends without a row here is a gap in the tests, and fails them.
const Refusal* RefusalOf(UnitCommand command);
// The box text shown when this exchange is refused.
std::wstring RefusalText(const Exchange& exchange);
// Every command of the unit's statement but Other that has no refusal row.
std::vector<UnitCommand> CommandsWithoutRefusal();

}  // namespace facts
