// How an attempt's reply times spread: the few figures that tell two
// attempts' units and links apart at a glance.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/support/report/recording_exchanges.h"

struct ReplySpread {
  uint32_t replies;  // exchanges answered; 0: the rest is 0
  uint64_t medianUs;
  uint64_t p90Us;
  uint64_t p99Us;
  uint64_t maxUs;
};

// Every answered exchange's reply time, fastest first.
std::vector<uint64_t> SortedReplyTimes(const Recording& recording);

// Percentiles by nearest rank: the smallest time that at least that share
// of the replies do not exceed.
ReplySpread SpreadOf(const std::vector<uint64_t>& sortedUs);
