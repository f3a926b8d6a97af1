#include "tools/support/report/report_summary.h"

Summary Summarise(const Recording& r) {
  const ReplyTimes replies = CountReplyTimes(r);
  const Verdict verdict = JudgeOutcome(r, replies);
  Summary s = {};
  s.outcome = verdict.outcome;
  s.exchange = verdict.exchange;
  s.block = verdict.block;
  s.page = verdict.page;
  s.lateReplies = replies.late;
  s.slowestExchange = replies.slowestExchange;
  s.slowestUs = replies.slowestUs;
  s.outcomeText = verdict.text;
  s.firstAbnormal = FirstAbnormal(r, replies.slowestUs);
  return s;
}
