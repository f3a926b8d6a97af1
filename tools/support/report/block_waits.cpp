#include "tools/support/report/block_waits.h"

#include <algorithm>

uint64_t UsualBlockWaitUs(const Recording& r) {
  std::vector<uint64_t> waits;
  for (size_t i = 1; i < r.exchanges.size(); ++i) {
    const Exchange& e = r.exchanges[i];
    // Block 0's wait has the start's added to it.
    if (e.id.command != PacketKind::SetBlockIndex || e.id.block == 0) continue;
    const uint64_t before = r.exchanges[i - 1].endUs;
    waits.push_back(e.writeUs > before ? e.writeUs - before : 0);
  }
  const uint64_t programs = uint64_t{kBlockDelayMs} * 1000;
  if (waits.empty()) return programs;
  std::nth_element(waits.begin(), waits.begin() + waits.size() / 2, waits.end());
  return std::max(waits[waits.size() / 2], programs);
}

std::vector<Silence> ListedSilences(const Recording& r) {
  const uint64_t usual = UsualBlockWaitUs(r);
  std::vector<Silence> listed;
  for (const Silence& s : r.silences) {
    if (s.toUs - s.fromUs > usual + usual / 10) listed.push_back(s);
  }
  return listed;
}
