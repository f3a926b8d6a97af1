#include "tools/support/report/reply_times.h"

#include <algorithm>

bool ReplyTime(const Exchange& e, uint64_t* us) {
  if (!e.replied) return false;
  *us = e.replyUs >= e.writeUs ? e.replyUs - e.writeUs : 0;
  return true;
}

ReplyTimes CountReplyTimes(const Recording& r) {
  ReplyTimes times = {};
  for (const Exchange& e : r.exchanges) {
    uint64_t us = 0;
    if (!ReplyTime(e, &us)) continue;
    if (us > kLateReplyUs) ++times.late;
    if (times.slowestExchange == 0 || us > times.slowestUs) {
      times.slowestUs = us;
      times.slowestExchange = e.id.writeNumber;
    }
  }
  return times;
}

std::vector<uint32_t> SlowestExchanges(const Recording& r, uint32_t count) {
  std::vector<uint32_t> numbers;
  for (const Exchange& e : r.exchanges) {
    if (e.replied) numbers.push_back(e.id.writeNumber);
  }
  auto time = [&](uint32_t number) {
    uint64_t us = 0;
    ReplyTime(r.exchanges[number - 1], &us);
    return us;
  };
  std::stable_sort(numbers.begin(), numbers.end(),
                   [&](uint32_t a, uint32_t b) { return time(a) > time(b); });
  if (numbers.size() > count) numbers.resize(count);
  return numbers;
}
