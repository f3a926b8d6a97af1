// How long the unit took to answer each exchange, against the program's
// reply wait.
#pragma once

#include <cstdint>
#include <vector>

#include "device/unit_connection.h"
#include "tools/support/report/recording_exchanges.h"

// The program's reply wait; a reply after half of it is late.
constexpr uint64_t kReplyLimitUs = uint64_t{kReplyWaitMs} * 1000;
constexpr uint64_t kLateReplyUs = kReplyLimitUs / 2;

// The exchange's reply time; false when it had no reply.
bool ReplyTime(const Exchange& exchange, uint64_t* us);

struct ReplyTimes {
  uint32_t late;             // replies after kLateReplyUs
  uint32_t slowestExchange;  // 0: no reply at all
  uint64_t slowestUs;
};
ReplyTimes CountReplyTimes(const Recording& recording);

// The slowest answered exchanges, slowest first, at most `count`.
std::vector<uint32_t> SlowestExchanges(const Recording& recording, uint32_t count);
