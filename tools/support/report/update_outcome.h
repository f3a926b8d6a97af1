// What a recorded update came to, as the unit saw it.
#pragma once

#include <cstdint>
#include <string>

#include "tools/support/report/recording_exchanges.h"
#include "tools/support/report/reply_times.h"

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

struct Verdict {
  Outcome outcome;
  uint32_t exchange;  // the refused or unanswered one; UnitGone: the last answered
  int32_t block;      // of that exchange's page, or kNoNumber
  int32_t page;
  std::string text;   // one line
};

Verdict JudgeOutcome(const Recording& recording, const ReplyTimes& replies);
