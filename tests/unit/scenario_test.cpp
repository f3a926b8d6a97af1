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
const std::wstring kCritical = L"Critical Error!!! ";

// The unit goes away at page 16 of block 124: every call from its write on fails.
std::string UnitGoneScenario() {
  const std::string write =
      std::to_string(facts::ExchangeNumber(UnitCommand::WritePage, 124, 16));
  return "fail WriteDevice from " + write + "\nfail CheckRxQueue from " + write +
         "\nfail ReadDevice from " + write + "\nfail CloseDevice from 1\n";
}
const std::string kUnitGone = UnitGoneScenario();

// BeginUpdate's reply comes after its wait has run out; the exchange after it
// answers nothing of its own and reads that reply instead.
const std::string kLateReplies =
    "reply begin 5a 01\ndelay begin 2100\nwithhold write " +
    std::to_string(facts::ExchangeNumber(UnitCommand::BeginUpdate) + 1) +
    "\ndelay page 1 0 1900\n";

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
       "scenario test line 2: expected begin, block B, page B P, exit K, reset or write N: "
       "reject page 100"},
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

}  // namespace
