#include "tools/support/report/first_abnormal.h"

#include "tools/support/report/reply_times.h"
#include "tools/support/report/report_text.h"

namespace {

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

void OfferNoDevice(const Recording& r, Finding* first) {
  if (r.counted && r.countStatus == 0 && r.deviceCount == 0) {
    first->Offer(1, "no device attached (CountDevices answered 0)");
  }
}

void OfferFailedCalls(const Recording& r, Finding* first) {
  for (const FailedCall& f : r.failures) {
    std::string where = f.exchange ? " in " + Named(r.exchanges[f.exchange - 1]) : "";
    first->Offer(f.line, Printf("line %u: %s failed with status %x", f.line, OperationName(f.op),
                                f.status) + where);
  }
}

void OfferExchange(const Exchange& e, Finding* first) {
  uint64_t us = 0;
  if (e.id.command == PacketKind::Other) {
    first->Offer(e.line, Named(e) + ": a packet the unit does not know");
  }
  if (ReplyRefuses(e)) {
    first->Offer(e.line, Named(e) + Printf(" refused: the unit answered %02x %02x", e.reply[0],
                                           e.reply[1]));
  }
  if (e.read && e.readStatus == 0 && e.got < e.want) {
    first->Offer(e.line, Named(e) + Printf(": short reply, %u of %u bytes", e.got, e.want));
  }
  if (ReplyTime(e, &us) && us > kLateReplyUs) {
    first->Offer(e.line, Named(e) + ": reply after " + FormatMs(us) + " (the limit is " +
                             FormatMs(kReplyLimitUs) + ")");
  }
  if (Unanswered(e)) {
    const uint64_t polled = e.lastPollUs > e.writeUs ? e.lastPollUs - e.writeUs : 0;
    first->Offer(e.line, Named(e) + ": no reply (polled for " + FormatMs(polled) + ")");
  }
}

// A call that never returned holds the program where it stands: it, not
// the reply its exchange then lacks, is the exchange's first finding.
void OfferPendingCalls(const Recording& r, Finding* first) {
  for (const PendingCall& p : r.pendingCalls) {
    if (p.returned) continue;
    const bool inExchange = p.exchange > 0 && p.op != LibraryOperation::WriteDevice;
    const uint32_t line = inExchange ? r.exchanges[p.exchange - 1].line : p.line;
    first->Offer(line, NeverReturned(r, p));
  }
}

}  // namespace

std::string FirstAbnormal(const Recording& r, uint64_t slowestUs) {
  Finding first;
  OfferNoDevice(r, &first);
  OfferFailedCalls(r, &first);
  OfferPendingCalls(r, &first);
  for (const Exchange& e : r.exchanges) OfferExchange(e, &first);
  if (first.line != 0) return first.text;
  return "nothing: every call succeeded and every reply came within " + FormatMs(slowestUs) +
         " of its command";
}
