#include "tools/support/report/compare_html.h"

#include "tools/support/report/packet_names.h"
#include "tools/support/report/attempt_stops.h"
#include "tools/support/report/compare_svg.h"
#include "tools/support/report/first_difference.h"
#include "tools/support/report/reply_spread.h"
#include "tools/support/report/reply_times.h"
#include "tools/support/report/report_html.h"
#include "tools/support/report/report_text.h"

namespace {

const char kCompareStyle[] = R"(
p.verdict { font-size: 16px; font-weight: bold; background: #eef3fa; border-left: 4px solid #2a6fb0; padding: 8px 12px; max-width: 980px; }
td.letter { font-weight: bold; }
td.file code { word-break: normal; white-space: nowrap; }
)";

std::string Cell(const std::string& html, bool number = false) {
  return std::string(number ? "<td class=\"n\">" : "<td>") + html + "</td>";
}

std::string Numbered(int32_t number) {
  return number == kNoNumber ? "&ndash;" : std::to_string(number);
}

// The exchange the attempt stopped at, as the report names it.
std::string StoppedAt(const Attempt& a) {
  const Summary& s = a.summary;
  if (!AttemptFailed(a)) return "completed";
  if (s.exchange == 0 || s.exchange > a.recording.exchanges.size()) return "before any exchange";
  return Named(a.recording.exchanges[s.exchange - 1]);
}

std::string AttemptsSection(const std::vector<Attempt>& attempts) {
  std::string html =
      "<h2>Attempts</h2>\n<table class=\"list\"><tr><th></th><th>file</th><th>outcome</th>"
      "<th>stopped at</th><th class=\"n\">block</th><th class=\"n\">page</th>"
      "<th class=\"n\">exchanges</th><th class=\"n\">late replies</th>"
      "<th class=\"n\">poll runs</th></tr>\n";
  for (size_t i = 0; i < attempts.size(); ++i) {
    const Attempt& a = attempts[i];
    const Summary& s = a.summary;
    const bool stopped = !StopPage(a).empty();
    html += "<tr><td class=\"letter\">" + AttemptLetter(i) + "</td>" +
            "<td class=\"file\"><code>" + EscapeHtml(a.name) + "</code></td>" +
            Cell(Printf("<span class=\"outcome %s\">", OutcomeClass(s.outcome)) +
                 EscapeHtml(s.outcomeText) + "</span>") +
            Cell(EscapeHtml(StoppedAt(a))) + Cell(stopped ? Numbered(s.block) : "&ndash;", true) +
            Cell(stopped ? Numbered(s.page) : "&ndash;", true) +
            Cell(Thousands(a.recording.exchanges.size()), true) +
            Cell(Thousands(s.lateReplies), true) +
            Cell(Thousands(a.recording.pollRuns.size()), true) + "</tr>\n";
  }
  html += "</table>\n";
  const std::string verdict = StopsVerdict(attempts);
  if (!verdict.empty()) html += "<p class=\"verdict\">" + EscapeHtml(verdict) + "</p>\n";
  return html;
}

std::string MapSection(const std::vector<Attempt>& attempts) {
  const std::vector<SharedPage> pages = SharedPages(attempts);
  uint32_t counts[5] = {};
  for (SharedPage p : pages) ++counts[static_cast<int>(p)];
  std::string html = Printf("<h2>Where each attempt stopped: %u blocks &times; %u pages</h2>\n",
                            kFlashBlocks, kFlashPagesPerBlock);
  html += "<p class=\"legend\">";
  const struct {
    SharedPage page;
    const char* label;
  } kLegend[] = {{SharedPage::ByEvery, "accepted in every attempt"},
                 {SharedPage::BySome, "in some"},
                 {SharedPage::Refused, "refused in an attempt"},
                 {SharedPage::Unanswered, "sent, no answer in an attempt"},
                 {SharedPage::ByNone, "in none"}};
  for (const auto& entry : kLegend) {
    html += Printf("<span style=\"background:%s\"></span>%s ", SharedPageColour(entry.page),
                   entry.label) +
            Thousands(counts[static_cast<int>(entry.page)]);
  }
  return html + "</p>\n" + StopsMap(attempts);
}

std::string RepliesSection(const std::vector<Attempt>& attempts) {
  std::string html =
      "<h2>Reply times</h2>\n<p class=\"note\">From each command's write to the first reply "
      "byte seen, per attempt. The bars count the replies in each tenth of a decade, their "
      "heights on a log scale of counts so that a few slow replies show beside thousands of "
      "quick ones; the solid line is the median, the dashed one the 99th percentile.</p>\n"
      "<table class=\"list\"><tr><th></th><th class=\"n\">replies</th><th class=\"n\">median"
      "</th><th class=\"n\">90th</th><th class=\"n\">99th</th><th class=\"n\">slowest</th>"
      "<th class=\"n\">late (over " + FormatMs(kLateReplyUs) + ")</th></tr>\n";
  for (size_t i = 0; i < attempts.size(); ++i) {
    const ReplySpread s = SpreadOf(SortedReplyTimes(attempts[i].recording));
    html += "<tr><td class=\"letter\">" + AttemptLetter(i) + "</td>" +
            Cell(Thousands(s.replies), true);
    for (uint64_t us : {s.medianUs, s.p90Us, s.p99Us, s.maxUs}) {
      html += Cell(s.replies == 0 ? "&ndash;" : FormatMs(us), true);
    }
    html += Cell(Thousands(attempts[i].summary.lateReplies), true) + "</tr>\n";
  }
  return html + "</table>\n" + ReplyHistograms(attempts);
}

std::string DifferenceSection(const std::vector<Attempt>& attempts) {
  std::string html = "<h2>First difference</h2>\n<p class=\"note\">The packets written and the "
                     "replies read, exchange by exchange, their statuses included; times are "
                     "not compared.</p>\n";
  const uint32_t number = FirstDifference(attempts);
  if (number == 0) {
    return html + "<p>No difference: every attempt wrote the same packets and got the same "
                  "replies, " + Thousands(ExchangeCount(attempts[0])) + " exchanges each.</p>\n";
  }
  // Named as the first attempt that has it names it.
  std::string named = Printf("exchange %u", number);
  for (const Attempt& a : attempts) {
    if (number <= ExchangeCount(a)) {
      named = Named(a.recording.exchanges[number - 1]);
      break;
    }
  }
  html += "<p>" + (number == 1 ? std::string("The conversations differ from the first: ")
                               : Printf("The same through exchange %u, then ", number - 1)) +
          "<b>" + EscapeHtml(named) + "</b>:</p>\n<table class=\"list\">\n";
  for (size_t i = 0; i < attempts.size(); ++i) {
    html += "<tr><td class=\"letter\">" + AttemptLetter(i) + "</td>" +
            Cell(EscapeHtml(ExchangeAsSeen(attempts[i], number, attempts[0], AttemptLetter(0)))) +
            "</tr>\n";
  }
  return html + "</table>\n";
}

}  // namespace

std::string ComparePage(const std::vector<Attempt>& attempts) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<title>Gatewright recordings compared</title>\n<style>" +
                     std::string(kReportStyle) + kCompareStyle + "</style>\n</head>\n<body>\n";
  html += Printf("<h1>Gatewright recordings compared: %u attempts</h1>\n",
                 static_cast<unsigned>(attempts.size()));
  html += AttemptsSection(attempts);
  html += MapSection(attempts);
  html += RepliesSection(attempts);
  html += DifferenceSection(attempts);
  return html + "</body>\n</html>\n";
}
