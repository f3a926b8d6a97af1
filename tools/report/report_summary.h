// What a recorded update came to, as the unit saw it, and the first thing
// in it that was not normal: the report's opening lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/unit_connection.h"
#include "tools/report/recording_exchanges.h"

// The program's reply wait; a reply after half of it is late.
constexpr uint64_t kReplyLimitUs = uint64_t{kReplyWaitMs} * 1000;
constexpr uint64_t kLateReplyUs = kReplyLimitUs / 2;

enum class Outcome {
  Complete,        // every page accepted, ExitIspMode accepted, ResetUnit sent
  RepliesLate,     // complete, with replies after kLateReplyUs
  PageRefused,     // a WritePage answered with a status other than accepted
  CommandRefused,  // another command answered so
  UnitGone,        // from one call on, every call failed
  NoReply,         // a command went unanswered within the reply wait
  NoUnit,          // no device was opened
  Incomplete,      // the recording stops with none of the above
};

struct Summary {
  Outcome outcome;
  uint32_t exchange;  // the refused or unanswered one; UnitGone: the last answered
  int32_t block;      // of that exchange's page, or kAnyNumber
  int32_t page;
  uint32_t lateReplies;  // replies after kLateReplyUs
  uint32_t slowestExchange;  // 0: no reply at all
  uint64_t slowestUs;
  std::string outcomeText;   // one line
  std::string firstAbnormal; // one line; says so when everything was normal
};

Summary Summarise(const Recording& recording);

// The exchange's reply time; false when it had no reply.
bool ReplyTime(const Exchange& exchange, uint64_t* us);

// The usual wait before a block: the median of the recording's, never less
// than the program's own.
uint64_t UsualBlockWaitUs(const Recording& recording);
// The silences more than a tenth longer than that, to be looked at.
std::vector<Silence> ListedSilences(const Recording& recording);

// The pages in flash order, block * 32 + page.
enum class PageState { NotReached, Accepted, Refused, Unanswered };
std::vector<PageState> FlashPages(const Recording& recording);

// The slowest answered exchanges, slowest first, at most `count`.
std::vector<uint32_t> SlowestExchanges(const Recording& recording, uint32_t count);
