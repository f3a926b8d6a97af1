// The report of several attempts: what their stops say together, where
// their conversations part, and what it makes of the committed recordings.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/fakes/recorded_lines.h"
#include "tests/fakes/update_facts.h"
#include "tools/support/recording_format/recording_format.h"
#include "tools/support/report/attempt_stops.h"
#include "tools/support/report/attempts.h"
#include "tools/support/report/compare_html.h"
#include "tools/support/report/first_difference.h"
#include "tools/support/report/report_text.h"
#include "tools/rigs/unit_model/unit_model.h"

namespace {

using facts::ExchangeNumber;

// The head of a recording: the unit found, opened and flushed.
const char kOpened[] =
    "100 start recording=1 pid=7 exe=C:\\app\\Gatewright.exe\n"
    "1000 CountDevices st=0 count=1\n"
    "1030 OpenDevice index=0 st=0 handle=00ab0001\n";

using fake::CallAt;
using fake::Line;

enum class Reply { Accepted, Refused, None };

// One exchange as a test states it: the packet, and how the unit answered.
struct Step {
  std::vector<uint8_t> packet;
  Reply reply;
  uint64_t replyUs;
  uint32_t writeStatus;
};

Step Sent(std::vector<uint8_t> packet, Reply reply = Reply::Accepted, uint64_t replyUs = 10,
          uint32_t writeStatus = 0) {
  return Step{packet, reply, replyUs, writeStatus};
}

// The lines of the steps, each write followed by its poll and read, or by a
// whole reply wait of empty polls.
std::string Conversation(const std::vector<Step>& steps) {
  std::string text = kOpened;
  uint64_t us = 2000;
  for (const Step& s : steps) {
    RecordedCall write = CallAt(LibraryOperation::WriteDevice, us);
    write.length = write.byteCount = static_cast<uint32_t>(s.packet.size());
    write.status = s.writeStatus;
    write.count = s.writeStatus == 0 ? write.length : 0;
    std::copy(s.packet.begin(), s.packet.end(), write.bytes);
    text += Line(write);
    if (s.writeStatus != 0) {
      us += 1000;
      continue;
    }
    if (s.reply == Reply::None) {
      RecordedCall run = CallAt(LibraryOperation::CheckRxQueue, us + 5);
      run.polls = 900;
      run.lastUs = us + 2000000;
      text += Line(run);
      us += 2001000;
      continue;
    }
    RecordedCall poll = CallAt(LibraryOperation::CheckRxQueue, us + s.replyUs);
    poll.count = 2;
    RecordedCall read = CallAt(LibraryOperation::ReadDevice, us + s.replyUs + 2);
    read.length = read.count = read.byteCount = 2;
    read.bytes[1] = s.reply == Reply::Accepted ? kStatusAccepted : kStatusRejected;
    text += Line(poll) + Line(read);
    us += s.replyUs + 1000;
  }
  return text + Line(CallAt(LibraryOperation::CloseDevice, us)) + std::to_string(us + 10) +
         " end\n";
}

std::vector<uint8_t> Packet(UnitCommand command, int block = -1, int page = -1) {
  return facts::Packet(command, block, page);
}

// BeginUpdate, block `block` selected, its pages up to `page` accepted and
// `page` answered with `last`, then the abort's ExitIspMode.
std::vector<Step> StopsAt(int block, int page, Reply last) {
  std::vector<Step> steps = {Sent(Packet(UnitCommand::BeginUpdate)),
                             Sent(Packet(UnitCommand::SetBlockIndex, block))};
  for (int p = 0; p < page; ++p) steps.push_back(Sent(Packet(UnitCommand::WritePage, block, p)));
  steps.push_back(Sent(Packet(UnitCommand::WritePage, block, page), last));
  steps.push_back(Sent(Packet(UnitCommand::ExitIspMode)));
  return steps;
}

// A whole update against a unit that accepts everything.
std::vector<Step> Complete() {
  std::vector<Step> steps;
  for (const facts::Exchange& e : facts::UpdateExchanges()) {
    steps.push_back(Sent(facts::PacketOf(e)));
  }
  return steps;
}

Attempt Take(const std::string& text, const std::string& name) {
  Attempt attempt;
  std::string error;
  EXPECT_TRUE(TakeAttempt(text, name, &attempt, &error)) << error;
  return attempt;
}

std::vector<Attempt> Attempts(const std::vector<std::string>& texts) {
  std::vector<Attempt> attempts;
  for (size_t i = 0; i < texts.size(); ++i) {
    attempts.push_back(Take(texts[i], "attempt-" + AttemptLetter(i) + ".txt"));
  }
  return attempts;
}

constexpr char kUnitSays[] = "points at the unit";
constexpr char kLinkSays[] = "points at the link";

// Only what the recordings show: every attempt failed at a page, the same
// one or not; with one that completed, or stopped at no page, nothing.
TEST(ReportCompare, SaysWhatTheStopsPointAtOnlyWhereTheyShowIt) {
  const std::string refused32 = Conversation(StopsAt(3, 2, Reply::Refused));
  const std::string noUnit =
      "100 start recording=1 pid=7 exe=C:\\app\\Gatewright.exe\n1000 CountDevices st=0 count=0\n";
  const struct {
    const char* what;
    std::vector<std::string> texts;
    const char* says;  // nullptr: neither sentence
  } kCases[] = {
      {"the same page refused twice", {refused32, refused32}, kUnitSays},
      {"one page refused, then left unanswered",
       {refused32, Conversation(StopsAt(3, 2, Reply::None))}, kUnitSays},
      {"different pages of a block", {refused32, Conversation(StopsAt(3, 1, Reply::Refused))},
       kLinkSays},
      {"the same page of different blocks",
       {refused32, Conversation(StopsAt(4, 2, Reply::Refused))}, kLinkSays},
      {"three, two of them alike",
       {refused32, refused32, Conversation(StopsAt(3, 1, Reply::None))}, kLinkSays},
      {"one complete", {Conversation(Complete()), refused32}, nullptr},
      {"one found no unit", {noUnit, refused32}, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<Attempt> attempts = Attempts(c.texts);
    const std::string verdict = StopsVerdict(attempts);
    const std::string page = ComparePage(attempts);
    if (c.says == nullptr) {
      EXPECT_EQ(verdict, "");
      EXPECT_EQ(page.find(kUnitSays), std::string::npos);
      EXPECT_EQ(page.find(kLinkSays), std::string::npos);
    } else {
      EXPECT_NE(verdict.find(c.says), std::string::npos) << verdict;
      EXPECT_NE(page.find(EscapeHtml(verdict)), std::string::npos);
    }
  }
  // The page it names is the stop's.
  EXPECT_NE(StopsVerdict(Attempts({refused32, refused32})).find("at page 2 of block 3"),
            std::string::npos);
}

// The conversations compared exchange by exchange, packets and replies
// with their statuses, times not at all.
TEST(ReportCompare, FindsTheFirstExchangeWhereTheConversationsPart) {
  // BeginUpdate, SetBlockIndex 3, its pages 0 to 4, ExitIspMode.
  const std::vector<Step> base = StopsAt(3, 4, Reply::Accepted);
  auto with = [&](size_t index, Step step) {
    std::vector<Step> steps = base;
    steps[index] = step;
    return Conversation(steps);
  };
  std::vector<uint8_t> otherData = Packet(UnitCommand::WritePage, 3, 1);
  otherData.back() ^= 0xFF;
  const std::string same = Conversation(base);
  const std::vector<Step> shorter(base.begin(), base.begin() + 5);
  const struct {
    const char* what;
    std::vector<std::string> texts;
    uint32_t first;  // 0: no difference
    std::string says;
  } kCases[] = {
      {"identical", {same, same}, 0, "No difference"},
      {"identical but for the reply times",
       {same, with(2, Sent(Packet(UnitCommand::WritePage, 3, 0), Reply::Accepted, 1500000))}, 0,
       "No difference"},
      {"another block selected",
       {same, with(1, Sent(Packet(UnitCommand::SetBlockIndex, 4)))}, 2,
       "then <b>exchange 2 (SetBlockIndex 3)</b>"},
      {"a page's data unlike",
       {same, with(3, Sent(otherData))}, 4,
       Printf("unlike A&#39;s from byte %u on", static_cast<unsigned>(otherData.size() - 1))},
      {"a page refused",
       {same, with(4, Sent(Packet(UnitCommand::WritePage, 3, 2), Reply::Refused))},
       5, "reply 00 00, refused"},
      {"a page unanswered",
       {same, with(4, Sent(Packet(UnitCommand::WritePage, 3, 2), Reply::None))},
       5, "no reply"},
      {"a write failed",
       {same, with(0, Sent(Packet(UnitCommand::BeginUpdate), Reply::None, 10, 0xFF))}, 1,
       "differ from the first: <b>exchange 1 (BeginUpdate)</b>"},
      {"one recording shorter", {same, Conversation(shorter)}, 6,
       "no exchange 6: the recording ends after exchange 5 (page 2 of block 3)"},
      {"the third parts first",
       {same, with(6, Sent(Packet(UnitCommand::WritePage, 3, 4), Reply::Refused)),
        with(2, Sent(Packet(UnitCommand::WritePage, 3, 0), Reply::Refused))},
       3, "then <b>exchange 3 (page 0 of block 3)</b>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<Attempt> attempts = Attempts(c.texts);
    EXPECT_EQ(FirstDifference(attempts), c.first);
    const std::string page = ComparePage(attempts);
    EXPECT_NE(page.find(c.says), std::string::npos) << c.says;
  }
}

// Every text from a recording or its name is text on the page.
TEST(ReportCompare, EscapesTheFilesNamesAndTexts) {
  const std::string text =
      "100 start recording=1 pid=7 exe=C:\\<i>&\\G.exe\n1000 CountDevices st=0 count=0\n";
  const std::vector<Attempt> attempts = {Take(text, "<i>&.txt"), Take(text, "b.txt")};
  const std::string page = ComparePage(attempts);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  EXPECT_NE(page.find("&lt;i&gt;&amp;.txt"), std::string::npos);
}

std::string RecordingPath(const char* name) {
  return std::string(GATEWRIGHT_RECORDINGS_DIR) + "/" + name + ".txt.gz";
}

uint32_t PageExchange(int block, int page) {
  return ExchangeNumber(UnitCommand::WritePage, block, page);
}

// The four committed recordings as one customer's attempts: each row as its
// own report has it, and where their conversations part.
TEST(ReportCompare, ComparesTheCommittedRecordings) {
  const uint32_t complete = facts::UpdateExchangeCount();
  const struct {
    const char* name;
    Outcome outcome;
    uint32_t exchange;
    const char* stop;  // "": none
    uint32_t exchanges;
    uint32_t lateReplies;
  } kRows[] = {
      {"full_update", Outcome::Complete, complete, "", complete, 0},
      {"late_replies_1200ms", Outcome::RepliesLate, complete, "", complete, 2},
      {"page_rejected_block_100", Outcome::PageRefused, PageExchange(100, 5),
       "page 5 of block 100", PageExchange(100, 5) + 1, 0},
      {"unit_gone_block_17", Outcome::UnitGone, PageExchange(17, 15), "page 15 of block 17",
       PageExchange(17, 16) + 1, 0},
  };
  std::vector<Attempt> attempts;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    attempts.emplace_back();
    std::string error;
    ASSERT_TRUE(ReadAttempt(RecordingPath(row.name).c_str(), row.name, &attempts.back(), &error))
        << error;
    const Attempt& a = attempts.back();
    EXPECT_EQ(a.summary.outcome, row.outcome) << a.summary.outcomeText;
    EXPECT_EQ(a.summary.exchange, row.exchange) << a.summary.outcomeText;
    EXPECT_EQ(StopPage(a), row.stop);
    EXPECT_EQ(a.recording.exchanges.size(), row.exchanges);
    EXPECT_EQ(a.recording.conversation.size(), row.exchanges);
    EXPECT_EQ(a.summary.lateReplies, row.lateReplies);
  }
  // Two complete: neither sentence. The unit's leaving parts it first: its
  // page 16 of block 17 never went out.
  EXPECT_EQ(StopsVerdict(attempts), "");
  EXPECT_EQ(FirstDifference(attempts), PageExchange(17, 16));
  const std::string page = ComparePage(attempts);
  EXPECT_NE(page.find(Printf("then <b>exchange %u (page 16 of block 17)</b>",
                             PageExchange(17, 16))),
            std::string::npos);
  // The late replies are no difference in what was said.
  EXPECT_EQ(FirstDifference({attempts[0], attempts[1]}), 0u);
  EXPECT_NE(StopsVerdict({attempts[2], attempts[3]}).find(kLinkSays), std::string::npos);
  EXPECT_NE(StopsVerdict({attempts[2], attempts[2]}).find(kUnitSays), std::string::npos);
  // One picture of the flash, one of the replies; nothing fetched.
  size_t pictures = 0;
  for (size_t at = page.find("<svg"); at != std::string::npos; at = page.find("<svg", at + 1)) {
    ++pictures;
  }
  EXPECT_EQ(pictures, 2u);
  for (const char* outside : {"<script", "src=", "href=", "http:", "https:"}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
}

}  // namespace
