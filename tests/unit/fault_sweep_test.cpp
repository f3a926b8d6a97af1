// Every fault the library or the unit can produce, at every kind of place in
// the conversation of an update, each run through a whole update and held to
// the same invariants (CheckInvariants). A case says only which fault, where,
// and the ending it must lead to; the invariants say what every ending owes.
#include "update/update_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "device/command_set.h"
#include "device/unit_connection.h"
#include "tests/fakes/conversation.h"
#include "tests/fakes/fake_world.h"
#include "update/firmware_image.h"

namespace {

using fake::Command;
using fake::Event;
using fake::Op;

// ---- What the user sees ---------------------------------------------------------

const std::wstring kCritical = L"Critical Error!!! ";
const std::wstring kSuccessRow = L"FLASH update ok           ";
const std::wstring kSuccessBox = L"FLASH update ok ";
const std::wstring kAlert = L" ";  // the abort's box; its row names the failure
const std::wstring kPageBox = L"ERROR writing flash page";  // followed by which page
const std::wstring kExitIspBox = L"ERROR exit ISP mode !";
const std::wstring kNotConnected = L"Usb device not connected!";
const std::wstring kSerialBox = L"Error retrieving serial string!";
const std::wstring kCloseBox = L"Unable to close device handle!";

// Every box an update may show, with the caption and icon it must carry.
struct BoxLook {
  std::wstring text;
  std::wstring caption;
  unsigned long icon;
};
const BoxLook kBoxLooks[] = {
    {kNotConnected, L" ", MB_ICONWARNING},
    {kSerialBox, L" ", MB_ICONWARNING},
    {kCloseBox, L" ", MB_ICONWARNING},
    {L"Error Sending Code", L" ", MB_ICONWARNING},
    {L"Error Checking Queue", L" ", MB_ICONWARNING},
    {L"Error Reading Data", L" ", MB_ICONWARNING},
    {L"Updating Firmware", L"NOTICE", MB_ICONWARNING},
    {L"ERROR setting Block Index mode !", kCritical, MB_ICONWARNING},
    {kPageBox, kCritical, MB_ICONWARNING},
    {kSuccessBox, L" ", MB_ICONINFORMATION},
    {kExitIspBox, kCritical, MB_ICONWARNING},
    {L"Reset Tessaron Error !", kCritical, MB_ICONWARNING},
    {kAlert, kCritical, MB_ICONWARNING},
};

// The page box names its page; here it is known by how it begins.
std::wstring BoxKey(const std::wstring& text) {
  return text.compare(0, kPageBox.size(), kPageBox) == 0 ? kPageBox : text;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// ---- The faults ------------------------------------------------------------------

enum class Fault {
  // In the exchange of one command.
  WriteFails,
  QueueCheckFails,
  NoReply,
  ReadFails,
  ShortRead,
  LongRead,
  StatusNotOne,
  // Opening and closing the unit.
  CountFails,
  SerialFails,
  SecondStringFails,
  OpenFails,
  FlushFails,
  CloseFails,
};

// What a fault in one exchange does to the command it strikes.
struct ExchangeFault {
  Fault fault;
  const char* name;
  const wchar_t* report;  // the connection's own box, if it shows one
  bool failsExchange;     // the exchange itself fails: ResetUnit is not done either
  bool rejects;           // a command answered with two bytes counts as not accepted
  bool packetLost;        // the unit never received the packet
  bool unitRefuses;       // the unit itself answered "not accepted" and did not carry it out
};
const ExchangeFault kExchangeFaults[] = {
    {Fault::WriteFails, "write fails", L"Error Sending Code", true, true, true, false},
    {Fault::QueueCheckFails, "a queue check fails", L"Error Checking Queue", true, true, false, false},
    {Fault::NoReply, "no reply", nullptr, true, true, false, false},
    {Fault::ReadFails, "read fails", L"Error Reading Data", true, true, false, false},
    // The read reports one byte fewer than asked, though the buffer holds an accepting reply.
    {Fault::ShortRead, "short reply", nullptr, false, true, false, false},
    // The read reports 2^32 - 1 bytes: judged by the status byte, which says accepted.
    {Fault::LongRead, "read reports more than asked", nullptr, false, false, false, false},
    // 01 00 for a two-byte reply, 02 for ResetUnit's one byte, which nobody judges.
    {Fault::StatusNotOne, "status byte not 1", nullptr, false, true, false, true},
};

// What happens before the case's own fault strikes.
enum class LeadIn {
  Nothing,
  PageRejected,       // page 5 of block 124 answered 00 00: the run aborts with code 7
  ExitIspRejected,    // the sequence's ExitIspMode answered 00 00: code 2
  FlushFails,         // opening ends with a close
  DeviceAheadOfUnit,  // a device at index 0, the unit at index 1
};

// A place in the conversation: the packet that the fault strikes.
struct Position {
  const char* name;
  Command command;
  int ordinal;  // which packet of its kind, from 1
  int block;    // SetBlockIndex and WritePage: the block; else -1
  int page;     // WritePage: the page within its block; else -1
  LeadIn leadIn;
};
const Position kPositions[] = {
    {"BeginUpdate", Command::BeginUpdate, 1, -1, -1, LeadIn::Nothing},
    {"the first SetBlockIndex", Command::SetBlockIndex, 1, 0, -1, LeadIn::Nothing},
    {"a middle SetBlockIndex", Command::SetBlockIndex, 125, 124, -1, LeadIn::Nothing},
    {"the last SetBlockIndex", Command::SetBlockIndex, 248, 247, -1, LeadIn::Nothing},
    {"page 0 of block 0", Command::WritePage, 1, 0, 0, LeadIn::Nothing},
    {"page 31 of block 0", Command::WritePage, 32, 0, 31, LeadIn::Nothing},
    {"page 0 of block 124", Command::WritePage, 3969, 124, 0, LeadIn::Nothing},
    {"page 31 of block 124", Command::WritePage, 4000, 124, 31, LeadIn::Nothing},
    {"page 0 of block 247", Command::WritePage, 7905, 247, 0, LeadIn::Nothing},
    {"page 31 of block 247", Command::WritePage, 7936, 247, 31, LeadIn::Nothing},
    {"ExitIspMode in the sequence", Command::ExitIspMode, 1, -1, -1, LeadIn::Nothing},
    {"ExitIspMode in the abort after a rejected page", Command::ExitIspMode, 1, -1, -1,
     LeadIn::PageRejected},
    {"ExitIspMode in the abort after a rejected ExitIspMode", Command::ExitIspMode, 2, -1, -1,
     LeadIn::ExitIspRejected},
    {"ResetUnit", Command::ResetUnit, 1, -1, -1, LeadIn::Nothing},
};

// ---- What each fault must lead to ------------------------------------------------

enum class Outcome { NoUnit, Finished, Aborted };
const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::NoUnit: return "returned without unit";
    case Outcome::Finished: return "finished with close request";
    case Outcome::Aborted: return "aborted with exit code 1";
  }
  return "?";
}

struct Expected {
  Outcome outcome;
  bool imageWritten;                // all 7,936 pages accepted
  std::vector<std::wstring> boxes;  // BoxKey of every box, in any order
};

// The box a sender shows when its command is not accepted, and whether that
// ends the update.
struct Sender {
  Command command;
  std::wstring box;
  bool fatal;
};
const Sender kSenders[] = {
    {Command::BeginUpdate, L"Updating Firmware", false},
    {Command::SetBlockIndex, L"ERROR setting Block Index mode !", false},
    {Command::WritePage, kPageBox, true},
    {Command::ExitIspMode, kExitIspBox, true},
    {Command::ResetUnit, L"Reset Tessaron Error !", false},
};
const Sender& SenderOf(Command command) {
  return *std::find_if(std::begin(kSenders), std::end(kSenders),
                       [command](const Sender& s) { return s.command == command; });
}

Expected Expect(const ExchangeFault& f, const Position& at) {
  std::vector<Command> refused;  // commands the program counts as not accepted
  if (at.leadIn == LeadIn::PageRejected) refused.push_back(Command::WritePage);
  if (at.leadIn == LeadIn::ExitIspRejected) refused.push_back(Command::ExitIspMode);
  if (at.command == Command::ResetUnit ? f.failsExchange : f.rejects) refused.push_back(at.command);
  // A block index the unit never received, or refused, leaves it nowhere to
  // put the block's pages: it refuses the first.
  if (at.command == Command::SetBlockIndex && (f.packetLost || f.unitRefuses))
    refused.push_back(Command::WritePage);

  Expected e{Outcome::Finished, true, {}};
  if (f.report != nullptr) e.boxes.push_back(f.report);
  for (Command command : refused) {
    const Sender& sender = SenderOf(command);
    e.boxes.push_back(sender.box);
    if (sender.fatal) e.outcome = Outcome::Aborted;
    if (command == Command::WritePage) e.imageWritten = false;
  }
  if (e.imageWritten) e.boxes.push_back(kSuccessBox);
  if (e.outcome == Outcome::Aborted) e.boxes.push_back(kAlert);
  return e;
}

// Faults in opening and closing the unit, where they can happen.
struct AroundCase {
  const char* name;
  Fault fault;
  const char* where;
  LeadIn leadIn;
  Expected expected;
};
const AroundCase kAroundCases[] = {
    {"count fails", Fault::CountFails, "at open", LeadIn::Nothing,
     {Outcome::NoUnit, false, {kNotConnected}}},
    {"serial query fails", Fault::SerialFails, "at open, of the only device", LeadIn::Nothing,
     {Outcome::NoUnit, false, {kSerialBox, kNotConnected}}},
    {"serial query fails", Fault::SerialFails, "at open, of a device ahead of the unit",
     LeadIn::DeviceAheadOfUnit, {Outcome::Finished, true, {kSerialBox, kSuccessBox}}},
    {"second string query fails", Fault::SecondStringFails, "at open", LeadIn::Nothing,
     {Outcome::NoUnit, false, {}}},
    {"open fails", Fault::OpenFails, "at open", LeadIn::Nothing, {Outcome::NoUnit, false, {}}},
    {"flush fails", Fault::FlushFails, "at open", LeadIn::Nothing, {Outcome::NoUnit, false, {}}},
    {"close fails", Fault::CloseFails, "at open, after a failed flush", LeadIn::FlushFails,
     {Outcome::NoUnit, false, {kCloseBox}}},
    {"close fails", Fault::CloseFails, "at the end of a finished update", LeadIn::Nothing,
     {Outcome::Finished, true, {kSuccessBox, kCloseBox}}},
    {"close fails", Fault::CloseFails, "in the abort after a rejected page",
     LeadIn::PageRejected, {Outcome::Aborted, false, {kPageBox, kAlert, kCloseBox}}},
    {"close fails", Fault::CloseFails, "in the abort after a rejected ExitIspMode",
     LeadIn::ExitIspRejected,
     {Outcome::Aborted, true, {kSuccessBox, kExitIspBox, kAlert, kCloseBox}}},
};

// ---- Injecting them ----------------------------------------------------------------

// The unit answers for itself: it accepts a page only where it can put one,
// in a block it was told of and that is not yet full. Without this a lost
// block index would have it accept pages it never stored.
fake::Reply HonestUnit(const Event& write) {
  if (write.command == Command::WritePage && (write.block < 0 || write.page >= 32))
    return fake::Reply{{0x00, 0x00}, 0};
  return fake::AcceptingReply(write);
}

// Drives the fake world's hooks for one case. Counts what it altered, so
// that a fault which never struck shows as a failed case, not a pass.
struct Injector {
  Fault fault;
  const Position* at;  // exchange faults only
  LeadIn leadIn;
  int injected = 0;       // library calls and answers altered, the lead-in's included
  int struck = 0;         // times the case's own fault struck
  bool inTarget = false;  // the exchange under way is the struck packet's

  bool Strike() {
    ++injected;
    ++struck;
    return true;
  }
  bool IsTarget(const Event& write) const {
    return at != nullptr && write.command == at->command && write.commandOrdinal == at->ordinal &&
           (at->block < 0 || write.block == at->block) && (at->page < 0 || write.page == at->page);
  }
  bool IsRejectedByLeadIn(const Event& write) const {
    if (leadIn == LeadIn::PageRejected)
      return write.command == Command::WritePage && write.block == 124 && write.page == 5;
    if (leadIn == LeadIn::ExitIspRejected)
      return write.command == Command::ExitIspMode && write.commandOrdinal == 1;
    return false;
  }

  bool FailCall(const Event& e) {
    switch (e.op) {
      case Op::WriteDevice:
        inTarget = IsTarget(e);
        return fault == Fault::WriteFails && inTarget && Strike();
      case Op::CheckRxQueue:
        if (fault != Fault::QueueCheckFails || !inTarget) return false;
        inTarget = false;  // one failed poll; the next one sees the reply
        return Strike();
      case Op::ReadDevice:
        return fault == Fault::ReadFails && inTarget && Strike();
      case Op::CountDevices:
        return fault == Fault::CountFails && Strike();
      case Op::GetDeviceString:
        if (fault == Fault::SerialFails) {
          return e.b == kSerialStringSelector && e.a == 0 && Strike();
        }
        return fault == Fault::SecondStringFails && e.b == kSecondStringSelector && Strike();
      case Op::OpenDevice:
        return fault == Fault::OpenFails && Strike();
      case Op::FlushDevice:
        if (leadIn == LeadIn::FlushFails) {
          ++injected;
          return true;
        }
        return fault == Fault::FlushFails && Strike();
      case Op::CloseDevice:
        return fault == Fault::CloseFails && Strike();
      default:
        return false;
    }
  }

  fake::Reply Answer(const Event& write) {
    if (IsRejectedByLeadIn(write)) {
      ++injected;
      return fake::Reply{{0x00, 0x00}, 0};
    }
    if (IsTarget(write) && fault == Fault::NoReply) {
      Strike();
      return fake::Reply{};
    }
    if (IsTarget(write) && fault == Fault::StatusNotOne) {
      Strike();
      if (write.command == Command::ResetUnit) return fake::Reply{{0x02}, 0};
      return fake::Reply{{kReplyAccepted, 0x00}, 0};
    }
    return HonestUnit(write);
  }

  void ReadCount(uint32_t wanted, uint32_t* reported) {
    if (!inTarget) return;
    if (fault != Fault::ShortRead && fault != Fault::LongRead) return;
    *reported = fault == Fault::ShortRead ? wanted - 1 : 0xFFFFFFFFu;
    inTarget = false;
    Strike();
  }
};

// ---- One whole update and what every ending owes -----------------------------------

struct Run {
  fake::Ending end;
  uint32_t result = 12345;
};

Run RunWholeUpdate(Injector& injector) {
  fake::Reset();
  if (injector.leadIn == LeadIn::DeviceAheadOfUnit) fake::AttachDevice("7777");
  fake::AttachDevice("2023");
  fake::World& w = fake::TheWorld();
  w.boxStandMs = 0;
  w.failCall = [&injector](const Event& e) { return injector.FailCall(e); };
  w.reply = [&injector](const Event& e) { return injector.Answer(e); };
  w.readCount = [&injector](uint32_t wanted, uint32_t* reported) {
    injector.ReadCount(wanted, reported);
  };
  Run run;
  run.end = fake::RunToEnd([&run] { run.result = RunFirmwareUpdate(nullptr); });
  return run;
}

Outcome OutcomeOf(const Run& run) {
  if (run.end.processExited) return Outcome::Aborted;
  return fake::TheWorld().Calls(Op::CloseRequest).empty() ? Outcome::NoUnit : Outcome::Finished;
}

std::vector<std::string> Sorted(const std::vector<std::wstring>& texts) {
  std::vector<std::string> out;
  for (const std::wstring& t : texts) out.push_back("\"" + Narrow(t) + "\"");
  std::sort(out.begin(), out.end());
  return out;
}

void CheckInvariants(const Expected& expected, const Run& run) {
  const fake::World& w = fake::TheWorld();
  const std::vector<Event>& log = w.log;
  const Outcome outcome = OutcomeOf(run);
  const bool beginSent = !w.Writes(Command::BeginUpdate).empty();

  // The ending the fault calls for, and nothing else.
  EXPECT_EQ(OutcomeName(outcome), std::string(OutcomeName(expected.outcome)));
  EXPECT_LE(w.Calls(Op::CloseRequest).size(), 1u);
  if (outcome != Outcome::Aborted) {
    EXPECT_EQ(run.result, 0u) << "a run that returns returns 0";
  }
  if (outcome == Outcome::NoUnit) {
    EXPECT_FALSE(beginSent) << "a command went out without a unit";
  }

  // Success is claimed only for a fully accepted image, which the unit then holds.
  const std::vector<Event> rows = w.Rows();
  const std::vector<Event> boxes = w.Boxes();
  size_t successRows = std::count_if(rows.begin(), rows.end(), [](const Event& e) {
    return e.text == kSuccessRow && e.row == StatusRowTop;
  });
  size_t successBoxes = std::count_if(boxes.begin(), boxes.end(),
                                      [](const Event& e) { return e.text == kSuccessBox; });
  EXPECT_EQ(successRows, expected.imageWritten ? 1u : 0u) << "\"FLASH update ok\" rows";
  EXPECT_EQ(successBoxes, expected.imageWritten ? 1u : 0u) << "\"FLASH update ok \" boxes";
  if (successRows > 0 || successBoxes > 0) {
    EXPECT_EQ(w.Writes(Command::WritePage).size(), 7936u);
    EXPECT_TRUE(std::equal(w.flash.begin(), w.flash.end(), FirmwareImage))
        << "success claimed, but the unit's flash differs from the image";
    EXPECT_TRUE(std::all_of(w.pageWrites.begin(), w.pageWrites.end(),
                            [](int writes) { return writes == 1; }))
        << "success claimed, but a page was stored other than once";
  }

  // A fatal end: ExitIspMode once more, the last command; then the close.
  if (run.end.processExited) {
    EXPECT_TRUE(beginSent) << "an abort before BeginUpdate went out";
    auto alert = std::find_if(log.rbegin(), log.rend(), [](const Event& e) {
      return e.op == Op::Box && e.text == kAlert && e.caption == kCritical;
    });
    if (alert == log.rend()) {
      ADD_FAILURE() << "an abort without its alert box";
    } else {
      std::vector<const Event*> writes, closes;
      for (auto it = alert.base(); it != log.end(); ++it) {
        if (it->op == Op::WriteDevice) writes.push_back(&*it);
        if (it->op == Op::CloseDevice && !writes.empty()) closes.push_back(&*it);
      }
      ASSERT_EQ(writes.size(), 1u) << "commands after the abort's alert";
      EXPECT_EQ(writes[0]->command, Command::ExitIspMode) << fake::Describe(*writes[0]);
      EXPECT_EQ(closes.size(), 1u) << "closes after the abort's ExitIspMode";
    }
  }

  // Every handle opened is closed, once, and none is left behind.
  const std::vector<Event> opens = w.Calls(Op::OpenDevice);
  const std::vector<Event> closes = w.Calls(Op::CloseDevice);
  const bool opened = !opens.empty() && opens.back().status == kDeviceOk;
  ASSERT_EQ(closes.size(), opened ? 1u : 0u) << "CloseDevice calls";
  if (opened) {
    EXPECT_EQ(closes[0].handle, opens.back().handle);
  }
  EXPECT_EQ(DeviceHandle, kNoDevice);

  // Exit code 1 exactly when aborted.
  const std::vector<Event> exits = w.Calls(Op::Exit);
  EXPECT_EQ(exits.size(), run.end.processExited ? 1u : 0u);
  if (run.end.processExited) {
    EXPECT_EQ(run.end.exitCode, 1);
    EXPECT_EQ(log.back().op, Op::Exit) << "something happened after the exit";
  }

  // Every box looks as it must, none is shown twice for one failure, and
  // every failure is reported.
  std::vector<std::wstring> shown;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Event& box = boxes[i];
    shown.push_back(BoxKey(box.text));
    auto look = std::find_if(std::begin(kBoxLooks), std::end(kBoxLooks),
                             [&](const BoxLook& l) { return l.text == BoxKey(box.text); });
    if (look == std::end(kBoxLooks)) {
      ADD_FAILURE() << "a box no failure calls for: " << fake::Describe(box);
      continue;
    }
    EXPECT_TRUE(box.caption == look->caption && box.icon == look->icon) << fake::Describe(box);
    if (i > 0) {
      EXPECT_NE(box.text, boxes[i - 1].text) << "shown twice: " << fake::Describe(box);
    }
  }
  EXPECT_EQ(Sorted(shown), Sorted(expected.boxes)) << "boxes shown";

  // The machine is given back on every ending.
  const std::vector<Event> awake = w.Calls(Op::Awake);
  const std::vector<Event> exact = w.Calls(Op::ExactWaits);
  EXPECT_TRUE(!awake.empty() && awake.back().a == 0) << "still kept awake";
  EXPECT_TRUE(!exact.empty() && exact.back().a == 0) << "waits still exact";
}

// ---- Tally, printed once at the end --------------------------------------------

struct Tally {
  int cases = 0;
  int injected = 0;
  std::map<std::string, std::map<Outcome, int>> byKind;
  std::vector<std::string> kindOrder;

  void Add(const std::string& kind, Outcome outcome, int faults) {
    if (byKind.find(kind) == byKind.end()) kindOrder.push_back(kind);
    byKind[kind][outcome]++;
    cases++;
    injected += faults;
  }
};
Tally& TheTally() {
  static Tally tally;
  return tally;
}

class PrintTally : public ::testing::Environment {
 public:
  void TearDown() override {
    const Tally& t = TheTally();
    if (t.cases == 0) return;
    std::map<Outcome, int> total;
    for (const auto& kind : t.byKind)
      for (const auto& o : kind.second) total[o.first] += o.second;
    std::printf("fault sweep: %d cases run, %d faults injected; %d %s, %d %s, %d %s\n", t.cases,
                t.injected, total[Outcome::NoUnit], OutcomeName(Outcome::NoUnit),
                total[Outcome::Finished], OutcomeName(Outcome::Finished), total[Outcome::Aborted],
                OutcomeName(Outcome::Aborted));
    for (const std::string& kind : t.kindOrder) {
      std::map<Outcome, int> o = t.byKind.at(kind);
      std::printf("  %-30s %3d without unit %3d finished %3d aborted\n", kind.c_str(),
                  o[Outcome::NoUnit], o[Outcome::Finished], o[Outcome::Aborted]);
    }
    std::fflush(stdout);
  }
};
const auto* const kPrintTally = ::testing::AddGlobalTestEnvironment(new PrintTally);

void RunCase(const std::string& kind, const std::string& where, Injector injector,
             const Expected& expected) {
  SCOPED_TRACE(kind + " at " + where + ", expected " + OutcomeName(expected.outcome));
  Run run = RunWholeUpdate(injector);
  EXPECT_EQ(injector.struck, 1) << "the fault did not strike exactly once";
  CheckInvariants(expected, run);
  TheTally().Add(kind, OutcomeOf(run), injector.injected);
  fake::Reset();
}

// ---- The sweep ------------------------------------------------------------------------

// Names the kind in test listings instead of dumping its bytes.
void PrintTo(const ExchangeFault& f, std::ostream* out) { *out << f.name; }

// One test per fault kind, so that the kinds run side by side.
class ExchangeFaultSweep : public ::testing::TestWithParam<ExchangeFault> {};

TEST_P(ExchangeFaultSweep, AtEveryPosition) {
  const ExchangeFault& f = GetParam();
  for (const Position& at : kPositions) {
    RunCase(f.name, at.name, Injector{f.fault, &at, at.leadIn}, Expect(f, at));
  }
}

std::string Identifier(const char* name) {
  std::string id;
  for (const char* c = name; *c != '\0'; ++c) {
    id += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  }
  return id;
}

INSTANTIATE_TEST_SUITE_P(FaultSweep, ExchangeFaultSweep, ::testing::ValuesIn(kExchangeFaults),
                         [](const ::testing::TestParamInfo<ExchangeFault>& info) {
                           return Identifier(info.param.name);
                         });

TEST(FaultSweep, FaultsOpeningAndClosingTheUnit) {
  for (const AroundCase& c : kAroundCases) {
    RunCase(c.name, c.where, Injector{c.fault, nullptr, c.leadIn}, c.expected);
  }
}

}  // namespace
