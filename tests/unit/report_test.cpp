// The support report: what it makes of the committed recordings, of small
// recordings that show one outcome each, and of files that are no recording.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fakes/recorded_lines.h"
#include "tests/fakes/update_facts.h"
#include "tools/support/recording_format/recording_format.h"
#include "tools/support/replay/replay.h"
#include "tools/support/report/recording_exchanges.h"
#include "tools/support/report/recording_input.h"
#include "tools/support/report/report_html.h"
#include "tools/support/report/report_summary.h"
#include "tools/support/report/report_svg.h"
#include "tools/rigs/unit_model/unit_model.h"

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
      {"full_update", Outcome::Complete, CompleteUpdate(), kNoNumber, kNoNumber,
       CompleteUpdate(), 0, kUnitPages, 0, 0, 0, {firstBlock, exitIsp, reset}},
      // delay begin 1200, delay page 1 0 1200: two replies late, taken.
      {"late_replies_1200ms", Outcome::RepliesLate, CompleteUpdate(), kNoNumber, kNoNumber,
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
    // A real recording is far from every list's cap.
    EXPECT_EQ(report.page.find(", not shown"), std::string::npos);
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
      // The earlier library's vendor-missing note is a note of no kind the
      // format knows: the count's failure tells the story.
      {"the vendor's library missing",
       "100 start recording=1 pid=7 exe=C:\\app\\Gatewright.exe\n"
       "200 vendor-missing why=cannot-load error=126 path=C:\\app\\SiUSBXp.vendor.dll\n"
       "200 CountDevices st=65535 count=0\n"
       "300 end\n",
       Outcome::NoUnit, 0, "no unit opened: counting devices failed (status ffff)"},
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

// The run's date is the one in the name the library gave its file (the
// file note), whatever the engineer named the copy they read.
TEST(Report, DatesARunByTheFileItsLibraryWrote) {
  const std::string start = "100 start recording=1 pid=7 exe=C:\\app\\Gatewright.exe\n";
  const struct {
    const char* what;
    std::string fileNote;  // after the start note
    const char* name;      // the copy's name, as given
    bool dated;
  } kCases[] = {
      {"its name", "150 file folder=exe path=C:\\app\\gatewright-recording-20261213-060915.txt\n",
       "case-4711.txt", true},
      {"its name at the second try",
       "150 file folder=temp path=C:\\Temp\\gatewright-recording-20261213-060915-2.txt\n",
       "case-4711.txt", true},
      {"a name the format does not give",
       "150 file folder=named path=C:\\x\\gatewright-recording-2026121x-060915.txt\n",
       "gatewright-recording-20261213-060915.txt", false},
      {"a name with a number the format does not write",
       "150 file folder=named path=C:\\x\\gatewright-recording-20261213-060915-1.txt\n",
       "gatewright-recording-20261213-060915.txt", false},
      {"no file note", "", "gatewright-recording-20261213-060915.txt", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string text = start + c.fileNote;
    Recording recording;
    std::string error;
    ASSERT_TRUE(ReadRecording(text.data(), text.size(), &recording, &error)) << error;
    const std::string page = ReportPage(recording, Summarise(recording), c.name);
    EXPECT_EQ(page.find("2026-12-13 06:09:15") != std::string::npos, c.dated);
    EXPECT_EQ(page.find("no file note") != std::string::npos, c.fileNote.empty());
  }
}

using fake::CallAt;
using fake::Line;

std::string Written(uint64_t us, const std::vector<uint8_t>& packet, uint32_t status = 0) {
  RecordedCall call = CallAt(LibraryOperation::WriteDevice, us);
  call.length = static_cast<uint32_t>(packet.size());
  call.status = status;
  call.count = status == 0 ? call.length : 0;
  call.byteCount = call.length;
  std::copy(packet.begin(), packet.end(), call.bytes);
  return Line(call);
}

// The queue seen holding the reply at `us`, and the reply read.
std::string Answered(uint64_t us, const std::vector<uint8_t>& reply) {
  RecordedCall poll = CallAt(LibraryOperation::CheckRxQueue, us);
  poll.count = static_cast<uint32_t>(reply.size());
  RecordedCall read = CallAt(LibraryOperation::ReadDevice, us + 2);
  read.length = read.count = read.byteCount = static_cast<uint32_t>(reply.size());
  std::copy(reply.begin(), reply.end(), read.bytes);
  return Line(poll) + Line(read);
}
const std::vector<uint8_t> kAccepted = {0x00, kStatusAccepted};
const std::vector<uint8_t> kRejected = {0x00, kStatusRejected};

// A run of `polls` empty polls from `firstUs` to `lastUs`, one line.
std::string EmptyRun(uint64_t firstUs, uint64_t lastUs, uint32_t polls) {
  RecordedCall run = CallAt(LibraryOperation::CheckRxQueue, firstUs);
  run.polls = polls;
  run.lastUs = lastUs;
  return Line(run);
}

size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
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
       "line 8: data: an odd number of hex digits: 2000 WriteDevice"},
      {"a field the format does not have",
       std::string(kOpened) + "2000 CloseDevice handle=00ab0001 st=0 colour=blue\n",
       "line 8: CloseDevice has no field colour: 2000 CloseDevice"},
      {"more bytes than the read got",
       std::string(kOpened) + "2000 ReadDevice handle=00ab0001 want=2 st=0 got=1 data=0001\n",
       "line 8: data longer than got: 2000 ReadDevice"},
      {"a line longer than any recording's",
       std::string(kOpened) + "2000 note " + std::string(300 * 1024, 'x') + "\n",
       "line 8: longer than 98812 bytes: 2000 note xxx"},
      // A NUL where a disk lost bytes: no recording line holds one, and the
      // replay refuses the line alike.
      {"a call with a NUL", std::string(kOpened) + std::string("2000 CountDevices st=0\0count=1\n", 31),
       "line 8: not text: byte 23 is 0x00: 2000 CountDevices st=0\\x00count=1"},
      {"a note with a NUL", std::string(kOpened) + std::string("2000 end\0\n", 10),
       "line 8: not text: byte 9 is 0x00"},
      {"a gzip file cut in half", gz.substr(0, gz.size() / 2), "ends early"},
      {"a gzip file with damaged bytes", damaged, "damaged gzip data"},
      {"a gzip header and nothing else", gz.substr(0, 10), "ends early"},
      {"bytes after the gzip data", gz + "junk", "4 bytes after the end of the gzip data"},
      {"zeros after the gzip data", gz + std::string(512, '\0'),
       "512 bytes after the end of the gzip data"},
      {"a second gzip member cut short", gz + gz.substr(0, gz.size() / 2), "ends early"},
      // Windows' own compressed folder, as a user zips a file to mail it.
      {"a zip archive", std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + gz,
       "a zip archive: unzip it"},
      {"an empty zip archive", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
       "a zip archive: unzip it"},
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

// Every list on the page stops at its cap and counts the rest, so a file of
// a million lines of one kind makes a page of a few hundred rows; up to the
// cap, nothing is left out.
TEST(Report, ListsStopAtTheirCapAndCountTheRest) {
  const uint32_t kPast = 3;  // items past each cap
  const std::vector<uint8_t> begin = facts::Packet(UnitCommand::BeginUpdate);
  const std::vector<uint8_t> block0 = facts::Packet(UnitCommand::SetBlockIndex, 0);
  const std::vector<uint8_t> page0 = facts::Packet(UnitCommand::WritePage, 0, 0);
  struct Case {
    const char* what;
    std::string text;
    std::string item;  // the page's mark of one listed item
    size_t listed;
    std::string more;
  };
  std::vector<Case> cases;
  {
    std::string text = "100 start recording=1 pid=7 exe=C:\\app\\Gatewright.exe\n";
    for (uint32_t i = 0; i < kDeviceStringsShown + kPast; ++i) {
      RecordedCall string = CallAt(LibraryOperation::GetDeviceString, 2000 + i);
      string.index = i;
      string.byteCount = 1;  // the empty string
      text += Line(string);
    }
    cases.push_back({"device strings", text, ", selector 0: &quot;&quot;<br>", kDeviceStringsShown,
                     "and 3 more device strings, not shown"});
  }
  {
    std::string text = std::string(kOpened) + Written(2000, begin);
    for (uint32_t i = 0; i < kPollRunsShown + kPast; ++i) {
      text += EmptyRun(2010 + 10 * i, 2015 + 10 * i, 2);
    }
    cases.push_back({"poll runs", text, "</td><td class=\"n\">1</td><td>BeginUpdate</td>",
                     kPollRunsShown, "and 3 more poll runs, not shown"});
  }
  {
    // Calls 200 ms apart: each gap well past the usual block wait.
    std::string text = kOpened;
    for (uint32_t i = 0; i <= kSilencesShown + kPast; ++i) {
      text += Line(CallAt(LibraryOperation::CountDevices, 2000 + 200000 * uint64_t{i}));
    }
    cases.push_back({"silences", text, "<tr><td class=\"n\">200.0 ms</td>", kSilencesShown,
                     "and 3 more silences, not shown"});
  }
  {
    std::string text = kOpened;
    for (uint32_t i = 0; i < kUnansweredMarked + kPast; ++i) text += Written(2000 + i, begin);
    cases.push_back({"exchanges without a reply", text, " l-4 -7 h8 z", kUnansweredMarked,
                     "and 3 more commands without a reply, not shown"});
  }
  {
    // A refused page in each of as many blocks.
    std::string text = kOpened;
    uint64_t us = 2000;
    for (uint32_t block = 0; block < kPagesRinged + kPast; ++block, us += 100) {
      text += Written(us, facts::Packet(UnitCommand::SetBlockIndex, static_cast<int>(block))) +
              Answered(us + 10, kAccepted) + Written(us + 50, page0) +
              Answered(us + 60, kRejected);
    }
    cases.push_back({"refused pages", text, "r=\"10\"", kPagesRinged,
                     "and 3 more pages refused or unanswered, not shown"});
  }
  {
    // Block labels on the plot: one per block, however often it is selected.
    std::string text = kOpened;
    for (uint32_t i = 0; i < 100; ++i) {
      text += Written(2000 + 100 * i, block0) + Answered(2010 + 100 * i, kAccepted);
    }
    cases.push_back({"one block selected again and again", text, ">block 0</text>", 1, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Report report = MakeReport(c.text);
    EXPECT_EQ(Occurrences(report.page, c.item), c.listed);
    if (!c.more.empty()) {
      EXPECT_NE(report.page.find(c.more), std::string::npos);
    }
  }
}

// Small recordings, each on one edge of what the report makes of a run.

// Page 32 of a block does not exist: a recording that writes a 33rd page
// after a block's index names no page of the map, and takes none.
TEST(Report, TakesIntoTheFlashMapOnlyPagesThatExist) {
  const std::vector<uint8_t> page = facts::Packet(UnitCommand::WritePage, 0, 0);
  // A block's index and `pages` accepted pages after it.
  auto block = [&](uint8_t index, uint32_t pages) {
    std::vector<uint8_t> select = facts::Packet(UnitCommand::SetBlockIndex, 0);
    select[kBlockIndexOffset] = index;
    std::string text = Written(2000, select) + Answered(2010, kAccepted);
    for (uint32_t p = 0; p < pages; ++p) {
      text += Written(3000 + 100 * p, page) + Answered(3010 + 100 * p, kAccepted);
    }
    return text;
  };
  const struct {
    const char* what;
    std::string text;
    uint32_t accepted;
    uint32_t unreached;  // a page, block * 32 + page, that no write reached
  } kCases[] = {
      {"block 5's 32 pages", block(5, 32), 32, 6 * kUnitPagesPerBlock},
      {"block 5's 32 pages and a page 32", block(5, 33), 32, 6 * kUnitPagesPerBlock},
      {"the last block's 32 pages and a page 32", block(kUnitBlocks - 1, 33), 32, 0},
      {"a block past the flash", block(kUnitBlocks, 2), 0, 0},
      {"pages before any block", Written(2000, page) + Answered(2010, kAccepted), 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Report report = MakeReport(kOpened + c.text);
    EXPECT_EQ(Pages(report.recording, PageState::Accepted), c.accepted);
    EXPECT_EQ(FlashPages(report.recording)[c.unreached], PageState::NotReached);
  }
}

// A reply is late only after more than half the program's reply wait.
TEST(Report, CountsAReplyLateOnlyPastHalfTheWait) {
  const struct {
    uint64_t replyUs;
    uint32_t late;
  } kCases[] = {
      {kLateReplyUs - 1, 0},
      {kLateReplyUs, 0},
      {kLateReplyUs + 1, 1},
      {kReplyLimitUs, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.replyUs);
    const Report report =
        MakeReport(kOpened + Written(2000, facts::Packet(UnitCommand::BeginUpdate)) +
                   Answered(2000 + c.replyUs, kAccepted));
    EXPECT_EQ(report.summary.slowestUs, c.replyUs);
    EXPECT_EQ(report.summary.lateReplies, c.late);
    EXPECT_EQ(report.summary.firstAbnormal.find("reply after") != std::string::npos, c.late != 0)
        << report.summary.firstAbnormal;
  }
}

// A run of empty polls is one line: one run with all its polls, lasting to
// its last poll.
TEST(Report, ReadsEachRunOfPollsWholeToItsLastPoll) {
  const std::vector<uint8_t> begin = facts::Packet(UnitCommand::BeginUpdate);
  const std::vector<uint8_t> block0 = facts::Packet(UnitCommand::SetBlockIndex, 0);
  const std::vector<uint8_t> page0 = facts::Packet(UnitCommand::WritePage, 0, 0);
  const struct {
    const char* what;
    std::string text;
    uint32_t runs;
    uint32_t firstEmptyPolls;   // exchange 1's
    uint64_t firstLastPollUs;   // exchange 1's; 0: never polled empty
    const char* firstAbnormal;
  } kCases[] = {
      {"a reply at the first poll", Written(2000, begin) + Answered(2005, kAccepted), 0, 0, 0,
       "nothing"},
      {"a reply after a run of 300 polls, 1.5 s",
       Written(2000, begin) + EmptyRun(2005, 1502000, 300) + Answered(1502005, kAccepted), 1,
       300, 1502000, "exchange 1 (BeginUpdate): reply after 1,500.0 ms"},
      {"a run in each of three exchanges",
       Written(2000, begin) + EmptyRun(2005, 3000, 7) + Answered(3005, kAccepted) +
           Written(4000, block0) + EmptyRun(4005, 5000, 8) + Answered(5005, kAccepted) +
           Written(6000, page0) + EmptyRun(6005, 7000, 9) + Answered(7005, kAccepted),
       3, 7, 3000, "nothing"},
      {"no reply after polling the whole wait",
       Written(2000, begin) + EmptyRun(2005, 2002000, 4000) +
           Line(CallAt(LibraryOperation::CloseDevice, 2002100)),
       1, 4000, 2002000, "exchange 1 (BeginUpdate): no reply (polled for 2,000.0 ms)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Report report = MakeReport(kOpened + c.text);
    const Recording& r = report.recording;
    ASSERT_FALSE(r.exchanges.empty());
    EXPECT_EQ(r.pollRuns.size(), c.runs);
    EXPECT_EQ(r.exchanges[0].emptyPolls, c.firstEmptyPolls);
    EXPECT_EQ(r.exchanges[0].lastPollUs, c.firstLastPollUs);
    // A run is no silence: the program was polling all along.
    EXPECT_TRUE(ListedSilences(r).empty());
    EXPECT_NE(report.summary.firstAbnormal.find(c.firstAbnormal), std::string::npos)
        << report.summary.firstAbnormal;
    for (const PollRun& run : r.pollRuns) {
      EXPECT_NE(report.page.find("<tr><td class=\"n\">" + std::to_string(run.line) + "</td>"),
                std::string::npos)
          << "run on line " << run.line << " not listed";
    }
  }
}

// A complete update up to its ResetUnit, against a unit that answers every
// command at once; `us` gets the time the reset is written.
std::string UpToReset(uint64_t* us) {
  std::string text = kOpened;
  *us = 2000;
  for (const facts::Exchange& e : facts::UpdateExchanges()) {
    if (e.command == UnitCommand::ResetUnit) break;
    text += Written(*us, facts::PacketOf(e)) + Answered(*us + 10, kAccepted);
    *us += 100;
  }
  return text;
}

// The unit leaves when it resets, and may not answer the reset at all: an
// update whose every page and ExitIspMode were accepted is complete once the
// reset is sent.
TEST(Report, TakesAnUnansweredResetForTheEndOfTheUpdate) {
  uint64_t t = 0;
  const std::string head = UpToReset(&t);
  const std::string reset = Written(t, facts::Packet(UnitCommand::ResetUnit));
  RecordedCall failedClose = CallAt(LibraryOperation::CloseDevice, t + 2000100);
  failedClose.status = 0xFF;
  const std::string closed = Line(CallAt(LibraryOperation::CloseDevice, t + 2000100)) +
                             std::to_string(t + 2000200) + " end\n";
  const struct {
    const char* what;
    std::string tail;
    Outcome outcome;
  } kCases[] = {
      {"answered", reset + Answered(t + 10, {0x00}) + closed, Outcome::Complete},
      {"polled for the whole wait, unanswered", reset + EmptyRun(t + 5, t + 2000000, 900) + closed,
       Outcome::Complete},
      {"unanswered, and the close fails as the unit has left",
       reset + EmptyRun(t + 5, t + 2000000, 900) + Line(failedClose), Outcome::Complete},
      {"its polls fail as the unit has left",
       reset + [&] {
         RecordedCall poll = CallAt(LibraryOperation::CheckRxQueue, t + 5);
         poll.status = 0xFF;
         return Line(poll);
       }() + Line(failedClose),
       Outcome::Complete},
      // Its write failed: the unit was gone before it could be reset.
      {"never sent", Written(t, facts::Packet(UnitCommand::ResetUnit), 0xFF) + Line(failedClose),
       Outcome::UnitGone},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Report report = MakeReport(head + c.tail);
    EXPECT_EQ(report.summary.outcome, c.outcome) << report.summary.outcomeText;
  }
}

// Every text the page shows from the file, or from its name, is text there.
TEST(Report, EscapesEveryTextFromTheFile) {
  const std::string kMarkup = "<i>&";
  const std::string kShown = "&lt;i&gt;&amp;";
  const std::string start = "100 start recording=1 pid=7 exe=C:\\app\\Gatewright.exe\n";
  RecordedCall string = CallAt(LibraryOperation::GetDeviceString, 1010);
  string.byteCount = static_cast<uint32_t>(kMarkup.size()) + 1;
  std::copy(kMarkup.begin(), kMarkup.end(), string.bytes);
  const struct {
    const char* what;
    std::string text;
    std::string name;
  } kCases[] = {
      {"the program's path", "100 start recording=1 pid=7 exe=C:\\" + kMarkup + "\\G.exe\n",
       "recording.txt"},
      {"the vendor's library loaded",
       start + "200 vendor loaded path=C:\\" + kMarkup + "\\SiUSBXp.vendor.dll\n",
       "recording.txt"},
      {"where the recording went",
       start + "150 file folder=temp path=C:\\" + kMarkup + "\\recording.txt\n", "recording.txt"},
      {"a device string", start + Line(string), "recording.txt"},
      {"the file's name", start, kMarkup + ".txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Recording recording;
    std::string error;
    ASSERT_TRUE(ReadRecording(c.text.data(), c.text.size(), &recording, &error)) << error;
    const std::string page = ReportPage(recording, Summarise(recording), c.name);
    EXPECT_EQ(page.find(kMarkup), std::string::npos);
    EXPECT_NE(page.find(kShown), std::string::npos);
  }
}

// The library's notes of its own trouble: a slow write of its file, and a
// call that had not returned when it wrote (its own line, with the same
// stamp, follows if it returns).
TEST(Report, NamesASlowDiskAndACallThatNeverReturned) {
  const std::vector<uint8_t> begin = facts::Packet(UnitCommand::BeginUpdate);
  const std::string begun = kOpened + Written(2000, begin);
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> says;     // on the page, each
    std::vector<std::string> saysNot;  // nowhere on the page
    const char* firstAbnormal;         // nullptr: not the first thing
  } kCases[] = {
      {"a slow write",
       begun + "2003 slow-write ms=850\n" + Answered(2005, kAccepted),
       {"<th>Slow disk</th>",
        "line 9, 0.002 s after the start: a write of the recording took 850 ms"},
       {"never returned"},
       nullptr},
      {"two slow writes",
       std::string(kOpened) + "1500 slow-write ms=1200\n" + Written(2000, begin) +
           "2003 slow-write ms=3\n" + Answered(2005, kAccepted),
       {"line 8, 0.001 s after the start: a write of the recording took 1,200 ms",
        "line 10, 0.002 s after the start: a write of the recording took 3 ms"},
       {},
       nullptr},
      {"calls the library had no room for",
       begun + "2003 lost calls=1234\n" + Answered(2005, kAccepted) + "2006 lost calls=1\n",
       {"<th>Not recorded</th>", "1,235 calls were not recorded"},
       {"never returned", "Slow disk"},
       nullptr},
      {"a poll that never returned",
       begun + "2005 pending CheckRxQueue\n",
       {"<th>Never returned</th>",
        "exchange 1 (BeginUpdate): the library call CheckRxQueue never returned (line 9)"},
       {"Slow disk"},
       "exchange 1 (BeginUpdate): the library call CheckRxQueue never returned"},
      {"a poll that returned late",
       begun + "2005 pending CheckRxQueue\n" + Answered(2005, kAccepted),
       {},
       {"never returned"},
       nullptr},
      {"a poll in a run of empty polls that returned",
       begun + "2005 pending CheckRxQueue\n" + EmptyRun(2001, 2009, 4) + Answered(2010, kAccepted),
       {},
       {"never returned"},
       nullptr},
      {"another call at the stamp is not the pending one's",
       begun + "2005 pending ReadDevice\n"
               "2005 CheckRxQueue handle=00ab0001 st=0 waiting=2 qstatus=0\n",
       {"exchange 1 (BeginUpdate): the library call ReadDevice never returned"},
       {},
       "the library call ReadDevice never returned"},
      {"a write that never returned",
       begun + Answered(2005, kAccepted) + "3000 pending WriteDevice\n",
       {"after exchange 1 (BeginUpdate): the library call WriteDevice never returned"},
       {},
       "after exchange 1 (BeginUpdate): the library call WriteDevice never returned"},
      {"before any write",
       "100 start recording=1 pid=7 exe=C:\\app\\Gatewright.exe\n1000 pending CountDevices\n",
       {"before any exchange: the library call CountDevices never returned"},
       {},
       "before any exchange: the library call CountDevices never returned"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Report report = MakeReport(c.text);
    for (const std::string& says : c.says) {
      EXPECT_NE(report.page.find(says), std::string::npos) << says;
    }
    for (const std::string& saysNot : c.saysNot) {
      EXPECT_EQ(report.page.find(saysNot), std::string::npos) << saysNot;
    }
    if (c.firstAbnormal != nullptr) {
      EXPECT_NE(report.summary.firstAbnormal.find(c.firstAbnormal), std::string::npos)
          << report.summary.firstAbnormal;
    } else {
      EXPECT_EQ(report.summary.firstAbnormal.find("never returned"), std::string::npos)
          << report.summary.firstAbnormal;
    }
  }
}

// The report and the replay read every line alike: what one refuses, the
// other refuses, for the format's reason, which the report shows.
TEST(Report, RefusesALineForTheFormatsReasonAsTheReplayDoes) {
  const std::string kLines[] = {
      "2000 CloseDevice handle=00ab0001 st=0 colour=blue",
      std::string("2000 CountDevices st=0\0count=1", 30),
      std::string("2000 end\x01", 9),
      "2000 ReadDevice handle=00ab0001 want=2 st=0 got=1 data=0001",
      "2000 CountDevices st=0 count=1 " + std::string(800, 'x'),
  };
  for (const std::string& line : kLines) {
    SCOPED_TRACE(line);
    const std::string text = std::string(kOpened) + line + "\n";
    RecordedCall call;
    RecordedNote note;
    char why[128] = "";
    ASSERT_EQ(ReadRecordingLine(line.data(), static_cast<uint32_t>(line.size()), &call, &note,
                                why, sizeof why),
              RecordedLineKind::Broken);
    Recording recording;
    std::string error;
    EXPECT_FALSE(ReadRecording(text.data(), text.size(), &recording, &error));
    EXPECT_EQ(error.find(std::string("line 8: ") + why + ": "), 0u) << error;
    char replayError[192] = "";
    EXPECT_FALSE(ReplayLoad(text.data(), static_cast<uint32_t>(text.size()), replayError,
                            sizeof replayError));
    EXPECT_EQ(std::string(replayError), std::string("recording line 8: ") + why);
  }
}

}  // namespace
