#include "device/unit_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/command_set.h"
#include "tests/fakes/fake_world.h"

namespace {

using fake::Event;
using fake::Op;

class UnitConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { fake::Reset(); }
  fake::World& world() { return fake::TheWorld(); }

  void Open() {
    fake::AttachDevice("2023");
    OpenUnit();
    ASSERT_NE(DeviceHandle, kNoDevice);
    world().log.clear();
  }
};

// The library calls, rows and boxes in order, as text, without the times and
// without the queue polls.
std::vector<std::string> Conversation() {
  std::vector<std::string> out;
  for (const Event& e : fake::TheWorld().log) {
    if (e.op == Op::CheckRxQueue || e.op == Op::Wait) continue;
    std::string d = fake::Describe(e);
    out.push_back(d.substr(d.find(' ') + 1));
  }
  return out;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "\n  " + l;
  return s;
}

void ExpectConversation(const std::vector<std::string>& expected) {
  std::vector<std::string> actual = Conversation();
  EXPECT_EQ(expected, actual) << "expected:" << Joined(expected) << "\nactual:" << Joined(actual);
}

// The handle the unit gave at its last successful open.
UsbHandle OpenedHandle() {
  auto opens = fake::TheWorld().Calls(Op::OpenDevice);
  return opens.empty() ? kNoDevice : opens.back().handle;
}

// ---- OpenUnit -------------------------------------------------------------

TEST_F(UnitConnectionTest, OpensTheUnitInTheWrittenOrder) {
  fake::AttachDevice("1999");
  fake::AttachDevice("2023");
  OpenUnit();
  EXPECT_EQ(DeviceHandle, OpenedHandle());
  ExpectConversation({"CountDevices", "GetDeviceString index 0 selector 0",
                       "GetDeviceString index 1 selector 0", "GetDeviceString index 1 selector 2",
                       "OpenDevice index 1", "FlushDevice"});
  auto flush = world().Calls(Op::FlushDevice);
  EXPECT_EQ(flush[0].flushSend, 1u);
  EXPECT_EQ(flush[0].flushReceive, 1u);
  EXPECT_EQ(flush[0].handle, OpenedHandle());
}

TEST_F(UnitConnectionTest, NoDeviceOrFailingCountShowsOneBoxAndClosesNothing) {
  struct Case {
    const char* name;
    const char* scenario;
    bool countFails;
  } const cases[] = {
      {"no device attached", "devices none\n", false},
      {"CountDevices fails", "fail CountDevices call 1\n", true},
      // A library that writes a count and then fails: the count is not used.
      {"CountDevices fails after writing a count", "fail CountDevices call 1 carried-out\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    ASSERT_EQ(fake::PlayScenario(c.scenario), "");
    OpenUnit();
    EXPECT_EQ(DeviceHandle, kNoDevice);
    ExpectConversation({std::string("CountDevices") + (c.countFails ? " -> fails" : ""),
                         "Box \"Usb device not connected!\" / \" \" / warning"});
  }
}

TEST_F(UnitConnectionTest, LowestMatchingIndexWinsAndLaterDevicesAreNotQueried) {
  fake::AttachDevice("2023");
  fake::AttachDevice("2023");
  OpenUnit();
  EXPECT_NE(DeviceHandle, kNoDevice);
  for (const Event& e : world().LibraryCalls()) {
    if (e.op == Op::GetDeviceString || e.op == Op::OpenDevice) {
      EXPECT_EQ(e.deviceIndex, 0u) << fake::Describe(e);
    }
  }
}

TEST_F(UnitConnectionTest, OnlyTheExactSerialMatches) {
  std::string noNul(kDeviceStringBytes, '2');
  std::string noNulPrefix = "2023" + std::string(kDeviceStringBytes - 4, 'x');
  const std::string nearMisses[] = {"20234", "2023 ", "", "202", " 2023", noNul, noNulPrefix};
  for (const std::string& serial : nearMisses) {
    SCOPED_TRACE("serial \"" + serial.substr(0, 8) + "\" of " + std::to_string(serial.size()));
    fake::Reset();
    fake::AttachDevice(serial);
    OpenUnit();
    EXPECT_EQ(DeviceHandle, kNoDevice);
    EXPECT_EQ(world().Calls(Op::OpenDevice).size(), 0u);
    ASSERT_EQ(world().Boxes().size(), 1u);
    EXPECT_EQ(world().Boxes()[0].text, L"Usb device not connected!");
  }
}

// The library writes 256 bytes with no terminator; a match must not be
// looked for beyond them (AddressSanitizer builds catch an overread).
TEST_F(UnitConnectionTest, SerialWithoutTerminatorIsNotReadPastTheBuffer) {
  fake::AttachDevice(std::string(kDeviceStringBytes, '\xFF'));
  fake::AttachDevice("2023");
  OpenUnit();
  EXPECT_NE(DeviceHandle, kNoDevice);
  EXPECT_EQ(world().Calls(Op::OpenDevice)[0].deviceIndex, 1u);
}

TEST_F(UnitConnectionTest, FailingSerialQueryIsReportedAndTheScanGoesOn) {
  ASSERT_EQ(fake::PlayScenario("device 2023 failing\ndevice 2023\n"), "");
  OpenUnit();
  EXPECT_NE(DeviceHandle, kNoDevice);
  ExpectConversation({"CountDevices", "GetDeviceString index 0 selector 0 -> fails",
                       "Box \"Error retrieving serial string!\" / \" \" / warning",
                       "GetDeviceString index 1 selector 0", "GetDeviceString index 1 selector 2",
                       "OpenDevice index 1", "FlushDevice"});
}

// A failure after the match closes what was opened, shows nothing itself
// and leaves no unit open; a close only happens where a handle was written.
TEST_F(UnitConnectionTest, FailuresAfterTheMatchCloseQuietly) {
  struct Case {
    const char* name;
    Op failing;
    uint32_t selector;
    bool closeFails;
    std::vector<std::string> tail;  // after the serial scan
  } const cases[] = {
      {"second string", Op::GetDeviceString, 2, false,
       {"GetDeviceString index 0 selector 2 -> fails"}},
      {"open", Op::OpenDevice, 0, false, {"GetDeviceString index 0 selector 2", "OpenDevice index 0 -> fails"}},
      {"flush", Op::FlushDevice, 0, false,
       {"GetDeviceString index 0 selector 2", "OpenDevice index 0", "FlushDevice -> fails",
        "CloseDevice"}},
      {"flush, then close", Op::FlushDevice, 0, true,
       {"GetDeviceString index 0 selector 2", "OpenDevice index 0", "FlushDevice -> fails",
        "CloseDevice -> fails", "Box \"Unable to close device handle!\" / \" \" / warning"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    fake::AttachDevice("2023");
    world().failCall = [&c](const Event& e) {
      if (e.op == Op::CloseDevice) return c.closeFails;
      return e.op == c.failing && (e.op != Op::GetDeviceString || e.selector == c.selector);
    };
    OpenUnit();
    EXPECT_EQ(DeviceHandle, kNoDevice);
    std::vector<std::string> expected = {"CountDevices", "GetDeviceString index 0 selector 0"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    ExpectConversation(expected);
  }
}

// What a failed open leaves in the handle is the library's choice; a handle
// written there is closed.
TEST_F(UnitConnectionTest, OpenFailingAfterWritingAHandleIsClosed) {
  ASSERT_EQ(fake::PlayScenario("fail OpenDevice call 1 carried-out\n"), "");
  OpenUnit();
  EXPECT_EQ(DeviceHandle, kNoDevice);
  ExpectConversation({"CountDevices", "GetDeviceString index 0 selector 0",
                       "GetDeviceString index 0 selector 2", "OpenDevice index 0 -> fails",
                       "CloseDevice"});
  EXPECT_EQ(world().Calls(Op::CloseDevice)[0].handle, world().Calls(Op::OpenDevice)[0].handle);
  EXPECT_FALSE(UnitIsOpen()) << "the unit was left open";
}

// ---- CloseUnit --------------------------------------------------------------

TEST_F(UnitConnectionTest, CloseUnitAlwaysLeavesNoDevice) {
  Open();
  world().failCall = [](const Event& e) { return e.op == Op::CloseDevice; };
  CloseUnit();
  EXPECT_EQ(DeviceHandle, kNoDevice);
  CloseUnit();  // nothing left to close: no call, no second box
  ExpectConversation({"CloseDevice -> fails",
                       "Box \"Unable to close device handle!\" / \" \" / warning"});
}

TEST_F(UnitConnectionTest, CloseUnitWithNoUnitCallsNothing) {
  CloseUnit();
  EXPECT_EQ(DeviceHandle, kNoDevice);
  EXPECT_TRUE(world().log.empty());
}

// ---- ExchangeCommand --------------------------------------------------------

TEST_F(UnitConnectionTest, ExchangeWithNoUnitCallsNothing) {
  uint8_t reply[2] = {};
  EXPECT_FALSE(ExchangeCommand(kBeginUpdate, 5, reply, 2));
  EXPECT_TRUE(world().log.empty());
}

TEST_F(UnitConnectionTest, ExchangeWritesPollsAndReads) {
  Open();
  world().reply = [](const Event&) { return fake::Reply{{0xAB, 0xCD}, 7}; };
  uint8_t reply[2] = {};
  EXPECT_TRUE(ExchangeCommand(kBeginUpdate, 5, reply, 2));
  EXPECT_EQ(reply[0], 0xAB);
  EXPECT_EQ(reply[1], 0xCD);
  // The read follows the first poll that sees a byte, 7 ms after the write.
  auto polls = world().Calls(Op::CheckRxQueue);
  ASSERT_EQ(polls.size(), 8u);
  EXPECT_EQ(polls.back().bytesWaiting, 2u);
  auto read = world().Calls(Op::ReadDevice);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].bytesWanted, 2u) << "asks for exactly the reply length";
  EXPECT_EQ(read[0].atMs, 7u);
  EXPECT_TRUE(world().Rows().empty());
}

TEST_F(UnitConnectionTest, NoReplyGivesUpAfterTheWaitWithoutAWord) {
  Open();
  world().nowMs = 500;
  world().reply = [](const Event&) { return fake::Reply{}; };
  uint8_t reply[2] = {};
  EXPECT_FALSE(ExchangeCommand(kBeginUpdate, 5, reply, 2));
  EXPECT_EQ(world().nowMs, 500u + kReplyWaitMs) << "2000 ms counted from the write";
  EXPECT_TRUE(world().Rows().empty());
  EXPECT_TRUE(world().Boxes().empty());
  EXPECT_TRUE(world().Calls(Op::ReadDevice).empty());
}

// The tick counter wraps to 0 during the wait: the wait still lasts 2000 ms,
// neither ending at once nor running on for 49 days.
TEST_F(UnitConnectionTest, WaitSurvivesTheTickWrapping) {
  for (uint32_t beforeWrap : {1u, 1000u, 1999u}) {
    SCOPED_TRACE(beforeWrap);
    fake::Reset();
    Open();
    world().tickAtZero = 0u - beforeWrap;
    world().reply = [](const Event&) { return fake::Reply{}; };
    uint8_t reply[2] = {};
    EXPECT_FALSE(ExchangeCommand(kBeginUpdate, 5, reply, 2));
    EXPECT_EQ(world().nowMs, kReplyWaitMs);
  }
}

TEST_F(UnitConnectionTest, ReplyLateInTheWaitIsTaken) {
  Open();
  world().reply = [](const Event&) { return fake::Reply{{0x00, 0x01}, kReplyWaitMs - 1}; };
  uint8_t reply[2] = {};
  EXPECT_TRUE(ExchangeCommand(kBeginUpdate, 5, reply, 2));
}

TEST_F(UnitConnectionTest, FailedQueueCheckEndsTheExchangeWithoutARead) {
  Open();
  world().failCall = [](const Event& e) {
    return e.op == Op::CheckRxQueue && fake::TheWorld().opCount[int(Op::CheckRxQueue)] == 0;
  };
  world().reply = [](const Event&) { return fake::Reply{{0x00, 0x01}, 1}; };
  uint8_t reply[2] = {};
  EXPECT_FALSE(ExchangeCommand(kBeginUpdate, 5, reply, 2));
  ExpectConversation({"WriteDevice BeginUpdate [10 05 C8 0F 40]",
                       "Box \"Error Checking Queue\" / \" \" / warning"});
  EXPECT_EQ(world().Calls(Op::CheckRxQueue).size(), 2u) << "the loop goes on until bytes come";
}

TEST_F(UnitConnectionTest, FailedWriteOrReadIsReported) {
  struct Case {
    Op failing;
    const wchar_t* box;
  } const cases[] = {{Op::WriteDevice, L"Error Sending Code"}, {Op::ReadDevice, L"Error Reading Data"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fake::OpName(c.failing));
    fake::Reset();
    Open();
    const UsbHandle opened = DeviceHandle;
    world().failCall = [&c](const Event& e) { return e.op == c.failing; };
    uint8_t reply[2] = {};
    EXPECT_FALSE(ExchangeCommand(kBeginUpdate, 5, reply, 2));
    ASSERT_EQ(world().Boxes().size(), 1u);
    EXPECT_EQ(world().Boxes()[0].text, c.box);
    EXPECT_EQ(world().Boxes()[0].caption, L" ");
    EXPECT_EQ(world().Boxes()[0].icon, static_cast<unsigned long>(MB_ICONWARNING));
    EXPECT_EQ(DeviceHandle, opened) << "a failed exchange leaves the unit open";
  }
}

TEST_F(UnitConnectionTest, ReadOfAnotherLengthDrawsTheRowAndStillSucceeds) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    uint32_t reported;  // 0: what the read delivered
    std::vector<uint8_t> buffer;
  } const cases[] = {
      {"one byte of two", {0x00}, 0, {0x00, 0x66}},
      {"more reported than asked", {0x00, 0x01}, 3, {0x00, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    Open();
    world().reply = [&c](const Event&) { return fake::Reply{c.reply, 0}; };
    if (c.reported != 0)
      world().readCount = [&c](uint32_t, uint32_t* reported) { *reported = c.reported; };
    uint8_t reply[2] = {0x55, 0x66};
    EXPECT_TRUE(ExchangeCommand(kBeginUpdate, 5, reply, 2));
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 2), c.buffer)
        << "the buffer holds what was read and nothing beyond it";
    ASSERT_EQ(world().Rows().size(), 1u);
    EXPECT_EQ(world().Rows()[0].text, L"BytesRead not same as datalength                ");
    EXPECT_EQ(world().Rows()[0].text.size(), 48u);
    EXPECT_EQ(world().Rows()[0].row, StatusRowTop);
  }
}

// Nothing empties the queue between exchanges: a reply that came after its
// exchange gave up is read as the start of the next one.
TEST_F(UnitConnectionTest, LeftoverBytesAreReadByTheNextExchange) {
  Open();
  int n = 0;
  world().reply = [&n](const Event&) {
    return ++n == 1 ? fake::Reply{{0xA1, 0xA2}, kReplyWaitMs + 100} : fake::Reply{{0xB1, 0xB2}, 0};
  };
  uint8_t reply[2] = {};
  EXPECT_FALSE(ExchangeCommand(kBeginUpdate, 5, reply, 2));
  world().nowMs += 200;
  EXPECT_TRUE(ExchangeCommand(kBeginUpdate, 5, reply, 2));
  EXPECT_EQ(reply[0], 0xA1);
  EXPECT_EQ(reply[1], 0xA2);
}

// More bytes than asked for: the rest waits in the queue and starts the
// next exchange's reply.
TEST_F(UnitConnectionTest, BytesBeyondTheReplyStartTheNextOne) {
  ASSERT_EQ(fake::PlayScenario("reply write 1 00 01 7f\n"), "");
  OpenUnit();
  ASSERT_NE(DeviceHandle, kNoDevice);
  uint8_t reply[2] = {};
  EXPECT_TRUE(ExchangeCommand(kBeginUpdate, 5, reply, 2));
  EXPECT_EQ(reply[0], 0x00);
  EXPECT_EQ(reply[1], 0x01);
  EXPECT_TRUE(ExchangeCommand(kBeginUpdate, 5, reply, 2));
  EXPECT_EQ(reply[0], 0x7F) << "the leftover byte comes first";
  EXPECT_EQ(reply[1], 0x00);
  EXPECT_FALSE(SendCommand(kBeginUpdate, 5)) << "still shifted: 01 left over, then the next reply's 00";
}

}  // namespace
