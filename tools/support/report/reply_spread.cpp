#include "tools/support/report/reply_spread.h"

#include <algorithm>

#include "tools/support/report/reply_times.h"

namespace {

uint64_t Percentile(const std::vector<uint64_t>& sorted, uint32_t percent) {
  // ceil(n * p / 100), from 1.
  const size_t rank = (sorted.size() * percent + 99) / 100;
  return sorted[rank == 0 ? 0 : rank - 1];
}

}  // namespace

std::vector<uint64_t> SortedReplyTimes(const Recording& r) {
  std::vector<uint64_t> times;
  for (const Exchange& e : r.exchanges) {
    uint64_t us = 0;
    if (ReplyTime(e, &us)) times.push_back(us);
  }
  std::sort(times.begin(), times.end());
  return times;
}

ReplySpread SpreadOf(const std::vector<uint64_t>& sorted) {
  ReplySpread s = {};
  if (sorted.empty()) return s;
  s.replies = static_cast<uint32_t>(sorted.size());
  s.medianUs = Percentile(sorted, 50);
  s.p90Us = Percentile(sorted, 90);
  s.p99Us = Percentile(sorted, 99);
  s.maxUs = sorted.back();
  return s;
}
