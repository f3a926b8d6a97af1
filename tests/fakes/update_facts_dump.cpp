// Prints the C++ tests' statement of the update (update_facts.h) for the
// Python side to be checked against: one line per exchange, per gap and per
// fixed wait.
#include <cstdio>

#include "tests/fakes/update_facts.h"

namespace {

const char* GapName(facts::Gap gap) {
  switch (gap) {
    case facts::Gap::None: return "none";
    case facts::Gap::WriteStart: return "write-start";
    case facts::Gap::NextBlock: return "next-block";
    case facts::Gap::Success: return "success";
    case facts::Gap::Command: return "command";
  }
  return "?";
}

}  // namespace

int main() {
  std::printf("wait prepare %u\nwait reply %u\n", facts::kPrepareDelayMs, facts::kReplyWaitMs);
  for (facts::Gap gap : {facts::Gap::None, facts::Gap::WriteStart, facts::Gap::NextBlock,
                         facts::Gap::Success, facts::Gap::Command}) {
    std::printf("gap %s", GapName(gap));
    for (uint32_t ms : facts::GapWaitsMs(gap)) std::printf(" %u", ms);
    std::printf("\n");
  }
  for (const facts::Exchange& e : facts::UpdateExchanges()) {
    char name[32];
    DescribeCommand(CommandId{e.command, e.ordinal, e.block, e.page, e.number}, name, sizeof name);
    std::printf("exchange %u %s ", e.number, name);
    for (uint8_t byte : facts::PacketOf(e)) std::printf("%02x", byte);
    std::printf(" %s\n", GapName(e.gapBefore));
  }
  return 0;
}
