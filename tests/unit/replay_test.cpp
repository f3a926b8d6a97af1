#include "tools/support/replay/replay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/device_library.h"
#include "tests/fakes/update_facts.h"
#include "tools/support/recording_format/recording_format.h"

namespace {

const std::vector<uint8_t> kBegin = facts::Packet(UnitCommand::BeginUpdate);
const std::vector<uint8_t> kBlock0 = facts::Packet(UnitCommand::SetBlockIndex, 0);
const std::vector<uint8_t> kExit = facts::Packet(UnitCommand::ExitIspMode);

// A packet as a recording's data field holds it.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// A unit found and opened, BeginUpdate answered 1.9 s after its write, a
// SetBlockIndex left unanswered until the wait ran out, then the unit gone.
const std::string kRecording =
    "100 start recording=1 pid=7 exe=C:\\app\\Gatewright.exe\n"
    "100 vendor loaded path=C:\\app\\SiUSBXp.vendor.dll\n"
    "1000 CountDevices st=0 count=1\n"
    "1010 GetDeviceString index=0 selector=0 st=0 data=3230323300\n"
    "1020 GetDeviceString index=0 selector=2 st=0 data=7800\n"
    "1030 OpenDevice index=0 st=0 handle=00ab0001\n"
    "1040 FlushDevice handle=00ab0001 send=1 receive=1 st=0\n"
    "2000 WriteDevice handle=00ab0001 len=5 st=0 sent=5 data=" + Hex(kBegin) + "\n"
    "2005 CheckRxQueue handle=00ab0001 st=0 waiting=0 qstatus=0 polls=0000000500 "
    "last=00000000000001901990\n"
    "1902000 CheckRxQueue handle=00ab0001 st=0 waiting=2 qstatus=0\n"
    "1902005 ReadDevice handle=00ab0001 want=2 st=0 got=2 data=0001\n"
    "1903000 WriteDevice handle=00ab0001 len=5 st=0 sent=5 data=" + Hex(kBlock0) + "\n"
    "1903005 CheckRxQueue handle=00ab0001 st=0 waiting=0 qstatus=0 polls=0000000900 "
    "last=00000000000003903000\n"
    "3903100 WriteDevice handle=00ab0001 len=5 st=255 sent=0 data=" + Hex(kExit) + "\n"
    "3903200 CloseDevice handle=00ab0001 st=255\n"
    "3903300 end\n";

constexpr uint32_t kHandle = 0x00AB0001;

RecordedCall Call(LibraryOperation op, uint64_t timeUs) {
  RecordedCall call;
  std::memset(&call, 0, sizeof call);
  call.op = op;
  call.timeUs = timeUs;
  return call;
}

RecordedCall Write(uint64_t timeUs, std::vector<uint8_t> packet) {
  RecordedCall call = Call(LibraryOperation::WriteDevice, timeUs);
  call.handle = kHandle;
  call.length = static_cast<uint32_t>(packet.size());
  call.byteCount = call.length;
  std::memcpy(call.bytes, packet.data(), packet.size());
  return call;
}

RecordedCall String(uint64_t timeUs, uint32_t selector) {
  RecordedCall call = Call(LibraryOperation::GetDeviceString, timeUs);
  call.selector = selector;
  call.length = kDeviceStringBytes;
  return call;
}

RecordedCall OnHandle(LibraryOperation op, uint64_t timeUs) {
  RecordedCall call = Call(op, timeUs);
  call.handle = kHandle;
  return call;
}

RecordedCall Flush(uint64_t timeUs) {
  RecordedCall call = OnHandle(LibraryOperation::FlushDevice, timeUs);
  call.flags[0] = call.flags[1] = 1;
  return call;
}

RecordedCall Read(uint64_t timeUs, uint32_t wanted) {
  RecordedCall call = OnHandle(LibraryOperation::ReadDevice, timeUs);
  call.length = wanted;
  return call;
}


// The program's calls up to the end of BeginUpdate's exchange, on a clock of
// its own that starts at 50,000 us.
std::vector<RecordedCall> OpeningCalls() {
  return {Call(LibraryOperation::CountDevices, 50000), String(50010, 0), String(50020, 2),
          Call(LibraryOperation::OpenDevice, 50030), Flush(50040), Write(51000, kBegin)};
}

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char error[128] = "";
    ASSERT_TRUE(ReplayLoad(kRecording.c_str(), static_cast<uint32_t>(kRecording.size()), error,
                           sizeof error))
        << error;
  }

  RecordedCall Expect(const RecordedCall& made, ReplayResult result = kReplayMatched) {
    RecordedCall answer;
    EXPECT_EQ(ReplayCall(made, &answer), result)
        << OperationName(made.op) << " at " << made.timeUs << ": " << ReplayDivergence();
    return answer;
  }

  void Play(const std::vector<RecordedCall>& calls) {
    for (const RecordedCall& call : calls) Expect(call);
  }
};

TEST_F(ReplayTest, AnswersAsRecordedWithTheDelaysCountedFromEachWrite) {
  EXPECT_EQ(Expect(Call(LibraryOperation::CountDevices, 50000)).count, 1u);
  const RecordedCall serial = Expect(String(50010, 0));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(serial.bytes), serial.byteCount),
            std::string("2023", 5));
  Expect(String(50020, 2));
  EXPECT_EQ(Expect(Call(LibraryOperation::OpenDevice, 50030)).handle, kHandle);
  Expect(Flush(50040));
  Expect(Write(51000, kBegin));

  uint8_t reply[16];
  uint32_t count = 0;
  uint64_t readyUs = 0;
  ASSERT_TRUE(ReplayUpcomingReply(reply, sizeof reply, &count, &readyUs));
  EXPECT_EQ(readyUs, 51000u + 1900000u);
  EXPECT_EQ(count, 2u);

  // Nothing waits until 1.9 s after this run's write, however often it polls.
  for (uint64_t t : {51001u, 900000u, 1950999u}) {
    const RecordedCall poll = Expect(OnHandle(LibraryOperation::CheckRxQueue, t));
    EXPECT_EQ(poll.status, 0u);
    EXPECT_EQ(poll.count, 0u) << "at " << t;
  }
  EXPECT_EQ(Expect(OnHandle(LibraryOperation::CheckRxQueue, 1951000)).count, 2u);
  const RecordedCall read = Expect(Read(1951010, 2));
  EXPECT_EQ(read.count, 2u);
  EXPECT_EQ(read.bytes[1], 0x01);

  // The unanswered command: empty polls until the program gives up and writes on.
  Expect(Write(1952000, kBlock0));
  EXPECT_FALSE(ReplayUpcomingReply(reply, sizeof reply, &count, &readyUs));
  EXPECT_EQ(Expect(OnHandle(LibraryOperation::CheckRxQueue, 3952000)).count, 0u);
  EXPECT_EQ(Expect(Write(3952100, kExit)).status, 255u);
  EXPECT_EQ(Expect(OnHandle(LibraryOperation::CloseDevice, 3952200)).status, 255u);

  uint32_t entries = 0, unplayed = 0;
  ReplayProgress(&entries, &unplayed);
  EXPECT_EQ(entries, 13u);
  EXPECT_EQ(unplayed, 0u);
  EXPECT_STREQ(ReplayDivergence(), "");
}

TEST_F(ReplayTest, TheFirstDivergenceIsNamedAndEveryLaterCallFails) {
  struct Case {
    const char* what;
    std::vector<RecordedCall> before;
    RecordedCall made;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"another packet", {Call(LibraryOperation::CountDevices, 1), String(2, 0), String(3, 2),
                          Call(LibraryOperation::OpenDevice, 4), Flush(5)},
       Write(6, kBlock0),
       "line=8 other arguments; recorded: WriteDevice handle=00ab0001 len=5 data=" + Hex(kBegin) +
           "; program: WriteDevice handle=00ab0001 len=5 data=" + Hex(kBlock0)},
      {"a flush of the send side alone",
       {Call(LibraryOperation::CountDevices, 1), String(2, 0), String(3, 2),
        Call(LibraryOperation::OpenDevice, 4)},
       [] {
         RecordedCall flush = Flush(5);
         flush.flags[1] = 0;
         return flush;
       }(),
       "line=7 other arguments; recorded: FlushDevice handle=00ab0001 send=1 receive=1; "
       "program: FlushDevice handle=00ab0001 send=1 receive=0"},
      {"another order", {Call(LibraryOperation::CountDevices, 1)}, String(2, 2),
       "line=4 other arguments; recorded: GetDeviceString index=0 selector=0; "
       "program: GetDeviceString index=0 selector=2"},
      {"another call", OpeningCalls(), Read(51001, 2),
       "line=10 another call; recorded: CheckRxQueue handle=00ab0001; "
       "program: ReadDevice handle=00ab0001 want=2"},
      {"a poll where the recording has none", {Call(LibraryOperation::CountDevices, 1)},
       OnHandle(LibraryOperation::CheckRxQueue, 2),
       "line=4 another call; recorded: GetDeviceString index=0 selector=0; "
       "program: CheckRxQueue handle=00ab0001"},
      {"a call after the recording's end",
       {Call(LibraryOperation::CountDevices, 1), String(2, 0), String(3, 2),
        Call(LibraryOperation::OpenDevice, 4), Flush(5), Write(6, kBegin),
        OnHandle(LibraryOperation::CheckRxQueue, 1900006), Read(1900007, 2),
        Write(1900008, kBlock0), Write(1900009, kExit),
        OnHandle(LibraryOperation::CloseDevice, 1900010)},
       Call(LibraryOperation::CountDevices, 1900011),
       "line=end the recording has ended; program: CountDevices"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Play(c.before);
    EXPECT_EQ(Expect(c.made, kReplayDiverged).status, kReplayOffRecording);
    EXPECT_EQ(std::string(ReplayDivergence()), c.says);
    // The recording has nothing to say from here on, not even what it holds next.
    const RecordedCall later = Expect(Call(LibraryOperation::CountDevices, 2000000), kReplayOff);
    EXPECT_EQ(later.status, kReplayOffRecording);
    EXPECT_EQ(std::string(ReplayDivergence()), c.says) << "only the first divergence is kept";
  }
}

// A damaged or crafted recording is refused whole, naming the line and what
// is wrong with it; nothing of it is played.
TEST(ReplayLoadTest, AHostileLineIsRefusedNamingItsLineAndWhy) {
  const std::string kLong(800, 'x');
  const std::string kLongerThanANote(kRecordedNoteMax, 'x');
  const std::string kBytes257(2 * 257, 'a');
  struct Case {
    std::string line;  // the third line, after a note and a sound call
    std::string why;
  };
  const std::vector<Case> cases = {
      // More bytes than the call moved: the replay would write past the program's buffer.
      {"5 ReadDevice handle=00ab0001 want=2 st=0 got=2 data=000102", "data longer than want"},
      {"5 ReadDevice handle=00ab0001 want=4 st=0 got=1 data=0001", "data longer than got"},
      {"5 WriteDevice handle=00ab0001 len=2 st=0 sent=2 data=100500", "data longer than len"},
      {"5 GetDeviceString index=0 selector=0 st=0 data=" + kBytes257,
       "data: more than 256 bytes"},
      {"5 WriteDevice handle=00ab0001 len=5 st=0 sent=5 data=100",
       "data: an odd number of hex digits"},
      {"5 WriteDevice handle=00ab0001 len=5 st=0 sent=5 data=10g5", "data: not hex"},
      // Numbers beyond their type, or not plain digits.
      {"5 CountDevices st=4294967296 count=1", "st is not a number from 0 to 4294967295"},
      {"5 CountDevices st=-1 count=1", "st is not a number from 0 to 4294967295"},
      {"5 CountDevices st= count=1", "st is not a number from 0 to 4294967295"},
      {"5 CountDevices st=+0 count=1", "st is not a number from 0 to 4294967295"},
      {"5 FlushDevice handle=00ab0001 send=256 receive=1 st=0",
       "send is not a number from 0 to 255"},
      {"5 CloseDevice handle=0x0b0001 st=0", "handle is not 8 hex digits"},
      {"5 CloseDevice handle=100ab0001 st=0", "handle is not 8 hex digits"},
      {"5 CloseDevice handle=ab0001 st=0", "handle is not 8 hex digits"},
      {"18446744073709551616 CountDevices st=0 count=1",
       "the time 18446744073709551616 is not a number of 64 bits"},
      {"5x CountDevices st=0 count=1", "the time 5x is not a number of 64 bits"},
      {"5 CheckRxQueue handle=00ab0001 st=0 waiting=0 qstatus=0 polls=0000000002 "
       "last=18446744073709551616",
       "last is not a number from 0 to 18446744073709551615"},
      // Fields missing, repeated, foreign or malformed.
      {"5 CountDevices st=0", "field count missing"},
      {"5 ReadDevice handle=00ab0001 want=2 st=0 got=2", "field data missing"},
      {"5 CountDevices st=0 count=1 st=0", "field st repeated"},
      {"5 ReadDevice handle=00ab0001 want=2 st=0 got=2 data=00 data=0001", "field data repeated"},
      {"5 CountDevices st=0 count=1 handle=00ab0001", "CountDevices has no field handle"},
      {"5 CountDevices st=0 colour=1", "CountDevices has no field colour"},
      {"5 OpenDevice index=0 st=0 handle=00ab0001 polls=1", "OpenDevice has no field polls"},
      {"5 CountDevices st=0 count=1 extra", "extra is not a field (key=value)"},
      // A control byte: no line the writer makes holds one, call or note.
      {std::string("5 CountDevices st=0 count=1 \x01\x7f=2", 32), "not text: byte 29 is 0x01"},
      {std::string("5 CountDevices st=0 count=1\0", 28), "not text: byte 28 is 0x00"},
      {std::string("5 start recording=1 pid=7 exe=C:\\a\0b.exe", 40),
       "not text: byte 35 is 0x00"},
      {std::string("\0\0\0\0", 4), "not text: byte 1 is 0x00"},
      // A run of empty polls that is not one.
      {"5 CheckRxQueue handle=00ab0001 st=0 waiting=0 qstatus=0 polls=0000000000 "
       "last=00000000000000000009",
       "a run of polls=0"},
      {"5 CheckRxQueue handle=00ab0001 st=0 waiting=0 qstatus=0 polls=0000000002",
       "polls and last come together"},
      {"5 CheckRxQueue handle=00ab0001 st=0 waiting=2 qstatus=0 polls=0000000002 "
       "last=00000000000000000009",
       "a run of polls that are not empty"},
      {"9 CheckRxQueue handle=00ab0001 st=0 waiting=0 qstatus=0 polls=0000000002 "
       "last=00000000000000000005",
       "a run that ends before it starts"},
      // Longer than any line the writer makes, note or call.
      {"5 note " + kLongerThanANote, "longer than " + std::to_string(kRecordedNoteMax - 1) + " bytes"},
      {"5 CountDevices st=0 count=1 " + kLong, "longer than 767 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string text = "1 start recording=1\n2 CountDevices st=0 count=1\n" + c.line +
                             "\n6 CountDevices st=0 count=1\n";
    char error[160] = "";
    EXPECT_FALSE(ReplayLoad(text.data(), static_cast<uint32_t>(text.size()), error, sizeof error));
    EXPECT_EQ(std::string(error), std::string("recording line 3: ") + c.why);
    // Nothing of the refused recording plays, not even its sound first call.
    RecordedCall answer;
    EXPECT_EQ(ReplayCall(Call(LibraryOperation::CountDevices, 1), &answer), kReplayDiverged);
  }
}

TEST(ReplayLoadTest, NotesAreSkippedAndARecordingOfNothingButNotesIsRefused) {
  const char kNotes[] =
      "# a comment\n\n5 start recording=1 pid=7 exe=C:\\app\\Gatewright.exe\n"
      "6 vendor-missing why=cannot-load error=126\nx CountDevices st=oops\n"
      "7 end\r\n";
  char error[128] = "";
  EXPECT_FALSE(ReplayLoad(kNotes, sizeof kNotes - 1, error, sizeof error));
  EXPECT_STREQ(error, "the recording holds no call");
  const std::string withCall = std::string(kNotes) + "8 CountDevices st=0 count=1\r\n";
  EXPECT_TRUE(ReplayLoad(withCall.data(), static_cast<uint32_t>(withCall.size()), error,
                         sizeof error))
      << error;
}

// A copy saved by an editor may start with a byte-order mark: its first
// line is still the call it was.
TEST(ReplayLoadTest, ARecordingSavedWithAByteOrderMarkIsRead) {
  const char kSaved[] = "\xEF\xBB\xBF" "1 CountDevices st=0 count=1\n";
  char error[128] = "";
  ASSERT_TRUE(ReplayLoad(kSaved, sizeof kSaved - 1, error, sizeof error)) << error;
  RecordedCall answer;
  EXPECT_EQ(ReplayCall(Call(LibraryOperation::CountDevices, 1), &answer), kReplayMatched)
      << ReplayDivergence();
  EXPECT_EQ(answer.count, 1u);
}

// A program deep in a customer's folders: its start note carries the whole
// path, far longer than any call line, and the recording must still load.
TEST(ReplayLoadTest, ANoteEndingInTheLongestPathIsRead) {
  // Three-byte characters, as deep non-ASCII folders give.
  std::string path = "C:";
  while (path.size() + 3 <= kRecordedPathBytesMax) path += "\xe6\xa1\x88";
  const std::string text = "5 start recording=1 pid=7 exe=" + path +
                           "\n6 CountDevices st=0 count=1\n";
  char error[128] = "";
  EXPECT_TRUE(ReplayLoad(text.data(), static_cast<uint32_t>(text.size()), error, sizeof error))
      << error;
}

TEST(ReplayLoadTest, ARecordingLongerThanItsBoundIsRefused) {
  std::string text = "1 CountDevices st=0 count=1\n";
  const std::string note = "# " + std::string(700, 'x') + "\n";
  while (text.size() + note.size() <= kReplayTextMax) text += note;
  text.resize(kReplayTextMax + 1, '\n');
  char error[128] = "";
  EXPECT_FALSE(ReplayLoad(text.data(), static_cast<uint32_t>(text.size()), error, sizeof error));
  EXPECT_EQ(std::string(error), "the recording is longer than " + std::to_string(kReplayTextMax) +
                                    " bytes");
  text.resize(kReplayTextMax);
  EXPECT_TRUE(ReplayLoad(text.data(), static_cast<uint32_t>(text.size()), error, sizeof error))
      << error;
}

// The program's buffer bounds every answer, whatever the recording holds.
TEST_F(ReplayTest, AnAnswerNeverCarriesMoreBytesThanAsked) {
  Expect(Call(LibraryOperation::CountDevices, 50000));
  RecordedCall small = String(50010, 0);
  small.length = 3;  // the recorded serial is "2023" and its NUL
  EXPECT_EQ(Expect(small).byteCount, 3u);

  RecordedCall none = String(50020, 2);
  none.length = 0;
  EXPECT_EQ(Expect(none).byteCount, 0u);

  Play({Call(LibraryOperation::OpenDevice, 50030), Flush(50040), Write(51000, kBegin)});
  uint8_t reply[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  uint32_t count = 0;
  uint64_t readyUs = 0;
  ASSERT_TRUE(ReplayUpcomingReply(reply, 1, &count, &readyUs));
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(reply[1], 0xEE) << "written past the room given";
}

TEST(RecordingFormatTest, EveryOperationReadsBackAsWritten) {
  std::vector<RecordedCall> calls;
  for (int k = 0; k < kLibraryOperationCount; ++k) {
    const LibraryOperation op = static_cast<LibraryOperation>(k);
    RecordedCall call = Call(op, 123456789012ull + k);
    call.handle = 0xDEADBEEF;
    call.status = op == LibraryOperation::ReadDevice ? 7 : 0;
    call.count = 3;
    call.length = 21;
    if (op == LibraryOperation::GetDeviceString || op == LibraryOperation::ReadDevice ||
        op == LibraryOperation::WriteDevice) {
      call.byteCount = op == LibraryOperation::GetDeviceString ? kRecordedBytesMax : 3;
      for (uint32_t i = 0; i < call.byteCount; ++i) call.bytes[i] = static_cast<uint8_t>(i * 7);
    }
    calls.push_back(call);
  }
  RecordedCall run = OnHandle(LibraryOperation::CheckRxQueue, 5);
  run.polls = 4000000;
  run.lastUs = 2000005;
  calls.push_back(run);
  // A run of one empty poll, the most common run of all.
  run.polls = 1;
  run.lastUs = run.timeUs;
  calls.push_back(run);

  for (const RecordedCall& call : calls) {
    char line[kRecordedLineMax];
    const uint32_t length = FormatRecordedCall(call, line);
    ASSERT_EQ(line[length - 1], '\n');
    RecordedCall back;
    bool isNote = true;
    ASSERT_TRUE(ParseRecordedCall(line, length - 1, &back, &isNote)) << line;
    EXPECT_EQ(back.op, call.op) << line;
    EXPECT_EQ(back.timeUs, call.timeUs) << line;
    EXPECT_EQ(back.status, call.status) << line;
    EXPECT_EQ(back.polls, call.polls) << line;
    EXPECT_EQ(back.lastUs, call.lastUs) << line;
    EXPECT_EQ(std::vector<uint8_t>(back.bytes, back.bytes + back.byteCount),
              std::vector<uint8_t>(call.bytes, call.bytes + call.byteCount))
        << line;
    if (call.op != LibraryOperation::CountDevices && call.op != LibraryOperation::GetDeviceString &&
        call.op != LibraryOperation::OpenDevice) {
      EXPECT_EQ(back.handle, call.handle) << line;
    }
  }
}

TEST(RecordingFormatTest, APollRunKeepsItsLengthAsItGrows) {
  RecordedCall run = OnHandle(LibraryOperation::CheckRxQueue, 1000);
  run.polls = 1;
  run.lastUs = 1000;
  char line[kRecordedLineMax];
  const uint32_t first = FormatRecordedCall(run, line);
  run.polls = 4294967295u;
  run.lastUs = 18446744073709551615ull;
  EXPECT_EQ(FormatRecordedCall(run, line), first) << line;
}

TEST(RecordingFormatTest, DeviceStringsEndAtTheirNulOrFillTheBuffer) {
  uint8_t buffer[kRecordedBytesMax];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(DeviceStringBytes(buffer, sizeof buffer), kRecordedBytesMax);
  std::memcpy(buffer, "2023", 5);
  EXPECT_EQ(DeviceStringBytes(buffer, sizeof buffer), 5u);
  buffer[0] = 0;
  EXPECT_EQ(DeviceStringBytes(buffer, sizeof buffer), 1u);
}

}  // namespace
