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
#include "update/firmware_image.h"

namespace {

using fake::Command;
using fake::Op;
using fake::Padded;
using fake::Script;

constexpr uint32_t kBoxStandMs = 1500;
const std::vector<uint8_t> kBegin = {0x10, 0x05, 0xC8, 0x0F, 0x40};
const std::vector<uint8_t> kExitIsp = {0x10, 0x05, 0x50, 0x02, 0x00};
const std::vector<uint8_t> kReset = {0x11, 0x01, 0xDC};
const std::wstring kExitIspError = L"ERROR exit ISP mode !";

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

// Preparation, the open unit's rows and BeginUpdate.
Script Started(uint32_t boxStandMs = kBoxStandMs) {
  Script s(0, boxStandMs);
  s.Row(Padded(L"preparing...", 38)).Wait(10000).Open();
  s.Row(Padded(L"Updating Firmware", 38));
  s.Row(Padded(L"Do NOT turn power OFF", 38), StatusRowBottom);
  return s.Send(kBegin);
}

// The success rows and box, then ExitIspMode.
Script& Written(Script& s) {
  s.Row(Padded(L"FLASH update ok", 26));
  s.Row(Padded(L"You must power cycle your unit", 42), StatusRowBottom);
  s.Box(L"FLASH update ok ", L" ", MB_ICONINFORMATION);
  return s.Wait(100).Send(kExitIsp);
}

// The abort's row, its alert and its own ExitIspMode.
Script& Aborted(Script& s, const wchar_t* words) {
  s.Row(Padded(words, 35)).Box(L" ", fake::kCritical, MB_ICONWARNING);
  return s.Wait(100).Send(kExitIsp);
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

    Script expected = Started(boxStandMs);
    fake::WriteBlocks(expected, 248);
    Written(expected).Wait(100).Send(kReset).Library(Op::CloseDevice).CloseRequest();
    EXPECT_TRUE(fake::SameConversation(expected.lines, fake::Conversation()));

    const fake::World& w = fake::TheWorld();
    EXPECT_EQ(w.Calls(Op::WriteDevice).size(), 8187u);
    EXPECT_TRUE(std::equal(w.flash.begin(), w.flash.end(), FirmwareImage))
        << "the unit's flash differs from the image";
    EXPECT_TRUE(std::all_of(w.pageWrites.begin(), w.pageWrites.end(),
                            [](int writes) { return writes == 1; }))
        << "a page was written other than once";
    EXPECT_EQ(DeviceHandle, kNoDevice);

    // The timing the user and the unit see, read off the log directly.
    std::vector<fake::Event> library = w.LibraryCalls();
    ASSERT_FALSE(library.empty());
    EXPECT_EQ(library.front().atMs, 10000u) << "first library call";
    const fake::Event box = w.Boxes().at(0);
    const fake::Event exitIsp = w.Writes(Command::ExitIspMode).at(0);
    const fake::Event reset = w.Writes(Command::ResetUnit).at(0);
    EXPECT_EQ(exitIsp.atMs, box.atMs + boxStandMs + 100);
    auto exitIspReply = std::find_if(w.log.begin(), w.log.end(), [&](const fake::Event& e) {
      return e.op == Op::ReadDevice && e.atMs >= exitIsp.atMs;
    });
    ASSERT_NE(exitIspReply, w.log.end());
    EXPECT_EQ(reset.atMs, exitIspReply->atMs + 100);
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
         s.Row(Padded(L"preparing...", 38)).Wait(10000).Library(Op::CountDevices);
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
         Script s = Started();
         s.Box(L"Updating Firmware", L"NOTICE", MB_ICONWARNING);
         fake::WriteBlocks(s, 248);
         Written(s).Wait(100).Send(kReset).Library(Op::CloseDevice).CloseRequest();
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
         Script s = Started();
         fake::WriteBlocks(s, 17);
         s.Wait(50).Send(fake::SetBlockIndexPacket(17));
         for (int page = 0; page <= 5; ++page) s.Send(fake::PagePacket(17, page));
         s.Box(L"ERROR writing flash page 5 of block 17 !", fake::kCritical, MB_ICONWARNING);
         Aborted(s, L"Chip Write error").Library(Op::CloseDevice).Exit(1);
         return s;
       },
       true},
      {"a unit that rejects everything",
       [](fake::World& w) {
         w.reply = fake::RejectWhen([](const fake::Event&) { return true; });
       },
       [] {
         Script s = Started();
         s.Box(L"Updating Firmware", L"NOTICE", MB_ICONWARNING);
         s.Wait(10).Wait(50).Send(fake::SetBlockIndexPacket(0));
         s.Box(L"ERROR setting Block Index mode !", fake::kCritical, MB_ICONWARNING);
         s.Send(fake::PagePacket(0, 0));
         s.Box(L"ERROR writing flash page 0 of block 0 !", fake::kCritical, MB_ICONWARNING);
         Aborted(s, L"Chip Write error").Box(kExitIspError, fake::kCritical, MB_ICONWARNING);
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
         Script s = Started();
         fake::WriteBlocks(s, 248);
         Written(s).Box(kExitIspError, fake::kCritical, MB_ICONWARNING);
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
         Script s = Started();
         fake::WriteBlocks(s, 248);
         Written(s).Box(kExitIspError, fake::kCritical, MB_ICONWARNING);
         Aborted(s, L"ERROR exit ISP mode").Box(kExitIspError, fake::kCritical, MB_ICONWARNING);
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
         Script s = Started();
         fake::WriteBlocks(s, 248);
         Written(s).Wait(100).Send(kReset).Elapse(2000);
         s.Box(L"Reset Tessaron Error !", fake::kCritical, MB_ICONWARNING);
         s.Library(Op::CloseDevice).CloseRequest();
         return s;
       },
       false},
      {"closing the unit fails",
       [](fake::World& w) {
         w.failCall = [](const fake::Event& e) { return e.op == Op::CloseDevice; };
       },
       [] {
         Script s = Started();
         fake::WriteBlocks(s, 248);
         Written(s).Wait(100).Send(kReset).Library(Op::CloseDevice, 1);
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
