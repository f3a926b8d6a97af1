// The support report: what it makes of the committed recordings, of small
// recordings that show one outcome each, and of files that are no recording.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fakes/update_facts.h"
#include "tools/recording_format/recording_format.h"
#include "tools/replay/replay.h"
#include "tools/report/recording_exchanges.h"
#include "tools/report/recording_input.h"
#include "tools/report/report_html.h"
#include "tools/report/report_summary.h"
#include "tools/unit_model/unit_model.h"

// Outcomes by name in a failure's message.
void PrintTo(Outcome outcome, std::ostream* out) {
  static const char* const kNames[] = {"Complete", "RepliesLate", "PageRefused", "CommandRefused",
                                       "UnitGone", "NoReply", "NoUnit", "Incomplete"};
  *out << kNames[static_cast<int>(outcome)];
}

namespace {

using facts::ExchangeNumber;

uint32_t PageExchange(int block, int page) {
  return ExchangeNumber(UnitCommand::WritePage, block, page);
}
uint32_t CompleteUpdate() { return facts::UpdateExchangeCount(); }
// 0: the silence ends in a call that is no write (the abort's close).
constexpr uint32_t kNoWrite = 0;

std::string RecordingPath(const char* name) {
  return std::string(GATEWRIGHT_RECORDINGS_DIR) + "/" + name + ".txt.gz";
}

struct Report {
  Recording recording;
  Summary summary;
  std::string page;
};

Report MakeReport(const std::string& text) {
  Report report;
  std::string error;
  EXPECT_TRUE(ReadRecording(text.data(), text.size(), &report.recording, &error)) << error;
  report.summary = Summarise(report.recording);
  report.page = ReportPage(report.recording, report.summary, "recording.txt");
  return report;
}

uint32_t Pages(const Recording& recording, PageState state) {
  const std::vector<PageState> pages = FlashPages(recording);
  return static_cast<uint32_t>(std::count(pages.begin(), pages.end(), state));
}

// The scenario each recording was made with (tests/e2e/e2e_cases.py, the
// RECORDED rows) and what its report must say.
struct Committed {
  const char* name;
  Outcome outcome;
  uint32_t exchange;  // the refused page's, or the last answered before the unit went
  int32_t block;
  int32_t page;
  uint32_t exchanges;
  uint32_t lateReplies;
  uint32_t accepted;
  uint32_t refused;
  uint32_t unanswered;
  uint32_t pollRuns;
  // The silences the program makes itself, by the exchange each ends in:
  // the wait before block 0 (the start adds to it), the success box or the
  // abort's box before ExitIspMode, the wait before ResetUnit. A recording
  // made on a busy machine lists stretched waits besides, anywhere.
  std::vector<uint32_t> silencesBefore;
};

std::vector<Committed> CommittedRecordings() {
  const uint32_t firstBlock = ExchangeNumber(UnitCommand::SetBlockIndex, 0);
  const uint32_t exitIsp = ExchangeNumber(UnitCommand::ExitIspMode);
  const uint32_t reset = ExchangeNumber(UnitCommand::ResetUnit);
  return {
      {"full_update", Outcome::Complete, CompleteUpdate(), kAnyNumber, kAnyNumber,
       CompleteUpdate(), 0, kUnitPages, 0, 0, 0, {firstBlock, exitIsp, reset}},
      // delay begin 1200, delay page 1 0 1200: two replies late, taken.
      {"late_replies_1200ms", Outcome::RepliesLate, CompleteUpdate(), kAnyNumber, kAnyNumber,
       CompleteUpdate(), 2, kUnitPages, 0, 0, 2, {firstBlock, exitIsp, reset}},
      // reject page 100 5; the abort then sends one ExitIspMode.
      {"page_rejected_block_100", Outcome::PageRefused, PageExchange(100, 5), 100, 5,
       PageExchange(100, 5) + 1, 0, 100 * kUnitPagesPerBlock + 5, 1, 0, 0,
       {firstBlock, PageExchange(100, 5) + 1}},
      // Every call fails from page 16 of block 17's write on; the abort's
      // ExitIspMode is one more failed exchange, its reply waited for in vain.
      {"unit_gone_block_17", Outcome::UnitGone, PageExchange(17, 15), 17, 15,
       PageExchange(17, 16) + 1, 0, 17 * kUnitPagesPerBlock + 16, 0, 1, 0,
       {firstBlock, PageExchange(17, 16) + 1, kNoWrite}},
  };
}

TEST(Report, SummarisesEachCommittedRecording) {
  for (const Committed& c : CommittedRecordings()) {
    SCOPED_TRACE(c.name);
    std::string text, error;
    ASSERT_TRUE(ReadRecordingFile(RecordingPath(c.name).c_str(), &text, &error)) << error;
    const Report report = MakeReport(text);
    const Summary& s = report.summary;
    EXPECT_EQ(s.outcome, c.outcome) << s.outcomeText;
    EXPECT_EQ(s.exchange, c.exchange) << s.outcomeText;
    EXPECT_EQ(s.block, c.block) << s.outcomeText;
    EXPECT_EQ(s.page, c.page) << s.outcomeText;
    EXPECT_EQ(report.recording.exchanges.size(), c.exchanges);
    EXPECT_EQ(s.lateReplies, c.lateReplies);
    EXPECT_EQ(Pages(report.recording, PageState::Accepted), c.accepted);
    EXPECT_EQ(Pages(report.recording, PageState::Refused), c.refused);
    EXPECT_EQ(Pages(report.recording, PageState::Unanswered), c.unanswered);
    EXPECT_EQ(report.recording.pollRuns.size(), c.pollRuns);
    const std::vector<Silence> silences = ListedSilences(report.recording);
    for (uint32_t before : c.silencesBefore) {
      EXPECT_TRUE(std::any_of(silences.begin(), silences.end(),
                              [&](const Silence& s) { return s.beforeExchange == before; }))
          << "no silence listed before exchange " << before;
    }
    // What the program saw of the unit, and where it ran.
    EXPECT_EQ(report.recording.deviceCount, 1u);
    ASSERT_EQ(report.recording.strings.size(), 2u);
    EXPECT_EQ(report.recording.strings[0].bytes, std::string("2023", 5));
    EXPECT_EQ(report.recording.exe, "C:\\Gatewright\\Gatewright.exe");
    EXPECT_TRUE(report.recording.hasEnd);
    // One page, nothing fetched, nothing run.
    EXPECT_NE(report.page.find("<svg"), std::string::npos);
    for (const char* outside : {"<script", "src=", "href=", "http:", "https:", "@import"}) {
      EXPECT_EQ(report.page.find(outside), std::string::npos) << outside;
    }
  }
}

TEST(Report, NamesTheFirstThingThatWasNotNormal) {
  const std::string refused = std::to_string(PageExchange(100, 5));
  const std::string gone = std::to_string(PageExchange(17, 16));
  const struct {
    const char* name;
    std::string first;
  } kCases[] = {
      {"full_update", "nothing: every call succeeded"},
      {"late_replies_1200ms", "exchange 1 (BeginUpdate): reply after 1,199.6 ms"},
      {"page_rejected_block_100", "exchange " + refused + " (page 5 of block 100) refused"},
      {"unit_gone_block_17",
       "WriteDevice failed with status ff in exchange " + gone + " (page 16 of block 17)"},
  };
  for (const auto& c : kCases) {
    std::string text, error;
    ASSERT_TRUE(ReadRecordingFile(RecordingPath(c.name).c_str(), &text, &error)) << error;
    const Summary s = MakeReport(text).summary;
    EXPECT_NE(s.firstAbnormal.find(c.first), std::string::npos)
        << c.name << ": " << s.firstAbnormal;
  }
}

// The head of a recording: the unit found, opened and flushed.
const char kOpened[] =
    "100 start recording=1 pid=7 exe=C:\\app\\Gatewright.exe\n"
    "200 vendor loaded path=C:\\app\\SiUSBXp.vendor.dll\n"
    "1000 CountDevices st=0 count=1\n"
    "1010 GetDeviceString index=0 selector=0 st=0 data=3230323300\n"
    "1020 GetDeviceString index=0 selector=2 st=0 data=7800\n"
    "1030 OpenDevice index=0 st=0 handle=00ab0001\n"
    "1040 FlushDevice handle=00ab0001 send=1 receive=1 st=0\n";

// A command's write as the recording library writes it, its packet the unit's.
std::string WriteOf(uint64_t us, const std::vector<uint8_t>& packet) {
  std::string line = std::to_string(us) + " WriteDevice handle=00ab0001 len=" +
                     std::to_string(packet.size()) + " st=0 sent=" +
                     std::to_string(packet.size()) + " data=";
  char hex[3];
  for (uint8_t byte : packet) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    line += hex;
  }
  return line + "\n";
}

TEST(Report, ReadsOutcomesTheCommittedRecordingsDoNotHave) {
  const std::vector<uint8_t> begin = facts::Packet(UnitCommand::BeginUpdate);
  const std::vector<uint8_t> block0 = facts::Packet(UnitCommand::SetBlockIndex, 0);
  const std::vector<uint8_t> page0 = facts::Packet(UnitCommand::WritePage, 0, 0);
  const std::vector<uint8_t> exitIsp = facts::Packet(UnitCommand::ExitIspMode);
  const struct {
    const char* what;
    std::string text;
    Outcome outcome;
    uint32_t exchange;
    const char* says;
  } kCases[] = {
      {"the vendor's library missing",
       "100 start recording=1 pid=7 exe=C:\\app\\Gatewright.exe\n"
       "200 vendor-missing why=cannot-load error=126 path=C:\\app\\SiUSBXp.vendor.dll\n"
       "200 CountDevices st=65535 count=0\n"
       "300 end\n",
       Outcome::NoUnit, 0, "the vendor's library was not loaded"},
      {"no device attached",
       "100 start recording=1 pid=7 exe=C:\\app\\Gatewright.exe\n"
       "1000 CountDevices st=0 count=0\n",
       Outcome::NoUnit, 0, "0 devices attached"},
      {"a page polled for the whole wait, unanswered",
       std::string(kOpened) +
           WriteOf(2000, begin) +
           "2005 CheckRxQueue handle=00ab0001 st=0 waiting=2 qstatus=0\n"
           "2010 ReadDevice handle=00ab0001 want=2 st=0 got=2 data=0001\n" +
           WriteOf(3000, block0) +
           "3005 CheckRxQueue handle=00ab0001 st=0 waiting=2 qstatus=0\n"
           "3010 ReadDevice handle=00ab0001 want=2 st=0 got=2 data=0001\n" +
           WriteOf(4000, page0) +
           "4005 CheckRxQueue handle=00ab0001 st=0 waiting=0 qstatus=0 polls=0000001000 "
           "last=00000000000002004000\n" +
           WriteOf(2100000, exitIsp) +
           "2100005 CheckRxQueue handle=00ab0001 st=0 waiting=2 qstatus=0\n"
           "2100010 ReadDevice handle=00ab0001 want=2 st=0 got=2 data=0001\n"
           "2100100 CloseDevice handle=00ab0001 st=0\n"
           "2100200 end\n",
       Outcome::NoReply, 3, "no reply to exchange 3 (page 0 of block 0)"},
      {"ExitIspMode refused",
       std::string(kOpened) +
           WriteOf(2000, exitIsp) +
           "2005 CheckRxQueue handle=00ab0001 st=0 waiting=2 qstatus=0\n"
           "2010 ReadDevice handle=00ab0001 want=2 st=0 got=2 data=0000\n",
       Outcome::CommandRefused, 1, "ExitIspMode refused"},
      {"a program killed in the middle: no end note",
       std::string(kOpened) +
           WriteOf(2000, begin) +
           "2005 CheckRxQueue handle=00ab0001 st=0 waiting=2 qstatus=0\n"
           "2010 ReadDevice handle=00ab0001 want=2 st=0 got=2 data=0001\n",
       Outcome::Incomplete, 1, "no end note"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Report report = MakeReport(c.text);
    EXPECT_EQ(report.summary.outcome, c.outcome) << report.summary.outcomeText;
    EXPECT_EQ(report.summary.exchange, c.exchange);
    EXPECT_NE(report.summary.outcomeText.find(c.says), std::string::npos)
        << report.summary.outcomeText;
  }
}

TEST(Report, ShowsWhatTheRecordingSaysAsTextNotMarkup) {
  const std::string text =
      "100 start recording=1 pid=7 exe=C:\\<script>alert(1)</script>\\Gatewright.exe\n"
      "1000 CountDevices st=0 count=1\n"
      "1010 GetDeviceString index=0 selector=0 st=0 data=3c623e00\n";
  const Report report = MakeReport(text);
  EXPECT_EQ(report.page.find("<script"), std::string::npos);
  EXPECT_EQ(report.page.find("<b>\""), std::string::npos);
  EXPECT_NE(report.page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(report.page.find("&quot;&lt;b&gt;&quot;"), std::string::npos);
}

TEST(Report, DatesARunByTheRecordingsFileName) {
  std::string error;
  Recording recording;
  const std::string text = "100 start recording=1 pid=7 exe=C:\\app\\Gatewright.exe\n";
  ASSERT_TRUE(ReadRecording(text.data(), text.size(), &recording, &error)) << error;
  const Summary summary = Summarise(recording);
  const struct {
    const char* name;
    bool dated;
  } kNames[] = {
      {"gatewright-recording-20261213-060915.txt", true},
      {"gatewright-recording-20261213-060915.txt.gz", true},
      {"gatewright-recording-2026121x-060915.txt", false},
      {"case-4711.txt", false},
  };
  for (const auto& n : kNames) {
    const std::string page = ReportPage(recording, summary, n.name);
    EXPECT_EQ(page.find("2026-12-13 06:09:15") != std::string::npos, n.dated) << n.name;
  }
}

// A text as gzip writes it: one member.
std::string Gzip(const std::string& text) {
  z_stream zs = {};
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string packed(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(&packed[0]);
  zs.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  return packed;
}

// gzip files joined end to end are one gzip file: the recording is all of
// their texts, as a customer's tool that appends to a .gz leaves it.
TEST(Report, ReadsEveryMemberOfAGzipFile) {
  const std::string head = kOpened;
  const std::string tail = WriteOf(2000, facts::Packet(UnitCommand::BeginUpdate)) +
                           "2005 CheckRxQueue handle=00ab0001 st=0 waiting=2 qstatus=0\n"
                           "2010 ReadDevice handle=00ab0001 want=2 st=0 got=2 data=0001\n";
  const struct {
    const char* what;
    std::string bytes;
  } kCases[] = {
      {"one member", Gzip(head + tail)},
      {"two members", Gzip(head) + Gzip(tail)},
      {"an empty member between", Gzip(head) + Gzip("") + Gzip(tail)},
      {"a member per line", [&] {
         std::string joined;
         const std::string text = head + tail;
         for (size_t at = 0; at < text.size();) {
           const size_t end = text.find('\n', at) + 1;
           joined += Gzip(text.substr(at, end - at));
           at = end;
         }
         return joined;
       }()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string text, error;
    ASSERT_TRUE(UnpackRecording(c.bytes, "sent.txt.gz", &text, &error)) << error;
    EXPECT_EQ(text, head + tail);
    EXPECT_EQ(MakeReport(text).recording.exchanges.size(), 1u);
  }
}

// The report reads what the replay reads, by size too: one bound for both,
// the recording format's, plain or unpacked.
TEST(Report, TakesARecordingUpToTheFormatsBoundAndNoLarger) {
  std::string text = std::string(kOpened);
  const std::string note = "# " + std::string(1000, 'x') + "\n";
  while (text.size() + note.size() <= kRecordingBytesMax) text += note;
  text.resize(kRecordingBytesMax, '\n');
  const std::string larger = text + "\n";
  const struct {
    const char* what;
    std::string bytes;
    const char* refusal;  // nullptr: read
  } kCases[] = {
      {"text at the bound", text, nullptr},
      {"text one byte larger", larger, "larger than any recording (16 MiB)"},
      {"gzip that unpacks to the bound", Gzip(text), nullptr},
      {"gzip that unpacks one byte larger", Gzip(larger),
       "unpacks to more than any recording holds (16 MiB)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string unpacked, error;
    const bool read = UnpackRecording(c.bytes, "sent.txt", &unpacked, &error);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(read) << error;
      EXPECT_EQ(unpacked.size(), kRecordingBytesMax);
      char replayError[160] = "";
      EXPECT_TRUE(ReplayLoad(unpacked.data(), static_cast<uint32_t>(unpacked.size()), replayError,
                             sizeof replayError))
          << replayError;
    } else {
      EXPECT_FALSE(read);
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    }
  }
}

// An engineer who opens a recording in an editor and saves it may get a
// byte-order mark before its first line; the start note is still read.
TEST(Report, ReadsARecordingSavedWithAByteOrderMark) {
  const Report report = MakeReport("\xEF\xBB\xBF" + std::string(kOpened));
  EXPECT_TRUE(report.recording.hasStart);
  EXPECT_EQ(report.recording.exe, "C:\\app\\Gatewright.exe");
  EXPECT_EQ(report.recording.startUs, 100u);
  EXPECT_EQ(report.page.find("no start note"), std::string::npos);
}

// Bytes a customer might send instead of a recording: each is refused with
// a reason, and a line number where there is one.
TEST(Report, RefusesWhatIsNoRecording) {
  std::string gz, error;
  {
    std::FILE* file = std::fopen(RecordingPath("unit_gone_block_17").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) gz.append(chunk, got);
    std::fclose(file);
  }
  std::string damaged = gz;
  damaged[damaged.size() / 2] ^= 0x55;
  damaged[damaged.size() / 2 + 1] ^= 0x55;
  const struct {
    const char* what;
    std::string bytes;
    const char* says;
  } kCases[] = {
      {"an empty file", "", "not a recording"},
      {"a letter", "Dear support,\nthe update failed.\n", "not a recording: no start note"},
      {"binary bytes", std::string("\x7f" "ELF\x01\x01\x00\x00\n", 9), "line 1: not text"},
      {"a call cut in the middle of its bytes",
       std::string(kOpened) + "2000 WriteDevice handle=00ab0001 len=5 st=0 sent=5 data=1005c\n",
       "line 8: a call that cannot be read (data: an odd number of hex digits)"},
      {"a field the format does not have",
       std::string(kOpened) + "2000 CloseDevice handle=00ab0001 st=0 colour=blue\n",
       "line 8: a call that cannot be read (CloseDevice has no field colour)"},
      {"more bytes than the read got",
       std::string(kOpened) + "2000 ReadDevice handle=00ab0001 want=2 st=0 got=1 data=0001\n",
       "line 8: a call that cannot be read (data longer than got)"},
      {"a line longer than any recording's",
       std::string(kOpened) + "2000 note " + std::string(300 * 1024, 'x') + "\n",
       "line 8: longer than any recording line"},
      {"a gzip file cut in half", gz.substr(0, gz.size() / 2), "ends early"},
      {"a gzip file with damaged bytes", damaged, "damaged gzip data"},
      {"a gzip header and nothing else", gz.substr(0, 10), "ends early"},
      {"bytes after the gzip data", gz + "junk", "4 bytes after the end of the gzip data"},
      {"zeros after the gzip data", gz + std::string(512, '\0'),
       "512 bytes after the end of the gzip data"},
      {"a second gzip member cut short", gz + gz.substr(0, gz.size() / 2), "ends early"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string text;
    std::string why;
    Recording recording;
    const bool read = UnpackRecording(c.bytes, "sent.txt.gz", &text, &why) &&
                      ReadRecording(text.data(), text.size(), &recording, &why);
    EXPECT_FALSE(read);
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

}  // namespace
