// What a recorded update came to, as the unit saw it, and the first thing
// in it that was not normal: the report's opening lines.
#pragma once

#include <cstdint>
#include <string>

#include "tools/support/report/block_waits.h"
#include "tools/support/report/first_abnormal.h"
#include "tools/support/report/flash_pages.h"
#include "tools/support/report/recording_exchanges.h"
#include "tools/support/report/reply_times.h"
#include "tools/support/report/update_outcome.h"

struct Summary {
  Outcome outcome;
  uint32_t exchange;  // the refused or unanswered one; UnitGone: the last answered
  int32_t block;      // of that exchange's page, or kNoNumber
  int32_t page;
  uint32_t lateReplies;  // replies after kLateReplyUs
  uint32_t slowestExchange;  // 0: no reply at all
  uint64_t slowestUs;
  std::string outcomeText;   // one line
  std::string firstAbnormal; // one line; says so when everything was normal
};

Summary Summarise(const Recording& recording);
