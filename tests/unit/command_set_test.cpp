#include "device/command_set.h"

#include <gtest/gtest.h>

#include <vector>

#include "device/unit_connection.h"
#include "tests/fakes/fake_world.h"
#include "tests/fakes/update_facts.h"

namespace {

class CommandSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::AttachDevice("2023");
    OpenUnit();
    ASSERT_NE(DeviceHandle, kNoDevice);
  }
  void TearDown() override { fake::Reset(); }
};

std::vector<uint8_t> LastWrite() {
  auto writes = fake::TheWorld().Calls(fake::Op::WriteDevice);
  return writes.empty() ? std::vector<uint8_t>{} : writes.back().bytes;
}

TEST_F(CommandSetTest, ConstantPacketsGoOutByteForByte) {
  // The program's bytes against the unit's own statement of them.
  SendCommand(kBeginUpdate, sizeof kBeginUpdate);
  EXPECT_EQ(LastWrite(), facts::Packet(UnitCommand::BeginUpdate));
  SendCommand(kExitIspMode, sizeof kExitIspMode);
  EXPECT_EQ(LastWrite(), facts::Packet(UnitCommand::ExitIspMode));
  SendResetUnit();
  EXPECT_EQ(LastWrite(), facts::Packet(UnitCommand::ResetUnit));
  auto reads = fake::TheWorld().Calls(fake::Op::ReadDevice);
  EXPECT_EQ(reads.back().bytesWanted, 1u) << "ResetUnit reads one reply byte";
}

TEST_F(CommandSetTest, SetBlockIndexCarriesTheBlock) {
  for (int block : {0, 1, 128, 247}) {
    uint8_t packet[kSetBlockIndexBytes];
    BuildSetBlockIndex(packet, static_cast<uint8_t>(block));
    SendCommand(packet, sizeof packet);
    EXPECT_EQ(LastWrite(), facts::Packet(UnitCommand::SetBlockIndex, block));
  }
}

// Byte 0 is never looked at; only status byte 1 == 1 accepts, and only
// when both bytes arrived.
TEST_F(CommandSetTest, ReplyJudgement) {
  struct Case {
    std::vector<uint8_t> reply;
    bool accepted;
  } const cases[] = {
      {{0x00, 0x01}, true},  {{0xFF, 0x01}, true},  {{0x01, 0x00}, false},
      {{0x01, 0x02}, false}, {{0x00, 0xFF}, false}, {{0x01}, false},
  };
  for (const Case& c : cases) {
    fake::TheWorld().reply = [&c](const fake::Event&) { return fake::Reply{c.reply, 0}; };
    EXPECT_EQ(SendCommand(kBeginUpdate, sizeof kBeginUpdate), c.accepted)
        << "reply of " << c.reply.size() << " bytes, status "
        << (c.reply.size() > 1 ? int(c.reply[1]) : -1);
  }
}

// The count the read reports decides whether byte 1 is a byte of this reply.
TEST_F(CommandSetTest, ReportedCountDecidesWhetherTheStatusIsRead) {
  struct Case {
    uint32_t reported;
    bool accepted;
  } const cases[] = {{0, false}, {1, false}, {2, true}, {3, true}};
  for (const Case& c : cases) {
    fake::TheWorld().reply = [](const fake::Event&) { return fake::Reply{{0x00, 0x01}, 0}; };
    fake::TheWorld().readCount = [&c](uint32_t, uint32_t* reported) { *reported = c.reported; };
    EXPECT_EQ(SendCommand(kBeginUpdate, sizeof kBeginUpdate), c.accepted) << c.reported;
  }
}

TEST_F(CommandSetTest, ResetUnitCountsAsDoneWhateverTheByte) {
  for (uint8_t value : {0x00, 0x01, 0xFF}) {
    fake::TheWorld().reply = [value](const fake::Event&) { return fake::Reply{{value}, 0}; };
    EXPECT_TRUE(SendResetUnit()) << int(value);
  }
  fake::TheWorld().reply = [](const fake::Event&) { return fake::Reply{}; };
  EXPECT_FALSE(SendResetUnit()) << "no reply at all";
}

}  // namespace
