#include "update/update_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "device/unit_connection.h"
#include "tests/fakes/conversation.h"
#include "tests/fakes/fake_world.h"
#include "tests/fakes/update_script.h"
#include "tests/fakes/update_facts.h"
#include "update/firmware_image.h"

namespace {

using fake::Command;
using fake::Op;
using fake::Padded;
using fake::Script;

constexpr uint32_t kBoxStandMs = 1500;

class UpdateSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshWorld(); }
  void TearDown() override { fake::Reset(); }

  // One unit "2023" attached, nothing open, the clock at 0.
  static void FreshWorld() {
    fake::Reset();
    fake::AttachDevice("2023");
    fake::TheWorld().boxStandMs = kBoxStandMs;
  }

  struct Outcome {
    fake::Ending end;
    uint32_t result = 12345;
  };
  static Outcome RunUpdate() {
    Outcome out;
    out.end = fake::RunToEnd([&out] { out.result = RunFirmwareUpdate(nullptr); });
    return out;
  }
};

// ---- Pieces of the expected conversation ----------------------------------

// A packet the update sends, as the fake's log and the update's statement
// both name it, so that a row says once which ones the unit refuses: the
// fake rejects them and the expected conversation shows them refused.
struct SentPacket {
  Command command;
  int ordinal;  // of its kind, from 1
  int block;
  int page;
};
using RefusedPackets = std::function<bool(const SentPacket&)>;

std::function<bool(const fake::Event&)> OnWrites(const RefusedPackets& refused) {
  return [refused](const fake::Event& e) {
    return refused({e.command, e.commandOrdinal, e.block, e.page});
  };
}

fake::Refused OnExchanges(const RefusedPackets& refused) {
  return [refused](const facts::Exchange& e) {
    return refused({e.command, e.ordinal, e.block, e.page});
  };
}

const std::vector<uint8_t> kExitIsp = facts::Packet(UnitCommand::ExitIspMode);

// The abort's row, its alert and its own ExitIspMode.
Script& Aborted(Script& s, const wchar_t* words) {
  s.Row(Padded(words, 35)).Box(L" ", facts::kCriticalCaption, MB_ICONWARNING);
  return s.Wait(facts::kCommandDelayMs).Send(kExitIsp);
}

// ---- A complete update -----------------------------------------------------

TEST_F(UpdateSequenceTest, CompleteUpdateAgainstAnAcceptingUnit) {
  // However long the success box stands, ExitIspMode follows its dismissal by 100 ms.
  for (uint32_t boxStandMs : {0u, 1u, 600000u}) {
    SCOPED_TRACE("success box stands " + std::to_string(boxStandMs) + " ms");
    FreshWorld();
    fake::TheWorld().boxStandMs = boxStandMs;

    Outcome out = RunUpdate();
    EXPECT_FALSE(out.end.processExited);
    EXPECT_EQ(out.result, 0u);

    Script expected(0, boxStandMs);
    fake::WholeUpdate(expected);
    expected.Library(Op::CloseDevice).CloseRequest();
    EXPECT_TRUE(fake::SameConversation(expected.lines, fake::Conversation()));

    const fake::World& w = fake::TheWorld();
    EXPECT_EQ(w.Calls(Op::WriteDevice).size(), facts::UpdateExchangeCount());
    EXPECT_TRUE(std::equal(w.flash.begin(), w.flash.end(), FirmwareImage))
        << "the unit's flash differs from the image";
    EXPECT_TRUE(std::all_of(w.pageWrites.begin(), w.pageWrites.end(),
                            [](int writes) { return writes == 1; }))
        << "a page was written other than once";
    EXPECT_EQ(DeviceHandle, kNoDevice);

    // The timing the user and the unit see, read off the log directly.
    std::vector<fake::Event> library = w.LibraryCalls();
    ASSERT_FALSE(library.empty());
    EXPECT_EQ(library.front().atMs, facts::kPrepareDelayMs) << "first library call";
    const fake::Event box = w.Boxes().at(0);
    const fake::Event exitIsp = w.Writes(Command::ExitIspMode).at(0);
    const fake::Event reset = w.Writes(Command::ResetUnit).at(0);
    EXPECT_EQ(exitIsp.atMs, box.atMs + boxStandMs + facts::kCommandDelayMs);
    auto exitIspReply = std::find_if(w.log.begin(), w.log.end(), [&](const fake::Event& e) {
      return e.op == Op::ReadDevice && e.atMs >= exitIsp.atMs;
    });
    ASSERT_NE(exitIspReply, w.log.end());
    EXPECT_EQ(reset.atMs, exitIspReply->atMs + facts::kCommandDelayMs);
  }
}

// ---- Every other way a run goes ---------------------------------------------

TEST_F(UpdateSequenceTest, FailurePaths) {
  struct Case {
    const char* name;
    RefusedPackets refused;  // empty: the unit refuses none
    std::function<void(fake::World&)> arrange;  // empty: nothing more to arrange
    std::function<Script(const fake::Refused&)> expected;
    bool processExits;  // with exit code 1; otherwise the run returns 0
  } const cases[] = {
      {"no unit attached", nullptr,
       [](fake::World&) { ASSERT_EQ(fake::PlayScenario("devices none"), ""); },
       [](const fake::Refused&) {
         Script s(0, kBoxStandMs);
         s.Row(Padded(L"preparing...", 38)).Wait(facts::kPrepareDelayMs).Library(Op::CountDevices);
         s.Box(L"Usb device not connected!", L" ", MB_ICONWARNING);
         return s;
       },
       false},
      {"BeginUpdate rejected",
       [](const SentPacket& p) { return p.command == Command::BeginUpdate; }, nullptr,
       [](const fake::Refused& refused) {
         Script s(0, kBoxStandMs);
         fake::WholeUpdate(s, refused);
         s.Library(Op::CloseDevice).CloseRequest();
         return s;
       },
       false},
      {"page 5 of block 17 rejected",
       [](const SentPacket& p) {
         return p.command == Command::WritePage && p.block == 17 && p.page == 5;
       },
       nullptr,
       [](const fake::Refused& refused) {
         Script s(0, kBoxStandMs);
         fake::WholeUpdate(s, refused);
         Aborted(s, L"Chip Write error").Library(Op::CloseDevice).Exit(1);
         return s;
       },
       true},
      {"a unit that rejects everything", [](const SentPacket&) { return true; }, nullptr,
       [](const fake::Refused& refused) {
         Script s(0, kBoxStandMs);
         fake::WholeUpdate(s, refused);
         const facts::Exchange abortExit{Command::ExitIspMode, 2, -1, -1, facts::Gap::None, 0};
         Aborted(s, L"Chip Write error")
             .Box(facts::RefusalText(abortExit), facts::kCriticalCaption, MB_ICONWARNING);
         s.Library(Op::CloseDevice).Exit(1);
         return s;
       },
       true},
      {"ExitIspMode rejected once",
       [](const SentPacket& p) { return p.command == Command::ExitIspMode && p.ordinal == 1; },
       nullptr,
       [](const fake::Refused& refused) {
         Script s(0, kBoxStandMs);
         fake::WholeUpdate(s, refused);
         Aborted(s, L"ERROR exit ISP mode").Library(Op::CloseDevice).Exit(1);
         return s;
       },
       true},
      {"ExitIspMode rejected in the sequence and again in the abort",
       [](const SentPacket& p) { return p.command == Command::ExitIspMode; }, nullptr,
       [](const fake::Refused& refused) {
         Script s(0, kBoxStandMs);
         fake::WholeUpdate(s, refused);
         const facts::Exchange abortExit{Command::ExitIspMode, 2, -1, -1, facts::Gap::None, 0};
         Aborted(s, L"ERROR exit ISP mode")
             .Box(facts::RefusalText(abortExit), facts::kCriticalCaption, MB_ICONWARNING);
         s.Library(Op::CloseDevice).Exit(1);
         return s;
       },
       true},
      {"ResetUnit without a reply", nullptr,
       [](fake::World& w) {
         w.reply = [](const fake::Event& e) {
           return e.command == Command::ResetUnit ? fake::Reply{} : fake::AcceptingReply(e);
         };
       },
       [](const fake::Refused&) {
         // The reply is waited for in full before the exchange counts as failed.
         Script s(0, kBoxStandMs);
         const facts::Exchange& reset = *facts::FindExchange(Command::ResetUnit, -1, -1);
         fake::Exchanges(fake::Opening(s), 1, reset.number - 1);
         fake::GapBefore(s, reset).Send(facts::PacketOf(reset)).Elapse(facts::kReplyWaitMs);
         s.Box(facts::RefusalText(reset), facts::kCriticalCaption, MB_ICONWARNING);
         s.Library(Op::CloseDevice).CloseRequest();
         return s;
       },
       false},
      {"closing the unit fails", nullptr,
       [](fake::World& w) {
         w.failCall = [](const fake::Event& e) { return e.op == Op::CloseDevice; };
       },
       [](const fake::Refused&) {
         Script s(0, kBoxStandMs);
         fake::WholeUpdate(s);
         s.Library(Op::CloseDevice, 1);
         s.Box(L"Unable to close device handle!", L" ", MB_ICONWARNING).CloseRequest();
         return s;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshWorld();
    if (c.refused) fake::TheWorld().reply = fake::RejectWhen(OnWrites(c.refused));
    if (c.arrange) c.arrange(fake::TheWorld());

    Outcome out = RunUpdate();

    const fake::Refused refused =
        c.refused ? OnExchanges(c.refused) : fake::Refused(fake::NoneRefused);
    EXPECT_TRUE(fake::SameConversation(c.expected(refused).lines, fake::Conversation()));
    EXPECT_EQ(out.end.processExited, c.processExits);
    if (c.processExits) {
      EXPECT_EQ(out.end.exitCode, 1);
    } else {
      EXPECT_EQ(out.result, 0u);
    }
    EXPECT_EQ(DeviceHandle, kNoDevice);
  }
}

}  // namespace
