// The fuzz input decides everything the library hands back: devices and
// their serial strings, the status of every call, reply bytes, counts and
// delays, how long boxes stand. It then drives the device link and, when
// the input asks for it, whole updates. Whatever comes back, the program
// must not crash, read or write out of bounds, hang, or call a failed
// update a success.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

#include "device/command_set.h"
#include "device/unit_connection.h"
#include "tests/fakes/fake_world.h"
#include "tests/fakes/update_facts.h"
#include "update/firmware_image.h"
#include "update/update_sequence.h"

namespace {

FuzzedDataProvider* g_input = nullptr;
// The library turns hostile only once this many writes were made, so that
// short inputs reach every part of a whole update, its end included.
int g_hostileFromWrite = 0;

bool Hostile() {
  return fake::TheWorld().opCount[static_cast<int>(fake::Op::WriteDevice)] >= g_hostileFromWrite;
}

[[noreturn]] void Abort(const char* why) {
  std::fprintf(stderr, "invariant broken: %s\n", why);
  std::abort();
}

void ScriptTheLibrary() {
  fake::World& w = fake::TheWorld();
  // Real buses hold a handful of devices; the scan itself is not a wait.
  int devices = g_input->ConsumeIntegralInRange<int>(0, 6);
  for (int i = 0; i < devices; ++i) {
    std::vector<uint8_t> serial;
    if (g_input->ConsumeBool()) {
      serial = {'2', '0', '2', '3', 0};
    } else {
      size_t length = g_input->ConsumeIntegralInRange<size_t>(0, kDeviceStringBytes);
      serial = g_input->ConsumeBytes<uint8_t>(length);  // may hold no NUL at all
      serial.resize(length, 0xFF);
    }
    fake::AttachDeviceBytes(serial, g_input->ConsumeIntegralInRange<int>(0, 7) == 7);
  }
  // Each call fails now and then, as the input says. Once the input runs
  // out every choice reads 0, which is the well-behaved answer, so short
  // inputs also carry updates to their end.
  w.failCall = [](const fake::Event&) {
    return Hostile() && g_input->ConsumeIntegralInRange<int>(0, 15) == 15;
  };
  w.reply = [](const fake::Event& write) {
    if (!Hostile() || g_input->ConsumeIntegralInRange<int>(0, 7) != 7)
      return fake::AcceptingReply(write);
    fake::Reply r;
    r.bytes = g_input->ConsumeBytes<uint8_t>(g_input->ConsumeIntegralInRange<size_t>(0, 4));
    r.delayMs = g_input->ConsumeIntegralInRange<uint32_t>(0, 2500);
    return r;
  };
  w.readCount = [](uint32_t, uint32_t* reported) {
    if (Hostile() && g_input->ConsumeIntegralInRange<int>(0, 15) == 15)
      *reported = g_input->ConsumeIntegral<uint32_t>();
  };
  w.onBox = [](const fake::Event&) {
    if (Hostile()) fake::TheWorld().nowMs += g_input->ConsumeIntegralInRange<uint32_t>(0, 3000);
  };
  w.tickAtZero = g_input->ConsumeIntegral<uint32_t>();
}

void DriveTheLink() {
  OpenUnit();
  int exchanges = g_input->ConsumeIntegralInRange<int>(0, 16);
  for (int i = 0; i < exchanges && DeviceHandle != kNoDevice; ++i) {
    switch (g_input->ConsumeIntegralInRange<int>(0, 3)) {
      case 0: SendCommand(kBeginUpdate, sizeof kBeginUpdate); break;
      case 1: SendResetUnit(); break;
      case 2: {
        // Reply buffers of every size the program uses, at the edge of what
        // the caller owns (ASan sees a byte written past them).
        uint32_t length = g_input->ConsumeIntegralInRange<uint32_t>(1, 2);
        std::vector<uint8_t> reply(length);
        ExchangeCommand(kExitIspMode, sizeof kExitIspMode, reply.data(), length);
        break;
      }
      default: {
        uint8_t packet[kSetBlockIndexBytes];
        BuildSetBlockIndex(packet, g_input->ConsumeIntegral<uint8_t>());
        SendCommand(packet, sizeof packet);
        break;
      }
    }
  }
  CloseUnit();
  if (DeviceHandle != kNoDevice) Abort("a unit is left open after CloseUnit");
}

// A whole update against the scripted library, then what must hold however
// it went.
void CheckWholeUpdate() {
  bool exited = false;
  int code = 0;
  try {
    RunFirmwareUpdate(nullptr);
  } catch (const fake::ProcessExit& exit) {
    exited = true;
    code = exit.code;
  }
  const fake::World& w = fake::TheWorld();
  if (DeviceHandle != kNoDevice) Abort("a unit is left open when the run ends");
  if (exited && code != 1) Abort("the process ended with a code other than 1");

  bool success = false;
  for (const fake::Event& e : w.Rows())
    if (e.text == L"FLASH update ok           ") success = true;
  if (success) {
    // Up to the success, the unit was sent the update's exchanges in order:
    // a command the program sends and the update's list leaves out shows here.
    const std::vector<fake::Event> sent = w.Calls(fake::Op::WriteDevice);
    const std::vector<facts::Exchange>& update = facts::UpdateExchanges();
    const uint32_t upToSuccess =
        facts::ExchangeNumber(UnitCommand::WritePage, kImageBlocks - 1, kPagesPerBlock - 1);
    if (sent.size() < upToSuccess) Abort("success reported before the last page went out");
    for (uint32_t i = 0; i < upToSuccess; ++i) {
      if (sent[i].command != update[i].command) Abort("the unit was sent another command than the update's");
    }
    // Every page went out, in order, carrying the image.
    std::vector<uint8_t> pages;
    for (const fake::Event& e : w.Writes(fake::Command::WritePage))
      pages.insert(pages.end(), e.bytes.begin() + kPageDataOffset, e.bytes.end());
    if (pages.size() != kImageBytes || !std::equal(pages.begin(), pages.end(), FirmwareImage))
      Abort("success reported without the whole image sent");
    if (w.Writes(fake::Command::SetBlockIndex).size() != kImageBlocks)
      Abort("success reported without every block selected");
  }
  if (exited) {
    if (success && w.Writes(fake::Command::ExitIspMode).empty())
      Abort("aborted after success without leaving programming mode");
    // Nothing goes to the unit after the abort's ExitIspMode.
    auto writes = w.Calls(fake::Op::WriteDevice);
    if (!writes.empty() && writes.back().command != fake::Command::ExitIspMode)
      Abort("a command followed the abort's ExitIspMode");
  }
}

// Write counts at which the library turns hostile: n - 1 makes the n-th
// write itself the first hostile call, n its reply.
std::vector<int> HostileStarts() {
  std::vector<int> starts = {0};
  for (int c = 0; c < kUnitCommandCount; ++c) {
    std::vector<uint32_t> kind;
    for (const facts::Exchange& e : facts::UpdateExchanges())
      if (e.command == static_cast<UnitCommand>(c)) kind.push_back(e.number);
    if (kind.empty()) continue;
    for (uint32_t n : {kind.front(), kind[kind.size() / 2], kind.back()}) {
      starts.push_back(static_cast<int>(n) - 1);
      starts.push_back(static_cast<int>(n));
    }
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  g_input = &input;
  fake::Reset();
  bool wholeUpdate = input.ConsumeBool();
  // Where the trouble starts: at the opening, or at and just after the first,
  // middle and last exchange of every kind the update sends, or anywhere.
  static const std::vector<int> kHostileFrom = HostileStarts();
  g_hostileFromWrite = 0;
  if (wholeUpdate) {
    size_t pick = input.ConsumeIntegralInRange<size_t>(0, kHostileFrom.size());
    g_hostileFromWrite = pick < kHostileFrom.size()
                             ? kHostileFrom[pick]
                             : input.ConsumeIntegralInRange<int>(
                                   0, static_cast<int>(facts::UpdateExchangeCount()) + 13);
  }
  ScriptTheLibrary();
  if (wholeUpdate) {
    CheckWholeUpdate();
  } else {
    DriveTheLink();
  }
  g_input = nullptr;
  return 0;
}
