#include "tools/support/report/attempt_stops.h"

#include "tools/support/report/report_text.h"

std::string StopPage(const Attempt& a) {
  const Summary& s = a.summary;
  if (!AttemptFailed(a) || s.block == kNoNumber || s.page == kNoNumber) return "";
  return Printf("page %d of block %d", s.page, s.block);
}

std::string StopsVerdict(const std::vector<Attempt>& attempts) {
  if (attempts.size() < 2) return "";
  bool same = true;
  std::string places;
  for (size_t i = 0; i < attempts.size(); ++i) {
    const std::string page = StopPage(attempts[i]);
    if (page.empty()) return "";
    if (page != StopPage(attempts[0])) same = false;
    places += (i == 0 ? "" : ", ") + AttemptLetter(i) + " at " + page;
  }
  if (same) {
    return "Every attempt stopped at " + StopPage(attempts[0]) +
           ": a fault that stays on one page points at the unit (its flash there), not at "
           "the link.";
  }
  return "The attempts stopped at different places (" + places +
         "): a fault that moves points at the link (the cable, a hub, the USB port, a busy "
         "machine), not at the unit.";
}
