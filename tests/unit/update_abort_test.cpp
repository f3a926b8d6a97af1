#include "update/update_abort.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "device/unit_connection.h"
#include "tests/fakes/conversation.h"
#include "tests/fakes/fake_world.h"
#include "tests/fakes/update_facts.h"
#include "tests/fakes/update_script.h"

namespace {

using fake::Op;
using fake::Script;

constexpr uint32_t kBoxStandMs = 4321;
const std::vector<uint8_t> kExitIsp = facts::Packet(UnitCommand::ExitIspMode);

class UpdateAbortTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::OpenFreshUnit(kBoxStandMs); }
  void TearDown() override { fake::Reset(); }


  static fake::Ending Abort(UpdateFailure code) {
    return fake::RunToEnd([code] { AbortUpdate(code); });
  }
};

// Every code: its row, the blank alert, one ExitIspMode 100 ms after the
// alert is dismissed, the close and exit code 1.
TEST_F(UpdateAbortTest, EveryCodeNamesItsFailureAndEndsTheProcess) {
  struct Case {
    UpdateFailure code;
    const wchar_t* words;
    size_t length;
  } const cases[] = {
      {1, L"ERROR setting ISP mode", 35}, {2, L"ERROR exit ISP mode", 35},
      {3, L"Boot error", 35},             {4, L"Flash Read error", 35},
      {5, L"Select Flash error", 35},     {6, L"Chip Erase error", 35},
      {7, L"Chip Write error", 35},       {8, L"Chip Erase error", 37},
      {9, L"SPI Open error", 37},         {10, L"SPI Close error", 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    fake::OpenFreshUnit(kBoxStandMs);

    fake::Ending end = Abort(c.code);

    Script expected(0, kBoxStandMs);
    expected.Row(fake::Padded(c.words, c.length));
    expected.Box(L" ", facts::kCriticalCaption, MB_ICONWARNING);
    expected.Wait(facts::kCommandDelayMs).Send(kExitIsp).Library(Op::CloseDevice).Exit(1);
    EXPECT_TRUE(fake::SameConversation(expected.lines, fake::Conversation()));
    EXPECT_TRUE(end.processExited);
    EXPECT_EQ(end.exitCode, 1);
    EXPECT_EQ(DeviceHandle, kNoDevice);
  }
}

TEST_F(UpdateAbortTest, CodeEightHasTheWordsOfCodeSixTwoSpacesLonger) {
  Abort(6);
  std::wstring six = fake::TheWorld().Rows().at(0).text;
  fake::OpenFreshUnit(kBoxStandMs);
  Abort(8);
  std::wstring eight = fake::TheWorld().Rows().at(0).text;
  EXPECT_EQ(six.size(), 35u);
  EXPECT_EQ(eight, six + L"  ");
}

TEST_F(UpdateAbortTest, ValuesOutsideOneToTenDoNothing) {
  for (int code : {0, 11, 128, 255}) {
    SCOPED_TRACE("code " + std::to_string(code));
    fake::Ending end = Abort(static_cast<UpdateFailure>(code));
    EXPECT_FALSE(end.processExited);
    EXPECT_TRUE(fake::SameConversation({}, fake::Conversation()));
    EXPECT_NE(DeviceHandle, kNoDevice) << "the unit must stay open";
  }
}

// Nothing keeps the abort from the exit; nothing is tried twice.
TEST_F(UpdateAbortTest, FailuresOnTheWayOutAreReportedAndTheExitStillComes) {
  const std::wstring kExitIspError = L"ERROR exit ISP mode !";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void(Script&)> fromExitIsp;  // the expected conversation after the wait
  } const cases[] = {
      {"ExitIspMode rejected",
       [] {
         fake::TheWorld().reply = fake::RejectWhen(
             [](const fake::Event& e) { return e.command == fake::Command::ExitIspMode; });
       },
       [&](Script& s) {
         s.Send(kExitIsp).Box(kExitIspError, facts::kCriticalCaption, MB_ICONWARNING);
         s.Library(Op::CloseDevice);
       }},
      {"ExitIspMode without a reply",
       [] {
         fake::TheWorld().reply = [](const fake::Event&) { return fake::Reply{}; };
       },
       [&](Script& s) {
         s.Send(kExitIsp).Elapse(facts::kReplyWaitMs);
         s.Box(kExitIspError, facts::kCriticalCaption, MB_ICONWARNING);
         s.Library(Op::CloseDevice);
       }},
      {"ExitIspMode cannot be sent",
       [] {
         fake::TheWorld().failCall = [](const fake::Event& e) { return e.op == Op::WriteDevice; };
       },
       [&](Script& s) {
         s.Send(kExitIsp, 1).Box(L"Error Sending Code", L" ", MB_ICONWARNING);
         s.Box(kExitIspError, facts::kCriticalCaption, MB_ICONWARNING).Library(Op::CloseDevice);
       }},
      {"no unit open",
       [] {
         CloseUnit();
         fake::TheWorld().log.clear();
       },
       // The exchange fails before any library call; there is nothing to close.
       [&](Script& s) { s.Box(kExitIspError, facts::kCriticalCaption, MB_ICONWARNING); }},
      {"close fails",
       [] {
         fake::TheWorld().failCall = [](const fake::Event& e) { return e.op == Op::CloseDevice; };
       },
       [&](Script& s) {
         s.Send(kExitIsp).Library(Op::CloseDevice, 1);
         s.Box(L"Unable to close device handle!", L" ", MB_ICONWARNING);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::OpenFreshUnit(kBoxStandMs);
    c.arrange();

    fake::Ending end = Abort(kFailureChipWrite);

    Script expected(0, kBoxStandMs);
    expected.Row(fake::Padded(L"Chip Write error", 35));
    expected.Box(L" ", facts::kCriticalCaption, MB_ICONWARNING).Wait(facts::kCommandDelayMs);
    c.fromExitIsp(expected);
    expected.Exit(1);
    EXPECT_TRUE(fake::SameConversation(expected.lines, fake::Conversation()));
    EXPECT_TRUE(end.processExited);
    EXPECT_EQ(end.exitCode, 1);
    EXPECT_EQ(DeviceHandle, kNoDevice);
  }
}

}  // namespace
