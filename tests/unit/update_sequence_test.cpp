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
    std::function<void(fake::World&)> arrange;
    std::function<Script()> expected;
    bool processExits;  // with exit code 1; otherwise the run returns 0
  } const cases[] = {
      {"no unit attached",
       [](fake::World&) { ASSERT_EQ(fake::PlayScenario("devices none"), ""); },
       [] {
         Script s(0, kBoxStandMs);
         s.Row(Padded(L"preparing...", 38)).Wait(facts::kPrepareDelayMs).Library(Op::CountDevices);
         s.Box(L"Usb device not connected!", L" ", MB_ICONWARNING);
         return s;
       },
       false},
      {"BeginUpdate rejected",
       [](fake::World& w) {
         w.reply = fake::RejectWhen([](const fake::Event& e) {
           return e.command == Command::BeginUpdate;
         });
       },
       [] {
         Script s(0, kBoxStandMs);
         fake::WholeUpdate(s, [](const facts::Exchange& e) {
           return e.command == Command::BeginUpdate;
         });
         s.Library(Op::CloseDevice).CloseRequest();
         return s;
       },
       false},
      {"page 5 of block 17 rejected",
       [](fake::World& w) {
         w.reply = fake::RejectWhen([](const fake::Event& e) {
           return e.command == Command::WritePage && e.block == 17 && e.page == 5;
         });
       },
       [] {
         Script s(0, kBoxStandMs);
         fake::WholeUpdate(s, [](const facts::Exchange& e) {
           return e.command == Command::WritePage && e.block == 17 && e.page == 5;
         });
         Aborted(s, L"Chip Write error").Library(Op::CloseDevice).Exit(1);
         return s;
       },
       true},
      {"a unit that rejects everything",
       [](fake::World& w) {
         w.reply = fake::RejectWhen([](const fake::Event&) { return true; });
       },
       [] {
         Script s(0, kBoxStandMs);
         fake::WholeUpdate(s, [](const facts::Exchange&) { return true; });
         const facts::Exchange abortExit{Command::ExitIspMode, 2, -1, -1, facts::Gap::None, 0};
         Aborted(s, L"Chip Write error").Box(facts::RefusalText(abortExit), facts::kCriticalCaption,
                                             MB_ICONWARNING);
         s.Library(Op::CloseDevice).Exit(1);
         return s;
       },
       true},
      {"ExitIspMode rejected once",
       [](fake::World& w) {
         w.reply = fake::RejectWhen([](const fake::Event& e) {
           return e.command == Command::ExitIspMode && e.commandOrdinal == 1;
         });
       },
       [] {
         Script s(0, kBoxStandMs);
         fake::WholeUpdate(s, [](const facts::Exchange& e) {
           return e.command == Command::ExitIspMode;
         });
         Aborted(s, L"ERROR exit ISP mode").Library(Op::CloseDevice).Exit(1);
         return s;
       },
       true},
      {"ExitIspMode rejected in the sequence and again in the abort",
       [](fake::World& w) {
         w.reply = fake::RejectWhen([](const fake::Event& e) {
           return e.command == Command::ExitIspMode;
         });
       },
       [] {
         Script s(0, kBoxStandMs);
         fake::WholeUpdate(s, [](const facts::Exchange& e) {
           return e.command == Command::ExitIspMode;
         });
         const facts::Exchange abortExit{Command::ExitIspMode, 2, -1, -1, facts::Gap::None, 0};
         Aborted(s, L"ERROR exit ISP mode").Box(facts::RefusalText(abortExit), facts::kCriticalCaption,
                                                MB_ICONWARNING);
         s.Library(Op::CloseDevice).Exit(1);
         return s;
       },
       true},
      {"ResetUnit without a reply",
       [](fake::World& w) {
         w.reply = [](const fake::Event& e) {
           return e.command == Command::ResetUnit ? fake::Reply{} : fake::AcceptingReply(e);
         };
       },
       [] {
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
      {"closing the unit fails",
       [](fake::World& w) {
         w.failCall = [](const fake::Event& e) { return e.op == Op::CloseDevice; };
       },
       [] {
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
    c.arrange(fake::TheWorld());

    Outcome out = RunUpdate();

    EXPECT_TRUE(fake::SameConversation(c.expected().lines, fake::Conversation()));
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
