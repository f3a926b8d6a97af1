// The scenarios the end-to-end suite plays under wine, played here against
// the same unit model through whole updates on the virtual clock, and the
// scenario language's own errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fakes/conversation.h"
#include "tests/fakes/fake_world.h"
#include "tests/fakes/update_facts.h"
#include "update/firmware_image.h"
#include "update/update_sequence.h"

namespace {

using fake::Op;

const std::wstring kAlert = L" ";

// The unit goes away at page 16 of block 124: every call from its write on fails.
std::string UnitGoneScenario() {
  const std::string write =
      std::to_string(facts::ExchangeNumber(UnitCommand::WritePage, 124, 16));
  return "fail WriteDevice from " + write + "\nfail CheckRxQueue from " + write +
         "\nfail ReadDevice from " + write + "\nfail CloseDevice from 1\n";
}
const std::string kUnitGone = UnitGoneScenario();

// BeginUpdate's reply comes `refusedMs` after the write, when its wait has
// run out; the exchange after it answers nothing of its own and reads that
// reply instead. Page 0 of block 1 answers `takenMs` late, inside its wait.
std::string LateReplies(uint32_t refusedMs, uint32_t takenMs) {
  return "reply begin 5a 01\ndelay begin " + std::to_string(refusedMs) + "\nwithhold write " +
         std::to_string(facts::ExchangeNumber(UnitCommand::BeginUpdate) + 1) +
         "\ndelay page 1 0 " + std::to_string(takenMs) + "\n";
}
// Under wine, far from the wait on either side, so a busy machine cannot
// move a reply across it.
const std::string kLateReplies = LateReplies(3000, 1200);
// Here, on the virtual clock, exactly at it: the wait is 2,000 ms, so a reply
// ready at 1,999 ms is taken and one ready at 2,000 ms is not.
const std::string kRepliesAtTheWaitsEnd = LateReplies(facts::kReplyWaitMs, facts::kReplyWaitMs - 1);

struct ScenarioCase {
  const char* name;
  std::string scenario;
  int exitCode;  // -1: the run returned
  std::vector<std::wstring> boxes;  // every box, in order
  bool imageWritten;                // the flash is the image, each page written once
};

const ScenarioCase kCases[] = {
    {"full update with late replies", "delay begin 1500\ndelay page 10 31 1500\n", -1,
     {L"FLASH update ok "}, true},
    {"no unit", "devices none\n", -1, {L"Usb device not connected!"}, false},
    {"a failing count", "fail CountDevices call 1\n", -1, {L"Usb device not connected!"}, false},
    {"page rejected", "reject page 2 5\n", 1,
     {L"ERROR writing flash page 5 of block 2 !", kAlert}, false},
    {"ExitIspMode rejected twice", "reject exit 1\nreject exit 2\n", 1,
     {L"FLASH update ok ", L"ERROR exit ISP mode !", kAlert, L"ERROR exit ISP mode !"}, true},
    {"ResetUnit without reply", "withhold reset\n", -1,
     {L"FLASH update ok ", L"Reset Tessaron Error !"}, true},
    {"short reply to a page", "short page 1 3\n", 1,
     {L"ERROR writing flash page 3 of block 1 !", kAlert}, false},
    {"unit gone mid-write", kUnitGone, 1,
     {L"Error Sending Code", L"ERROR writing flash page 16 of block 124 !", kAlert,
      L"Error Sending Code", L"ERROR exit ISP mode !", L"Unable to close device handle!"},
     false},
    {"late replies", kLateReplies, -1, {L"Updating Firmware", L"FLASH update ok "}, true},
    {"replies at the wait's end", kRepliesAtTheWaitsEnd, -1,
     {L"Updating Firmware", L"FLASH update ok "}, true},
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(ScenarioTest, EndToEndScenariosPlayTheSameNatively) {
  for (const ScenarioCase& c : kCases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    ASSERT_EQ(fake::PlayScenario(c.scenario), "");
    fake::Ending end = fake::RunToEnd([] { RunFirmwareUpdate(nullptr); });
    EXPECT_EQ(end.processExited ? end.exitCode : -1, c.exitCode);

    std::vector<std::string> shown;
    for (const fake::Event& box : fake::TheWorld().Boxes()) shown.push_back(Narrow(box.text));
    std::vector<std::string> expected;
    for (const std::wstring& box : c.boxes) expected.push_back(Narrow(box));
    EXPECT_EQ(shown, expected) << "boxes";

    const fake::World& w = fake::TheWorld();
    const bool image = std::equal(w.flash.begin(), w.flash.end(), FirmwareImage) &&
                       std::all_of(w.pageWrites.begin(), w.pageWrites.end(),
                                   [](uint32_t n) { return n == 1; });
    EXPECT_EQ(image, c.imageWritten) << "the unit's flash is the image, every page once";
  }
}

TEST(ScenarioTest, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } const cases[] = {
      {"withhold reset\nreject page 100\n",
       "scenario test line 2: expected: page B P (B from 0 to 247, P from 0 to 31, or *): "
       "reject page 100"},
      {"reject\n",
       "scenario test line 1: expected begin, block B, page B P, exit K, reset or write N: reject"},
      {"# a comment\n\nfrobnicate 3\n", "scenario test line 3: unknown keyword: frobnicate 3"},
      {"fail SendBytes call 1\n",
       "scenario test line 1: unknown operation (CountDevices, GetDeviceString, OpenDevice, "
       "CloseDevice, ReadDevice, WriteDevice, FlushDevice, CheckRxQueue): fail SendBytes call 1"},
      {"fail ReadDevice call 0\n",
       "scenario test line 1: expected: fail OPERATION call N | fail OPERATION from N (N from 1) "
       "| fail OPERATION after COMMAND, then optionally carried-out: fail ReadDevice call 0"},
      {"device \"2023\n", "scenario test line 1: unterminated quote: device \"2023"},
      {"reply begin 00 1\n",
       "scenario test line 1: expected: reply COMMAND HH [HH ...] (1 to 16 bytes): reply begin 00 1"},
      {"delay page 1 2 500 more\n",
       "scenario test line 1: unexpected words after the command: delay page 1 2 500 more"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fake::PlayScenario(c.text), c.error) << c.text;
  }
}

// What would select nothing, or mean something other than it says, is
// refused rather than played as a scenario that never happens.
TEST(ScenarioTest, OutOfRangeRepeatedAndMalformedLinesAreRefused) {
  const std::string kBlock = "expected: block B (B from 0 to 247, or *)";
  const std::string kPage = "expected: page B P (B from 0 to 247, P from 0 to 31, or *)";
  const std::string kExit = "expected: exit K (K from 1, or *)";
  const std::string kWrite = "expected: write N (N from 1, or *)";
  const std::string kControl = "control character (write bytes as \\xHH in quotes)";
  const std::string kComment = "# " + std::string(3000, 'x');
  struct Case {
    std::string line;
    std::string why;
    std::string shown;  // the line as the refusal shows it, when not all of it
  };
  const std::vector<Case> cases = {
      {"reject block 248", kBlock, ""},
      {"delay block 99999999999999999999 10", kBlock, ""},
      {"delay page 3 32 100", kPage, ""},
      {"short page 248 0", kPage, ""},
      {"withhold exit 0", kExit, ""},
      {"fail ReadDevice after write 0", kWrite, ""},
      {"reply write 4294967297 00 01", kWrite, ""},
      {"device 2023 fill 41 fill 42", "option repeated", ""},
      {"device 2023 failing failing", "option repeated", ""},
      {"device \"2023\"failing", "no blank after the closing quote", ""},
      {std::string("device 20\0" "23", 12), kControl, "device 20"},
      {"device 20\x1b[2J23", kControl, ""},
      {kComment, "line longer than 2048 bytes", kComment.substr(0, 64) + "..."},
      {"device " + std::string(256, 'A'), "serial longer than 255 bytes", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string shown = c.shown.empty() ? c.line : c.shown;
    EXPECT_EQ(fake::PlayScenario("withhold reset\n" + c.line + "\n"),
              "scenario test line 2: " + c.why + ": " + shown);
  }

  // The bounds themselves are sound, and so is the longest sound line.
  std::string serial = "device \"";
  for (int i = 0; i < 255; ++i) serial += "\\x41";
  serial += "\" fill 00 failing  # every byte escaped\r";
  EXPECT_EQ(fake::PlayScenario("reject block 247\ndelay page * 31 10\nwithhold exit 1\n"
                               "fail ReadDevice after write 1\n" +
                               serial + "\n"),
            "");
}

}  // namespace
