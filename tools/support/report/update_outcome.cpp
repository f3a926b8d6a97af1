#include "tools/support/report/update_outcome.h"

#include <algorithm>
#include <vector>

#include "tools/support/report/flash_pages.h"
#include "tools/support/report/report_text.h"

namespace {

Verdict About(Outcome outcome, uint32_t exchange, const std::string& text) {
  return Verdict{outcome, exchange, kNoNumber, kNoNumber, text};
}

std::string NoUnitText(const Recording& r) {
  if (!r.counted) return "no unit opened: the device count was never asked for";
  if (r.countStatus != 0) {
    return Printf("no unit opened: counting devices failed (status %x)", r.countStatus);
  }
  return Printf("no unit opened (%u device%s attached)", r.deviceCount,
                r.deviceCount == 1 ? "" : "s");
}

// The first failure after which nothing succeeded again. A unit leaves
// when it resets, so failures from a ResetUnit sent on are no lost unit.
const FailedCall* UnitLeftAt(const Recording& r) {
  const uint32_t failures = static_cast<uint32_t>(r.failures.size());
  uint32_t tail = 0;  // failures at the recording's end with no success between
  while (tail < failures && r.failures[failures - 1 - tail].line > r.lastGoodLine) ++tail;
  if (tail == 0) return nullptr;
  const FailedCall* gone = &r.failures[failures - tail];
  if (gone->exchange > 0) {
    const Exchange& in = r.exchanges[gone->exchange - 1];
    if (in.id.command == PacketKind::ResetUnit && in.writeStatus == 0) return nullptr;
  }
  return gone;
}

// All of them when the unit stayed.
bool BeforeUnitLeft(const Exchange& e, const FailedCall* gone) {
  return gone == nullptr || e.line < gone->line;
}

// The first exchange before the unit left that ended the update there: a
// refused page or ExitIspMode, or a command but ResetUnit unanswered.
const Exchange* EndingExchange(const Recording& r, const FailedCall* gone) {
  for (const Exchange& e : r.exchanges) {
    if (!BeforeUnitLeft(e, gone)) break;
    const PacketKind command = e.id.command;
    if (ReplyRefuses(e) &&
        (command == PacketKind::WritePage || command == PacketKind::ExitIspMode)) {
      return &e;
    }
    if (Unanswered(e) && command != PacketKind::ResetUnit && e.writeStatus == 0) return &e;
  }
  return nullptr;
}

Verdict EndedBy(const Exchange& e) {
  const uint32_t number = e.id.writeNumber;
  if (e.id.command == PacketKind::ExitIspMode && ReplyRefuses(e)) {
    return About(Outcome::CommandRefused, number,
                 Printf("ExitIspMode refused, exchange %u", number));
  }
  Verdict v = ReplyRefuses(e) ? About(Outcome::PageRefused, number,
                                      Printf("page %d of block %d refused, exchange %u",
                                             e.id.page, e.id.block, number))
                              : About(Outcome::NoReply, number, "no reply to " + Named(e));
  v.block = e.id.block;
  v.page = e.id.page;
  return v;
}

Verdict LostUnit(const Recording& r, const FailedCall& gone) {
  uint32_t lastAnswered = 0;
  for (const Exchange& e : r.exchanges) {
    if (e.replied && e.readStatus == 0) lastAnswered = e.id.writeNumber;
  }
  if (lastAnswered == 0) {
    return About(Outcome::UnitGone, 0,
                 Printf("unit gone before any exchange: from line %u on every call failed",
                        gone.line));
  }
  const Exchange& last = r.exchanges[lastAnswered - 1];
  Verdict v = About(Outcome::UnitGone, lastAnswered,
                    "unit gone after " + Named(last) +
                        Printf(": from line %u on every call failed", gone.line));
  v.block = last.id.block;
  v.page = last.id.page;
  return v;
}

// Every page accepted, ExitIspMode accepted and ResetUnit sent, before the
// unit left.
bool UpdateFinished(const Recording& r, const FailedCall* gone) {
  bool exitAccepted = false;
  bool resetSent = false;
  for (const Exchange& e : r.exchanges) {
    if (!BeforeUnitLeft(e, gone)) break;
    if (ReplyAccepts(e) && e.id.command == PacketKind::ExitIspMode) exitAccepted = true;
    if (e.id.command == PacketKind::ResetUnit && e.writeStatus == 0) resetSent = true;
  }
  const std::vector<PageState> pages = FlashPages(r);
  return exitAccepted && resetSent &&
         std::all_of(pages.begin(), pages.end(),
                     [](PageState p) { return p == PageState::Accepted; });
}

Verdict Finished(const Recording& r, const ReplyTimes& replies) {
  const uint32_t count = static_cast<uint32_t>(r.exchanges.size());
  if (replies.late == 0) {
    return About(Outcome::Complete, count,
                 "complete: every page accepted, the unit left programming mode and was reset");
  }
  return About(Outcome::RepliesLate, count,
               Printf("complete, but %u repl%s late; the slowest ", replies.late,
                      replies.late == 1 ? "y" : "ies") +
                   FormatMs(replies.slowestUs) + " in " +
                   Named(r.exchanges[replies.slowestExchange - 1]));
}

Verdict Unfinished(const Recording& r) {
  std::string text = r.exchanges.empty()
                         ? "the unit was opened, and no command was sent"
                         : "incomplete: the recording stops after " + Named(r.exchanges.back());
  if (!r.hasEnd) text += "; it has no end note (the program was killed or crashed)";
  return About(Outcome::Incomplete, static_cast<uint32_t>(r.exchanges.size()), text);
}

}  // namespace

Verdict JudgeOutcome(const Recording& r, const ReplyTimes& replies) {
  if (!r.opened) return About(Outcome::NoUnit, 0, NoUnitText(r));
  const FailedCall* gone = UnitLeftAt(r);
  if (const Exchange* ending = EndingExchange(r, gone)) return EndedBy(*ending);
  if (gone != nullptr && gone->exchange > 0) return LostUnit(r, *gone);
  if (UpdateFinished(r, gone)) return Finished(r, replies);
  return Unfinished(r);
}
