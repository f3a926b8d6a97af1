#include "tools/report/report_summary.h"

#include <algorithm>
#include <cstdio>

#include "tools/report/report_text.h"
#include "tools/unit_model/unit_model.h"

namespace {

bool Accepted(const Exchange& e) {
  return e.writeStatus == 0 && e.read && e.readStatus == 0 && e.got >= 2 &&
         e.reply[1] == kStatusAccepted;
}

// Sent, not failed, and never answered.
bool Unanswered(const Exchange& e) { return !e.failed && !e.replied; }

std::string Named(const Exchange& e) {
  return Printf("exchange %u (%s)", e.id.writeNumber, ExchangeName(e).c_str());
}

// The earliest line of something not normal, and what it was.
struct Finding {
  uint32_t line = 0;
  std::string text;
  void Offer(uint32_t at, const std::string& what) {
    if (line == 0 || at < line) {
      line = at;
      text = what;
    }
  }
};

}  // namespace

bool ReplyTime(const Exchange& e, uint64_t* us) {
  if (!e.replied) return false;
  *us = e.replyUs >= e.writeUs ? e.replyUs - e.writeUs : 0;
  return true;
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

uint64_t UsualBlockWaitUs(const Recording& r) {
  std::vector<uint64_t> waits;
  for (size_t i = 1; i < r.exchanges.size(); ++i) {
    const Exchange& e = r.exchanges[i];
    // Block 0's wait has the start's added to it.
    if (e.id.command != UnitCommand::SetBlockIndex || e.id.block == 0) continue;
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

std::vector<PageState> FlashPages(const Recording& r) {
  std::vector<PageState> pages(kUnitPages, PageState::NotReached);
  for (const Exchange& e : r.exchanges) {
    if (e.id.command != UnitCommand::WritePage || e.id.block == kAnyNumber ||
        e.id.block >= static_cast<int32_t>(kUnitBlocks) ||
        e.id.page >= static_cast<int32_t>(kUnitPagesPerBlock)) {
      continue;
    }
    PageState& page = pages[static_cast<uint32_t>(e.id.block) * kUnitPagesPerBlock +
                            static_cast<uint32_t>(e.id.page)];
    page = Accepted(e) ? PageState::Accepted
                       : ReplyRefuses(e) ? PageState::Refused : PageState::Unanswered;
  }
  return pages;
}

Summary Summarise(const Recording& r) {
  Summary s = {};
  s.outcome = Outcome::Incomplete;
  s.block = kAnyNumber;
  s.page = kAnyNumber;

  uint32_t lastAnswered = 0;
  for (const Exchange& e : r.exchanges) {
    if (e.replied && e.readStatus == 0) lastAnswered = e.id.writeNumber;
  }

  uint64_t slowest = 0;
  for (const Exchange& e : r.exchanges) {
    uint64_t us = 0;
    if (!ReplyTime(e, &us)) continue;
    if (us > kLateReplyUs) ++s.lateReplies;
    if (s.slowestExchange == 0 || us > slowest) {
      slowest = us;
      s.slowestExchange = e.id.writeNumber;
    }
  }
  s.slowestUs = slowest;

  Finding first;
  if (r.vendorMissing) first.Offer(1, "the vendor's library was not used: " + r.vendorNote);
  if (r.counted && r.countStatus == 0 && r.deviceCount == 0) {
    first.Offer(1, "no device attached (CountDevices answered 0)");
  }
  for (const FailedCall& f : r.failures) {
    std::string where = f.exchange ? " in " + Named(r.exchanges[f.exchange - 1]) : "";
    first.Offer(f.line, Printf("line %u: %s failed with status %x", f.line, OperationName(f.op),
                               f.status) + where);
  }
  for (const Exchange& e : r.exchanges) {
    uint64_t us = 0;
    if (e.id.command == UnitCommand::Other) {
      first.Offer(e.line, Named(e) + ": a packet the unit does not know");
    }
    if (ReplyRefuses(e)) {
      first.Offer(e.line, Named(e) + Printf(" refused: the unit answered %02x %02x", e.reply[0],
                                            e.reply[1]));
    }
    if (e.read && e.readStatus == 0 && e.got < e.want) {
      first.Offer(e.line, Named(e) + Printf(": short reply, %u of %u bytes", e.got, e.want));
    }
    if (ReplyTime(e, &us) && us > kLateReplyUs) {
      first.Offer(e.line, Named(e) + ": reply after " + FormatMs(us) + " (the limit is " +
                              FormatMs(kReplyLimitUs) + ")");
    }
    if (Unanswered(e)) {
      const uint64_t polled = e.lastPollUs > e.writeUs ? e.lastPollUs - e.writeUs : 0;
      first.Offer(e.line, Named(e) + ": no reply (polled for " + FormatMs(polled) + ")");
    }
  }
  s.firstAbnormal = first.line != 0
                        ? first.text
                        : "nothing: every call succeeded and every reply came within " +
                              FormatMs(slowest) + " of its command";

  if (!r.opened) {
    s.outcome = Outcome::NoUnit;
    s.outcomeText = r.vendorMissing ? "no unit opened: the vendor's library was not loaded"
                    : !r.counted    ? "no unit opened: the device count was never asked for"
                    : r.countStatus != 0
                        ? Printf("no unit opened: counting devices failed (status %x)",
                                 r.countStatus)
                        : Printf("no unit opened (%u device%s attached)", r.deviceCount,
                                 r.deviceCount == 1 ? "" : "s");
    return s;
  }

  // The first failure after which nothing succeeded again. A unit leaves
  // when it resets, so failures from a ResetUnit sent on are no lost unit.
  const FailedCall* gone = nullptr;
  {
    const uint32_t failures = static_cast<uint32_t>(r.failures.size());
    uint32_t tail = 0;  // failures at the recording's end with no success between
    while (tail < failures && r.failures[failures - 1 - tail].line > r.lastGoodLine) ++tail;
    if (tail > 0) gone = &r.failures[failures - tail];
    if (gone != nullptr && gone->exchange > 0) {
      const Exchange& in = r.exchanges[gone->exchange - 1];
      if (in.id.command == UnitCommand::ResetUnit && in.writeStatus == 0) gone = nullptr;
    }
  }

  bool exitAccepted = false;
  bool resetSent = false;
  for (const Exchange& e : r.exchanges) {
    if (gone != nullptr && e.line >= gone->line) break;
    if (ReplyRefuses(e) && e.id.command == UnitCommand::WritePage) {
      s.outcome = Outcome::PageRefused;
      s.exchange = e.id.writeNumber;
      s.block = e.id.block;
      s.page = e.id.page;
      s.outcomeText = Printf("page %d of block %d refused, exchange %u", e.id.page, e.id.block,
                             e.id.writeNumber);
      return s;
    }
    if (ReplyRefuses(e) && e.id.command == UnitCommand::ExitIspMode) {
      s.outcome = Outcome::CommandRefused;
      s.exchange = e.id.writeNumber;
      s.outcomeText = Printf("ExitIspMode refused, exchange %u", e.id.writeNumber);
      return s;
    }
    if (Unanswered(e) && e.id.command != UnitCommand::ResetUnit && e.writeStatus == 0) {
      s.outcome = Outcome::NoReply;
      s.exchange = e.id.writeNumber;
      s.block = e.id.block;
      s.page = e.id.page;
      s.outcomeText = "no reply to " + Named(e);
      return s;
    }
    if (Accepted(e) && e.id.command == UnitCommand::ExitIspMode) exitAccepted = true;
    if (e.id.command == UnitCommand::ResetUnit && e.writeStatus == 0) resetSent = true;
  }
  if (gone != nullptr && gone->exchange > 0) {
    s.outcome = Outcome::UnitGone;
    s.exchange = lastAnswered;
    if (lastAnswered > 0) {
      const Exchange& last = r.exchanges[lastAnswered - 1];
      s.block = last.id.block;
      s.page = last.id.page;
      s.outcomeText = Printf("unit gone after exchange %u (%s): from line %u on every call failed",
                             lastAnswered, ExchangeName(last).c_str(), gone->line);
    } else {
      s.outcomeText = Printf("unit gone before any exchange: from line %u on every call failed",
                             gone->line);
    }
    return s;
  }

  const std::vector<PageState> pages = FlashPages(r);
  const bool allAccepted = std::all_of(pages.begin(), pages.end(),
                                       [](PageState p) { return p == PageState::Accepted; });
  if (allAccepted && exitAccepted && resetSent) {
    s.exchange = static_cast<uint32_t>(r.exchanges.size());
    if (s.lateReplies > 0) {
      s.outcome = Outcome::RepliesLate;
      s.outcomeText = Printf("complete, but %u repl%s late; the slowest ", s.lateReplies,
                             s.lateReplies == 1 ? "y" : "ies") +
                      FormatMs(slowest) + " in " + Named(r.exchanges[s.slowestExchange - 1]);
    } else {
      s.outcome = Outcome::Complete;
      s.outcomeText = "complete: every page accepted, the unit left programming mode and was reset";
    }
    return s;
  }
  s.exchange = static_cast<uint32_t>(r.exchanges.size());
  if (r.exchanges.empty()) {
    s.outcomeText = "the unit was opened, and no command was sent";
  } else {
    s.outcomeText = "incomplete: the recording stops after " + Named(r.exchanges.back());
  }
  if (!r.hasEnd) s.outcomeText += "; it has no end note (the program was killed or crashed)";
  return s;
}
