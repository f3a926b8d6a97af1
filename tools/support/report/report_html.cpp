#include "tools/support/report/report_html.h"

#include <algorithm>

#include "device/command_set.h"
#include "tools/support/report/report_svg.h"
#include "tools/support/report/report_text.h"
#include "tools/support/recording_format/recording_notes.h"
#include "update/flash_writer.h"

const char kReportStyle[] = R"(
body { font-family: sans-serif; color: #222; margin: 24px auto; max-width: 1140px; padding: 0 16px; }
h1 { font-size: 22px; margin-bottom: 4px; }
h2 { font-size: 17px; margin: 28px 0 8px; border-bottom: 1px solid #ccc; padding-bottom: 3px; }
p.file { color: #555; margin-top: 0; word-break: break-all; }
table { border-collapse: collapse; font-size: 14px; }
th, td { text-align: left; padding: 3px 12px 3px 0; vertical-align: top; }
td.n, th.n { text-align: right; }
table.list th { border-bottom: 1px solid #bbb; }
table.list tr:nth-child(even) td { background: #f4f4f4; }
table.summary th { width: 190px; color: #444; font-weight: normal; }
.outcome { font-weight: bold; padding: 2px 8px; border-radius: 3px; }
.good { background: #dcefdc; color: #1d5e1d; }
.warn { background: #fbe9c8; color: #7a4800; }
.bad { background: #f8d4d4; color: #8a1010; }
code { font-size: 13px; word-break: break-all; }
.legend span { display: inline-block; width: 12px; height: 12px; margin: 0 4px -2px 14px; }
.note { color: #555; font-size: 14px; max-width: 980px; }
)";

const char* OutcomeClass(Outcome outcome) {
  switch (outcome) {
    case Outcome::Complete:
      return "good";
    case Outcome::RepliesLate:
      return "warn";
    default:
      return "bad";
  }
}

namespace {

std::string Row(const char* label, const std::string& html) {
  return std::string("<tr><th>") + label + "</th><td>" + html + "</td></tr>\n";
}

// A device string as text where it is text, its bytes in hex where not.
std::string StringShown(const std::string& bytes) {
  std::string text = bytes;
  if (!text.empty() && text.back() == '\0') text.pop_back();
  bool printable = true;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) printable = false;
  }
  if (printable) return "&quot;" + EscapeHtml(text) + "&quot;";
  std::string hex = "bytes ";
  for (char c : bytes) hex += Printf("%02x", static_cast<unsigned char>(c));
  return hex;
}

std::string Seconds(uint64_t fromUs, uint64_t toUs) {
  return toUs >= fromUs ? Printf("%.3f s", static_cast<double>(toUs - fromUs) / 1e6) : "?";
}

// The local time the recording library named its file after, when the file
// note's path ends in a name the format gives (FormatRecordingName):
// "2026-12-13 06:09:15". Empty when it is another.
std::string DateOfRecordingFile(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Where the format puts the time: the first digit of a name of time 0.
  char zero[kRecordingNameBytes];
  FormatRecordingName(RecordingTime{}, 1, zero);
  const size_t at = std::string(zero).find('0');
  if (at == std::string::npos || name.size() < at + 15) return "";
  uint32_t fields[6] = {};
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  size_t i = at;
  for (int f = 0; f < 6; ++f, i += f == 3 ? 1 : 0) {
    for (int k = 0; k < widths[f]; ++k, ++i) {
      if (name[i] < '0' || name[i] > '9') return "";
      fields[f] = fields[f] * 10 + static_cast<uint32_t>(name[i] - '0');
    }
  }
  uint32_t attempt = 1;
  if (i < name.size() && name[i] == '-') {
    attempt = 0;
    for (++i; i < name.size() && name[i] >= '0' && name[i] <= '9' && attempt < 100000000; ++i) {
      attempt = attempt * 10 + static_cast<uint32_t>(name[i] - '0');
    }
  }
  const RecordingTime t = {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]};
  char expected[kRecordingNameBytes];
  FormatRecordingName(t, attempt, expected);
  if (name != expected) return "";
  return Printf("%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
}

// When and what ran: the date in the recording file's name, the exe and
// the first call.
std::string RanCell(const Recording& r) {
  std::string ran;
  const std::string date = DateOfRecordingFile(r.recordingPath);
  if (!date.empty()) ran = date + " (the machine's local time, from the recording file's name), ";
  if (!r.hasStart) return ran + "no start note (the recording's beginning is missing)";
  ran += "<code>" + EscapeHtml(r.exe) + "</code>" +
         Printf(", recording started at clock %.3f s", static_cast<double>(r.startUs) / 1e6);
  if (r.calls > 0) ran += ", first call " + Seconds(r.startUs, r.firstCallUs) + " later";
  return ran;
}

std::string RecordingCell(const Recording& r) {
  return Thousands(r.lines) + " lines, " + Thousands(r.calls) + " calls; " +
         (r.hasEnd ? "ends with the library's unload, " + Seconds(r.startUs, r.endUs) +
                         " after the start"
                   : "<b>no end note</b>: the program was killed or crashed, or the "
                     "file was cut short");
}

std::string DeviceStringsCell(const Recording& r) {
  std::string strings;
  const size_t stringsShown = std::min<size_t>(r.strings.size(), kDeviceStringsShown);
  for (size_t i = 0; i < stringsShown; ++i) {
    const DeviceStringAnswer& a = r.strings[i];
    strings += Printf("device %u, selector %u: ", a.index, a.selector) +
               (a.status == 0 ? StringShown(a.bytes) : Printf("failed (status %x)", a.status)) +
               "<br>\n";
  }
  strings += MoreNotShown(r.strings.size(), stringsShown, "device strings");
  return strings.empty() ? "none asked for" : strings;
}

std::string ExchangesCell(const Recording& r) {
  const uint32_t count = static_cast<uint32_t>(r.exchanges.size());
  std::string exchanges = Printf("%u", count);
  if (count > 0) {
    exchanges += " in " + Seconds(r.exchanges.front().writeUs, r.exchanges.back().endUs);
  }
  return exchanges + Printf(" (a complete update is %u: BeginUpdate, %u blocks of a "
                            "SetBlockIndex and %u pages, ExitIspMode, ResetUnit)",
                            kCompleteUpdateExchanges, kFlashBlocks, kFlashPagesPerBlock);
}

std::string SlowestReplyCell(const Recording& r, const Summary& s) {
  return FormatMs(s.slowestUs) + ", " + Named(r.exchanges[s.slowestExchange - 1]) +
         (s.lateReplies == 0 ? "; none late (over " + FormatMs(kLateReplyUs) + ")"
                             : Printf("; %u late (over %s)", s.lateReplies,
                                      FormatMs(kLateReplyUs).c_str()));
}

// Where the recording's own writes were slow, and how long each took.
std::string SlowWritesCell(const Recording& r) {
  std::string cell;
  const size_t shown = std::min<size_t>(r.slowWrites.size(), kSlowWritesShown);
  for (size_t i = 0; i < shown; ++i) {
    const SlowWrite& w = r.slowWrites[i];
    cell += Printf("line %u, ", w.line) +
            (r.hasStart ? Seconds(r.startUs, w.us) + " after the start" : Printf("clock %.3f s",
                                                                        w.us / 1e6)) +
            ": a write of the recording took " + Thousands(w.ms) +
            " ms (the disk was slow; the program was not held by it)<br>\n";
  }
  return cell + MoreNotShown(r.slowWrites.size(), shown, "slow writes");
}

uint32_t NeverReturnedCount(const Recording& r) {
  uint32_t count = 0;
  for (const PendingCall& p : r.pendingCalls) count += p.returned ? 0 : 1;
  return count;
}

std::string NeverReturnedCell(const Recording& r) {
  std::string cell;
  uint32_t shown = 0;
  for (const PendingCall& p : r.pendingCalls) {
    if (p.returned || shown == kNeverReturnedShown) continue;
    ++shown;
    cell += EscapeHtml(NeverReturned(r, p)) + Printf(" (line %u)<br>\n", p.line);
  }
  return cell + MoreNotShown(NeverReturnedCount(r), shown, "calls that never returned");
}

std::string SummarySection(const Recording& r, const Summary& s) {
  std::string html = "<h2>Summary</h2>\n<table class=\"summary\">\n";
  html += Row("Outcome", Printf("<span class=\"outcome %s\">", OutcomeClass(s.outcome)) +
                             EscapeHtml(s.outcomeText) + "</span>");
  html += Row("First thing not normal", EscapeHtml(s.firstAbnormal));
  html += Row("Ran", RanCell(r));
  html += Row("Recording", RecordingCell(r));
  html += Row("Recording file", r.recordingPath.empty()
                                    ? "no file note"
                                    : "<code>" + EscapeHtml(r.recordingPath) + "</code>");
  if (!r.slowWrites.empty()) html += Row("Slow disk", SlowWritesCell(r));
  if (NeverReturnedCount(r) > 0) html += Row("Never returned", NeverReturnedCell(r));
  if (r.lostCalls > 0) {
    html += Row("Not recorded",
                Thousands(r.lostCalls) +
                    " calls were not recorded: the recording library had no room left for "
                    "them, so the exchanges around them are incomplete");
  }
  html += Row("Vendor library", r.vendorPath.empty()
                                    ? "no note"
                                    : "loaded <code>" + EscapeHtml(r.vendorPath) + "</code>");
  html += Row("Devices", !r.counted ? "never counted"
                         : r.countStatus != 0
                             ? Printf("counting failed (status %x)", r.countStatus)
                             : Printf("%u attached", r.deviceCount));
  html += Row("Device strings", DeviceStringsCell(r));
  html += Row("Exchanges", ExchangesCell(r));
  if (s.slowestExchange > 0) html += Row("Slowest reply", SlowestReplyCell(r, s));
  if (r.closeCalled) {
    html += Row("Close", r.closeStatus == 0 ? "closed" : Printf("failed (status %x)",
                                                                 r.closeStatus));
  }
  return html + "</table>\n";
}

std::string ReplySection(const Recording& r) {
  std::string html = "<h2>Reply time per exchange</h2>\n<p class=\"note\">From the command's "
                     "write to the first poll that saw a reply byte waiting (or the read that "
                     "got one). The program gives up after " +
                     FormatMs(kReplyLimitUs) +
                     "; red triangles along the top are commands that got no reply (the unit did not answer, "
                     "or a call of the exchange failed). "
                     "The slowest are ringed and numbered.</p>\n";
  html += ReplyTimePlot(r);
  const std::vector<uint32_t> slowest = SlowestExchanges(r, kSlowestMarked);
  if (slowest.empty()) return html + "<p>No exchange got a reply.</p>\n";
  html += "<table class=\"list\"><tr><th>#</th><th class=\"n\">exchange</th><th>command</th>"
          "<th class=\"n\">reply time</th><th class=\"n\">empty polls</th>"
          "<th class=\"n\">line</th></tr>\n";
  for (size_t rank = 0; rank < slowest.size(); ++rank) {
    const Exchange& e = r.exchanges[slowest[rank] - 1];
    uint64_t us = 0;
    ReplyTime(e, &us);
    html += Printf("<tr><td>%u</td><td class=\"n\">%u</td><td>", static_cast<unsigned>(rank + 1),
                   e.id.writeNumber) +
            ExchangeName(e) + "</td><td class=\"n\">" + FormatMs(us) +
            "</td><td class=\"n\">" + Thousands(e.emptyPolls) +
            Printf("</td><td class=\"n\">%u</td></tr>\n", e.line);
  }
  return html + "</table>\n";
}

std::string FlashSection(const Recording& r) {
  const std::vector<PageState> pages = FlashPages(r);
  uint32_t counts[4] = {};
  for (PageState p : pages) ++counts[static_cast<int>(p)];
  std::string html = Printf("<h2>Flash: %u blocks &times; %u pages</h2>\n", kFlashBlocks,
                            kFlashPagesPerBlock);
  html += "<p class=\"legend\">";
  const struct {
    PageState state;
    const char* label;
  } kLegend[] = {{PageState::Accepted, "accepted"},
                 {PageState::Refused, "refused"},
                 {PageState::Unanswered, "sent, no answer"},
                 {PageState::NotReached, "not reached"}};
  for (const auto& entry : kLegend) {
    html += Printf("<span style=\"background:%s\"></span>%s ", PageColour(entry.state),
                   entry.label) +
            Thousands(counts[static_cast<int>(entry.state)]);
  }
  html += "</p>\n" + FlashMap(r);
  return html;
}

std::string PollRunRow(const Recording& r, const PollRun& run) {
  std::string command = "(before any command)";
  uint64_t writeUs = run.firstUs;
  if (run.exchange > 0) {
    command = ExchangeName(r.exchanges[run.exchange - 1]);
    writeUs = r.exchanges[run.exchange - 1].writeUs;
  }
  return Printf("<tr><td class=\"n\">%u</td><td class=\"n\">%u</td><td>", run.line,
                run.exchange) +
         command + "</td><td class=\"n\">" + Thousands(run.polls) + "</td><td class=\"n\">" +
         FormatMs(run.firstUs - writeUs) + "</td><td class=\"n\">" +
         FormatMs(run.lastUs >= run.firstUs ? run.lastUs - run.firstUs : 0) + "</td></tr>\n";
}

std::string PollRunsSection(const Recording& r) {
  std::string html = "<h2>Poll runs</h2>\n<p class=\"note\">Runs of empty polls: the program "
                     "polled the queue and nothing was waiting. A quick unit answers before "
                     "the first poll, so every run here is a reply that kept the program "
                     "waiting.</p>\n";
  if (r.pollRuns.empty()) return html + "<p>None.</p>\n";
  html += "<table class=\"list\"><tr><th class=\"n\">line</th><th class=\"n\">exchange</th>"
          "<th>command</th><th class=\"n\">polls</th><th class=\"n\">from write</th>"
          "<th class=\"n\">lasting</th></tr>\n";
  const size_t runsShown = std::min<size_t>(r.pollRuns.size(), kPollRunsShown);
  for (size_t i = 0; i < runsShown; ++i) html += PollRunRow(r, r.pollRuns[i]);
  const std::string more = MoreNotShown(r.pollRuns.size(), runsShown, "poll runs");
  if (!more.empty()) html += "<tr><td colspan=\"6\">" + more + "</td></tr>\n";
  return html + "</table>\n";
}

std::string SilenceRow(const Recording& r, const Silence& s) {
  const std::string after =
      s.afterExchange > 0 ? Named(r.exchanges[s.afterExchange - 1]) : "the start";
  const std::string before =
      s.beforeExchange > 0 ? Named(r.exchanges[s.beforeExchange - 1]) : OperationName(s.nextOp);
  return "<tr><td class=\"n\">" + FormatMs(s.toUs - s.fromUs) + "</td><td>" + after +
         "</td><td>" + before + "</td><td class=\"n\">" +
         (r.hasStart ? Seconds(r.startUs, s.fromUs) + " after start" : "") + "</td></tr>\n";
}

std::string SilencesSection(const Recording& r) {
  const uint64_t usual = UsualBlockWaitUs(r);
  const std::vector<Silence> silences = ListedSilences(r);
  std::string html =
      "<h2>Silences longer than the usual block wait</h2>\n<p class=\"note\">Stretches "
      "with no library call more than a tenth longer than the usual wait before a block "
      "here, " +
      FormatMs(usual) + " (the program asks for " + FormatMs(uint64_t{kBlockDelayMs} * 1000) +
      "). The program's own longer waits: " + FormatMs(uint64_t{kWriteStartDelayMs} * 1000) +
      " more before the first block, " + FormatMs(uint64_t{kCommandDelayMs} * 1000) +
      " before ExitIspMode and ResetUnit, and as long as one of its message boxes is "
      "open.</p>\n";
  if (silences.empty()) return html + "<p>None.</p>\n";
  html += "<table class=\"list\"><tr><th class=\"n\">silence</th><th>after</th><th>before</th>"
          "<th class=\"n\">at</th></tr>\n";
  const size_t silencesShown = std::min<size_t>(silences.size(), kSilencesShown);
  for (size_t i = 0; i < silencesShown; ++i) html += SilenceRow(r, silences[i]);
  const std::string more = MoreNotShown(silences.size(), silencesShown, "silences");
  if (!more.empty()) html += "<tr><td colspan=\"4\">" + more + "</td></tr>\n";
  return html + "</table>\n";
}

}  // namespace

std::string ReportPage(const Recording& r, const Summary& s, const std::string& name) {
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<title>Gatewright recording: " +
                     EscapeHtml(name) + "</title>\n<style>" + kReportStyle +
                     "</style>\n</head>\n<body>\n";
  html += "<h1>Gatewright recording</h1>\n<p class=\"file\">" + EscapeHtml(name) + "</p>\n";
  html += SummarySection(r, s);
  html += ReplySection(r);
  html += FlashSection(r);
  html += PollRunsSection(r);
  html += SilencesSection(r);
  return html + "</body>\n</html>\n";
}
