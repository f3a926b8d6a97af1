// While a run is under way the machine is kept awake and the timer runs at
// 1 ms; both are taken before the first wait and given back on every way a
// run ends, the abort's exit included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/conversation.h"
#include "tests/fakes/fake_world.h"
#include "update/update_sequence.h"

namespace {

using fake::Event;
using fake::Op;

// Only the events that matter here: the two requests, the waits, the exit
// and the close request.
std::vector<std::string> Outline() {
  std::vector<std::string> lines;
  for (const Event& e : fake::TheWorld().log) {
    switch (e.op) {
      case Op::Awake: lines.push_back(e.on ? "awake" : "sleep allowed"); break;
      case Op::ExactWaits: lines.push_back(e.on ? "exact waits" : "coarse waits"); break;
      case Op::Wait: lines.push_back("wait " + std::to_string(e.waitMs)); break;
      case Op::Exit: lines.push_back("exit " + std::to_string(e.exitCode)); break;
      case Op::CloseRequest: lines.push_back("close request"); break;
      default: break;
    }
  }
  return lines;
}

struct Case {
  const char* name;
  bool unitAttached;
  fake::Command rejected;  // Unknown: none
  int rejectedOrdinal;
  std::vector<std::string> tailAfterBlocks;  // after the 10 ms and 248 block waits
  bool stopsAtOpen;
};

std::vector<std::string> Head() { return {"awake", "exact waits", "wait 10000"}; }

TEST(UpdateProtectionTest, TakenBeforeTheFirstWaitAndGivenBackOnEveryPath) {
  const Case cases[] = {
      {"finished", true, fake::Command::Other, 0,
       {"wait 100", "wait 100", "close request", "coarse waits", "sleep allowed"}, false},
      {"no unit", false, fake::Command::Other, 0, {"coarse waits", "sleep allowed"}, true},
      {"page rejected, abort with 7", true, fake::Command::WritePage, 40,
       {"wait 100", "coarse waits", "sleep allowed", "exit 1"}, false},
      {"exit from programming mode rejected, abort with 2", true, fake::Command::ExitIspMode, 1,
       {"wait 100", "wait 100", "coarse waits", "sleep allowed", "exit 1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    if (c.unitAttached) fake::AttachDevice("2023");
    fake::TheWorld().reply = fake::RejectWhen([&c](const Event& write) {
      return write.command == c.rejected && write.commandOrdinal == c.rejectedOrdinal;
    });
    fake::Ending ending = fake::RunToEnd([] { RunFirmwareUpdate(nullptr); });

    std::vector<std::string> expected = Head();
    if (!c.stopsAtOpen) {
      expected.push_back("wait 10");
      // A page rejected in block 1 stops the writer after two block waits.
      int blockWaits = c.rejected == fake::Command::WritePage ? (c.rejectedOrdinal - 1) / 32 + 1 : 248;
      for (int i = 0; i < blockWaits; ++i) expected.push_back("wait 50");
    }
    expected.insert(expected.end(), c.tailAfterBlocks.begin(), c.tailAfterBlocks.end());
    EXPECT_TRUE(fake::SameConversation(expected, Outline()));
    EXPECT_EQ(ending.processExited, c.tailAfterBlocks.back() == "exit 1");
  }
}

}  // namespace
