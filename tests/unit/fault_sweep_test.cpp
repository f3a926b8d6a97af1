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
#include "tests/fakes/update_facts.h"
#include "update/firmware_image.h"

namespace {

using fake::Command;
using fake::Event;
using fake::Op;

// ---- What the user sees ---------------------------------------------------------

const std::wstring kSuccessRow = L"FLASH update ok           ";
const std::wstring kSuccessBox = L"FLASH update ok ";
const std::wstring kAlert = L" ";  // the abort's box; its row names the failure
const std::wstring kExitIspBox = facts::RefusalOf(Command::ExitIspMode)->box;
const std::wstring kNotConnected = L"Usb device not connected!";
const std::wstring kSerialBox = L"Error retrieving serial string!";
const std::wstring kCloseBox = L"Unable to close device handle!";

const std::wstring kPageBox = facts::RefusalOf(Command::WritePage)->box;  // followed by which page

// Every box an update may show, with the caption and icon it must carry: the
// connection's own, the refusals', the success box and the abort's alert.
struct BoxLook {
  std::wstring text;
  std::wstring caption;
  unsigned long icon;
};
std::vector<BoxLook> BoxLooks() {
  std::vector<BoxLook> looks = {
      {kNotConnected, L" ", MB_ICONWARNING},
      {kSerialBox, L" ", MB_ICONWARNING},
      {kCloseBox, L" ", MB_ICONWARNING},
      {L"Error Sending Code", L" ", MB_ICONWARNING},
      {L"Error Checking Queue", L" ", MB_ICONWARNING},
      {L"Error Reading Data", L" ", MB_ICONWARNING},
      {kSuccessBox, L" ", MB_ICONINFORMATION},
      {kAlert, facts::kCriticalCaption, MB_ICONWARNING},
  };
  for (int c = 0; c < kUnitCommandCount; ++c) {
    const facts::Refusal* r = facts::RefusalOf(static_cast<Command>(c));
    if (r != nullptr) looks.push_back({r->box, r->caption, r->icon});
  }
  return looks;
}
const std::vector<BoxLook> kBoxLooks = BoxLooks();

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
  std::string name;
  Command command;
  int ordinal;  // which packet of its kind, from 1
  int block;    // SetBlockIndex and WritePage: the block; else -1
  int page;     // WritePage: the page within its block; else -1
  LeadIn leadIn;
};

Position At(const facts::Exchange& e, LeadIn leadIn, const std::string& where) {
  char id[32];
  DescribeCommand(CommandId{e.command, e.ordinal, e.block, e.page, e.number}, id, sizeof id);
  return Position{std::string(id) + where, e.command, e.ordinal, e.block, e.page, leadIn};
}

// Taken from the update's own list, so that every command it sends is struck:
// the first and last of each kind, and of a kind sent for every block, the
// first and last within the first, the middle and the last block. Then the
// abort's ExitIspMode, which a complete update never sends.
std::vector<Position> Positions() {
  const std::vector<facts::Exchange>& update = facts::UpdateExchanges();
  std::vector<uint32_t> picked;
  for (int c = 0; c < kUnitCommandCount; ++c) {
    std::vector<const facts::Exchange*> kind;
    for (const facts::Exchange& e : update)
      if (e.command == static_cast<Command>(c)) kind.push_back(&e);
    if (kind.empty()) continue;
    std::vector<int> blocks;
    for (const facts::Exchange* e : kind)
      if (blocks.empty() || blocks.back() != e->block) blocks.push_back(e->block);
    for (int block : {blocks.front(), blocks[blocks.size() / 2], blocks.back()}) {
      std::vector<uint32_t> in;
      for (const facts::Exchange* e : kind)
        if (e->block == block) in.push_back(e->number);
      picked.push_back(in.front());
      picked.push_back(in.back());
    }
  }
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());

  std::vector<Position> out;
  for (uint32_t number : picked) out.push_back(At(update[number - 1], LeadIn::Nothing, ""));
  facts::Exchange abortExit = *facts::FindExchange(Command::ExitIspMode, -1, -1);
  out.push_back(At(abortExit, LeadIn::PageRejected, " in the abort after a rejected page"));
  abortExit.ordinal = 2;
  out.push_back(At(abortExit, LeadIn::ExitIspRejected, " in the abort after a rejected ExitIspMode"));
  return out;
}
const std::vector<Position> kPositions = Positions();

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
  bool imageWritten;                // every page accepted
  std::vector<std::wstring> boxes;  // BoxKey of every box, in any order
};

Expected Expect(const ExchangeFault& f, const Position& at) {
  std::vector<Command> refused;  // commands the program counts as not accepted
  if (at.leadIn == LeadIn::PageRejected) refused.push_back(Command::WritePage);
  if (at.leadIn == LeadIn::ExitIspRejected) refused.push_back(Command::ExitIspMode);
  const facts::Refusal* struck = facts::RefusalOf(at.command);
  if (struck == nullptr) {
    ADD_FAILURE() << "no refusal stated for " << CommandName(at.command) << ": add its row";
    return Expected{Outcome::Finished, true, {}};
  }
  if (struck->statusJudged ? f.rejects : f.failsExchange) refused.push_back(at.command);
  // A block index the unit never received, or refused, leaves it nowhere to
  // put the block's pages: it refuses the first.
  if (at.command == Command::SetBlockIndex && (f.packetLost || f.unitRefuses))
    refused.push_back(Command::WritePage);

  Expected e{Outcome::Finished, true, {}};
  if (f.report != nullptr) e.boxes.push_back(f.report);
  for (Command command : refused) {
    const facts::Refusal& refusal = *facts::RefusalOf(command);
    e.boxes.push_back(refusal.box);
    if (refusal.fatal) e.outcome = Outcome::Aborted;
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
    return fake::Reply{{kStatusRejected, kStatusRejected}, 0};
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
          return e.selector == kSerialStringSelector && e.deviceIndex == 0 && Strike();
        }
        return fault == Fault::SecondStringFails && e.selector == kSecondStringSelector &&
               Strike();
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
      return fake::Reply{{kStatusRejected, kStatusRejected}, 0};
    }
    if (IsTarget(write) && fault == Fault::NoReply) {
      Strike();
      return fake::Reply{};
    }
    if (IsTarget(write) && fault == Fault::StatusNotOne) {
      Strike();
      if (write.bytes[0] != kStatusReplyLead) return fake::Reply{{0x02}, 0};
      return fake::Reply{{kStatusAccepted, kStatusRejected}, 0};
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
    EXPECT_EQ(w.Writes(Command::WritePage).size(), facts::CountOf(Command::WritePage));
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
      return e.op == Op::Box && e.text == kAlert && e.caption == facts::kCriticalCaption;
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
  EXPECT_TRUE(!awake.empty() && !awake.back().on) << "still kept awake";
  EXPECT_TRUE(!exact.empty() && !exact.back().on) << "waits still exact";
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

// A command the unit knows and the tests state no refusal for would be
// struck with nothing to hold its ending to.
TEST(FaultSweep, EveryCommandHasARefusalRow) {
  for (Command command : facts::CommandsWithoutRefusal()) {
    ADD_FAILURE() << "no refusal stated for " << CommandName(command);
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
