#include "tests/fakes/update_facts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/status_output.h"
#include "update/firmware_image.h"

namespace facts {

namespace {

const Refusal kRefusals[] = {
    {UnitCommand::BeginUpdate, L"Updating Firmware", L"NOTICE", MB_ICONWARNING, false, true},
    {UnitCommand::SetBlockIndex, L"ERROR setting Block Index mode !", kCriticalCaption,
     MB_ICONWARNING, false, true},
    {UnitCommand::WritePage, L"ERROR writing flash page", kCriticalCaption, MB_ICONWARNING, true,
     true},
    {UnitCommand::ExitIspMode, L"ERROR exit ISP mode !", kCriticalCaption, MB_ICONWARNING, true,
     true},
    {UnitCommand::ResetUnit, L"Reset Tessaron Error !", kCriticalCaption, MB_ICONWARNING, false,
     false},
};

std::vector<Exchange> MakeUpdate() {
  std::vector<Exchange> update;
  int counts[kUnitCommandCount] = {};
  auto add = [&](UnitCommand command, int block, int page, Gap gap) {
    const int ordinal = ++counts[static_cast<int>(command)];
    update.push_back(Exchange{command, ordinal, block, page, gap,
                              static_cast<uint32_t>(update.size() + 1)});
  };
  add(UnitCommand::BeginUpdate, -1, -1, Gap::None);
  for (int block = 0; block < static_cast<int>(kImageBlocks); ++block) {
    add(UnitCommand::SetBlockIndex, block, -1, block == 0 ? Gap::WriteStart : Gap::NextBlock);
    for (int page = 0; page < static_cast<int>(kPagesPerBlock); ++page) {
      add(UnitCommand::WritePage, block, page, Gap::None);
    }
  }
  add(UnitCommand::ExitIspMode, -1, -1, Gap::Success);
  add(UnitCommand::ResetUnit, -1, -1, Gap::Command);
  return update;
}

[[noreturn]] void Missing(UnitCommand command, int block, int page, int ordinal) {
  std::fprintf(stderr, "the update has no %s (block %d, page %d, #%d)\n", CommandName(command),
               block, page, ordinal);
  std::abort();
}

}  // namespace

std::vector<uint32_t> GapWaitsMs(Gap gap) {
  switch (gap) {
    case Gap::None: return {};
    case Gap::WriteStart: return {kWriteStartDelayMs, kBlockDelayMs};
    case Gap::NextBlock: return {kBlockDelayMs};
    case Gap::Success: return {kCommandDelayMs};
    case Gap::Command: return {kCommandDelayMs};
  }
  return {};
}

const std::vector<Exchange>& UpdateExchanges() {
  static const std::vector<Exchange> update = MakeUpdate();
  return update;
}

uint32_t CountOf(UnitCommand command) {
  const std::vector<Exchange>& update = UpdateExchanges();
  return static_cast<uint32_t>(std::count_if(
      update.begin(), update.end(), [command](const Exchange& e) { return e.command == command; }));
}

const Exchange* FindExchange(UnitCommand command, int block, int page, int ordinal) {
  for (const Exchange& e : UpdateExchanges()) {
    if (e.command != command) continue;
    const bool found = e.block >= 0 ? e.block == block && e.page == page : e.ordinal == ordinal;
    if (found) return &e;
  }
  return nullptr;
}

uint32_t ExchangeNumber(UnitCommand command, int block, int page, int ordinal) {
  const Exchange* e = FindExchange(command, block, page, ordinal);
  if (e == nullptr) Missing(command, block, page, ordinal);
  return e->number;
}

std::vector<uint8_t> Packet(UnitCommand command, int block, int page) {
  const PacketShape shape = ShapeOf(command);
  std::vector<uint8_t> packet(shape.head, shape.head + shape.headBytes);
  packet.resize(shape.length, 0);
  if (command == UnitCommand::SetBlockIndex) {
    packet.at(kBlockIndexOffset) = static_cast<uint8_t>(block);
  }
  if (command == UnitCommand::WritePage) {
    const uint8_t* bytes = FirmwareImage + block * kBlockBytes + page * kPageBytes;
    std::copy_n(bytes, kPageBytes, packet.begin() + kPageDataOffset);
  }
  return packet;
}

const Refusal* RefusalOf(UnitCommand command) {
  for (const Refusal& r : kRefusals) {
    if (r.command == command) return &r;
  }
  return nullptr;
}

std::wstring RefusalText(const Exchange& exchange) {
  const Refusal* r = RefusalOf(exchange.command);
  if (r == nullptr) {
    const std::string name = CommandName(exchange.command);
    return L"(no refusal stated for " + std::wstring(name.begin(), name.end()) + L")";
  }
  if (exchange.command != UnitCommand::WritePage) return r->box;
  return r->box + L" " + std::to_wstring(exchange.page) + L" of block " +
         std::to_wstring(exchange.block) + L" !";
}

std::vector<UnitCommand> CommandsWithoutRefusal() {
  std::vector<UnitCommand> missing;
  for (int c = 0; c < kUnitCommandCount; ++c) {
    const UnitCommand command = static_cast<UnitCommand>(c);
    if (command != UnitCommand::Other && RefusalOf(command) == nullptr) missing.push_back(command);
  }
  return missing;
}

}  // namespace facts
