// Whole-conversation checks on the fake world: the recorded events as text,
// an expected script written with the virtual clock moved along as the fake
// moves it, a comparison that names the first difference, and a way to run
// code that may end the process.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/unit_connection.h"
#include "tests/fakes/fake_world.h"

namespace fake {

// The log as Describe() lines, less the reply polls and reads inside each
// exchange, which the connection's own tests check. What an exchange did
// still shows: a reply that never came moves the next line by the wait.
inline std::vector<std::string> Conversation() {
  std::vector<std::string> lines;
  for (const Event& e : TheWorld().log) {
    if (e.op == Op::CheckRxQueue || e.op == Op::ReadDevice) continue;
    // Keeping the machine awake and the waits exact is checked on its own.
    if (e.op == Op::Awake || e.op == Op::ExactWaits) continue;
    lines.push_back(Describe(e));
  }
  return lines;
}

// The expected conversation. Replies come at once (delay 0), boxes stand
// `boxStandMs`, waits take their time; Elapse() covers anything else.
struct Script {
  explicit Script(uint64_t startMs = 0, uint32_t boxMs = 0) : nowMs(startMs), boxStandMs(boxMs) {}

  Script& Add(Event e) {
    e.atMs = nowMs;
    lines.push_back(Describe(e));
    return *this;
  }
  Script& Library(Op op, DeviceStatus status = kDeviceOk) {
    Event e{op};
    e.status = status;
    return Add(e);
  }
  Script& DeviceString(uint32_t deviceIndex, uint32_t selector) {
    Event e{Op::GetDeviceString};
    e.deviceIndex = deviceIndex;
    e.selector = selector;
    return Add(e);
  }
  // OpenUnit finding the one unit at index 0.
  Script& Open() {
    return Library(Op::CountDevices)
        .DeviceString(0, kSerialStringSelector)
        .DeviceString(0, kSecondStringSelector)
        .Library(Op::OpenDevice)
        .Library(Op::FlushDevice);
  }
  Script& Send(const std::vector<uint8_t>& packet, DeviceStatus status = kDeviceOk) {
    Event e{Op::WriteDevice};
    e.bytes = packet;
    e.command = RecognisePacket(packet.data(), static_cast<uint32_t>(packet.size()));
    e.status = status;
    return Add(e);
  }
  Script& Row(const std::wstring& text, StatusRow row = StatusRowTop) {
    Event e{Op::Row};
    e.text = text;
    e.row = row;
    return Add(e);
  }
  Script& Box(const std::wstring& text, const std::wstring& caption, unsigned long icon) {
    Event e{Op::Box};
    e.text = text;
    e.caption = caption;
    e.icon = icon;
    Add(e);
    nowMs += boxStandMs;
    return *this;
  }
  Script& Wait(uint32_t ms) {
    Event e{Op::Wait};
    e.waitMs = ms;
    Add(e);
    nowMs += ms;
    return *this;
  }
  Script& Elapse(uint32_t ms) {
    nowMs += ms;
    return *this;
  }
  Script& CloseRequest() { return Add(Event{Op::CloseRequest}); }
  Script& Exit(int code) {
    Event e{Op::Exit};
    e.exitCode = code;
    return Add(e);
  }

  uint64_t nowMs;
  uint32_t boxStandMs;
  std::vector<std::string> lines;
};

// Equal, or the first differing line with its neighbours on both sides.
inline ::testing::AssertionResult SameConversation(const std::vector<std::string>& expected,
                                                   const std::vector<std::string>& actual) {
  size_t first = 0;
  while (first < expected.size() && first < actual.size() && expected[first] == actual[first])
    ++first;
  if (first == expected.size() && first == actual.size()) return ::testing::AssertionSuccess();
  auto show = [first](const std::vector<std::string>& lines) {
    std::string s;
    size_t from = first < 3 ? 0 : first - 3;
    for (size_t i = from; i < lines.size() && i < first + 4; ++i)
      s += (i == first ? "  >> " : "     ") + std::to_string(i) + ": " + lines[i] + "\n";
    if (first >= lines.size()) s += "  >> " + std::to_string(first) + ": (ends here)\n";
    return s;
  };
  return ::testing::AssertionFailure()
         << "conversations differ at line " << first << " (expected " << expected.size()
         << " lines, got " << actual.size() << ")\nexpected:\n"
         << show(expected) << "actual:\n"
         << show(actual);
}

// A fresh world with one unit that accepts everything, opened, and an empty
// log at time 0; boxes then stand `boxStandMs`.
inline void OpenFreshUnit(uint32_t boxStandMs) {
  Reset();
  AttachDevice("2023");
  OpenUnit();
  ASSERT_NE(DeviceHandle, kNoDevice);
  TheWorld().log.clear();
  TheWorld().boxStandMs = boxStandMs;
}

// How a call ended: returned, or the process ended inside it.
struct Ending {
  bool processExited = false;
  int exitCode = 0;
};
inline Ending RunToEnd(const std::function<void()>& call) {
  try {
    call();
  } catch (const ProcessExit& exit) {
    return Ending{true, exit.code};
  }
  return Ending{};
}

// A unit that accepts everything except the packets `rejects` picks, which
// get the status byte 0.
inline std::function<Reply(const Event&)> RejectWhen(std::function<bool(const Event&)> rejects) {
  return [rejects](const Event& write) {
    if (write.bytes.size() > 0 && write.bytes[0] == kStatusReplyLead && rejects(write))
      return Reply{{kStatusRejected, kStatusRejected}, 0};
    return AcceptingReply(write);
  };
}

}  // namespace fake
