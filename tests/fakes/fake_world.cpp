#include "tests/fakes/fake_world.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/command_set.h"
#include "device/unit_connection.h"
#include "platform/platform.h"

namespace fake {

namespace {

constexpr int kBlocks = 248;
constexpr int kPagesPerBlock = 32;
constexpr int kPageBytes = 16;
constexpr int kBlockBytes = kPagesPerBlock * kPageBytes;

World* g_world = nullptr;

Event& Record(Event event) {
  World& w = TheWorld();
  event.atMs = w.nowMs;
  w.opCount[static_cast<int>(event.op)]++;
  w.log.push_back(std::move(event));
  return w.log.back();
}

// A library call: record it, then let the test decide whether it fails.
bool Fails(Event& event) {
  World& w = TheWorld();
  return w.failCall && w.failCall(event);
}

std::string Hex(const std::vector<uint8_t>& bytes, size_t limit = 24) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    if (!s.empty()) s += ' ';
    s += buf;
  }
  if (bytes.size() > limit) s += " ...";
  return s;
}

std::string Narrow(const std::wstring& text) {
  std::string s;
  for (wchar_t c : text) s += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
  return s;
}

size_t ReadyBytes(const World& w) {
  size_t n = 0;
  for (const auto& entry : w.rxQueue) {
    if (entry.first > w.nowMs) break;
    ++n;
  }
  return n;
}

void UnitTakes(World& w, const Event& write, const Reply& answer) {
  bool accepted = answer.bytes.size() >= 2 && answer.bytes[1] == kReplyAccepted;
  if (write.command == Command::SetBlockIndex) {
    w.selectedBlock = write.bytes[4];
    w.nextPage = 0;
  } else if (write.command == Command::WritePage && accepted && w.selectedBlock >= 0 &&
             w.selectedBlock < kBlocks && w.nextPage < kPagesPerBlock) {
    int page = w.selectedBlock * kPagesPerBlock + w.nextPage;
    std::copy(write.bytes.begin() + 5, write.bytes.begin() + 21,
              w.flash.begin() + static_cast<long>(page) * kPageBytes);
    w.pageWrites[page]++;
    w.nextPage++;
  }
}

}  // namespace

const char* OpName(Op op) {
  static const char* const names[] = {"CountDevices", "GetDeviceString", "OpenDevice",
                                      "CloseDevice",  "ReadDevice",      "WriteDevice",
                                      "FlushDevice",  "CheckRxQueue",    "Row",
                                      "Box",          "CloseRequest",    "Wait",
                                      "Exit",         "Awake",           "ExactWaits"};
  return names[static_cast<int>(op)];
}

bool IsLibraryOp(Op op) { return op <= Op::CheckRxQueue; }

const char* CommandName(Command command) {
  static const char* const names[] = {"BeginUpdate", "SetBlockIndex", "WritePage",
                                      "ExitIspMode", "ResetUnit",     "Unknown"};
  return names[static_cast<int>(command)];
}

Command ClassifyPacket(const std::vector<uint8_t>& p) {
  auto is = [&p](std::initializer_list<uint8_t> head, size_t length) {
    return p.size() == length && std::equal(head.begin(), head.end(), p.begin());
  };
  if (is({0x10, 0x05, 0xC8, 0x0F, 0x40}, 5)) return Command::BeginUpdate;
  if (is({0x10, 0x05, 0x50, 0x01}, 5)) return Command::SetBlockIndex;
  if (is({0x10, 0x15, 0x50, 0x41, 0x10}, 21)) return Command::WritePage;
  if (is({0x10, 0x05, 0x50, 0x02, 0x00}, 5)) return Command::ExitIspMode;
  if (is({0x11, 0x01, 0xDC}, 3)) return Command::ResetUnit;
  return Command::Unknown;
}

std::string Describe(const Event& e) {
  char head[64];
  std::snprintf(head, sizeof head, "@%llu %s", static_cast<unsigned long long>(e.atMs),
                OpName(e.op));
  std::string s = head;
  switch (e.op) {
    case Op::Row:
      s += e.row == StatusRowTop ? " top \"" : " bottom \"";
      s += Narrow(e.text) + "\"";
      break;
    case Op::Box:
      s += " \"" + Narrow(e.text) + "\" / \"" + Narrow(e.caption) + "\" / " +
           (e.icon == MB_ICONWARNING       ? "warning"
            : e.icon == MB_ICONINFORMATION ? "information"
                                           : std::to_string(e.icon));
      break;
    case Op::Wait:
    case Op::Exit:
    case Op::Awake:
    case Op::ExactWaits:
      s += " " + std::to_string(e.a);
      break;
    case Op::WriteDevice:
      s += std::string(" ") + CommandName(e.command) + " [" + Hex(e.bytes) + "]";
      break;
    case Op::ReadDevice:
      s += " want " + std::to_string(e.a) + " got [" + Hex(e.bytes) + "]";
      break;
    case Op::GetDeviceString:
      s += " index " + std::to_string(e.a) + " selector " + std::to_string(e.b);
      break;
    case Op::OpenDevice:
      s += " index " + std::to_string(e.a);
      break;
    case Op::CheckRxQueue:
      s += " waiting " + std::to_string(e.a);
      break;
    default:
      break;
  }
  if (IsLibraryOp(e.op) && e.status != kDeviceOk) s += " -> fails";
  return s;
}

std::vector<Event> World::Calls(Op op) const {
  std::vector<Event> out;
  for (const Event& e : log)
    if (e.op == op) out.push_back(e);
  return out;
}

std::vector<Event> World::Writes(Command command) const {
  std::vector<Event> out;
  for (const Event& e : log)
    if (e.op == Op::WriteDevice && e.command == command) out.push_back(e);
  return out;
}

std::vector<Event> World::LibraryCalls() const {
  std::vector<Event> out;
  for (const Event& e : log)
    if (IsLibraryOp(e.op)) out.push_back(e);
  return out;
}

std::vector<Event> World::Rows() const { return Calls(Op::Row); }
std::vector<Event> World::Boxes() const { return Calls(Op::Box); }

World& TheWorld() {
  if (g_world == nullptr) Reset();
  return *g_world;
}

void Reset() {
  delete g_world;
  g_world = new World();
  g_world->flash.assign(kBlocks * kBlockBytes, 0xEE);
  g_world->pageWrites.assign(kBlocks * kPagesPerBlock, 0);
  DeviceHandle = kNoDevice;
}

void AttachDevice(const std::string& serial) {
  Device d;
  d.serial.assign(serial.begin(), serial.end());
  TheWorld().devices.push_back(d);
}

Reply AcceptingReply(const Event& write) {
  if (write.command == Command::ResetUnit) return Reply{{0x00}, 0};
  if (!write.bytes.empty() && write.bytes[0] == 0x10) return Reply{{0x00, kReplyAccepted}, 0};
  return Reply{};
}

}  // namespace fake

using fake::Event;
using fake::Op;
using fake::TheWorld;

// ---- The device library -------------------------------------------------

extern "C" DeviceStatus GW_STDCALL CountDevices(uint32_t* deviceCount) {
  Event e{Op::CountDevices};
  bool fail = fake::Fails(e);
  if (!fail) *deviceCount = static_cast<uint32_t>(TheWorld().devices.size());
  e.status = fail ? 1 : 0;
  e.a = fail ? 0 : *deviceCount;
  fake::Record(e);
  return e.status;
}

extern "C" DeviceStatus GW_STDCALL GetDeviceString(uint32_t deviceIndex, void* buffer,
                                                   uint32_t selector) {
  fake::World& w = TheWorld();
  Event e{Op::GetDeviceString};
  e.a = deviceIndex;
  e.b = selector;
  bool fail = fake::Fails(e) || deviceIndex >= w.devices.size() ||
              (selector == kSerialStringSelector && w.devices[deviceIndex].serialQueryFails);
  if (!fail) {
    const fake::Device& d = w.devices[deviceIndex];
    std::vector<uint8_t> text =
        selector == kSerialStringSelector
            ? d.serial
            : std::vector<uint8_t>(d.secondString.begin(), d.secondString.end());
    if (text.size() < kDeviceStringBytes) text.push_back(0);
    text.resize(std::min<size_t>(text.size(), kDeviceStringBytes));
    std::memcpy(buffer, text.data(), text.size());
    e.bytes = text;
  }
  e.status = fail ? 1 : 0;
  fake::Record(e);
  return e.status;
}

extern "C" DeviceStatus GW_STDCALL OpenDevice(uint32_t deviceIndex, UsbHandle* handle) {
  fake::World& w = TheWorld();
  Event e{Op::OpenDevice};
  e.a = deviceIndex;
  bool fail = fake::Fails(e) || deviceIndex >= w.devices.size();
  if (!fail) {
    *handle = w.nextHandle;
    e.handle = *handle;
  }
  e.status = fail ? 1 : 0;
  fake::Record(e);
  return e.status;
}

extern "C" DeviceStatus GW_STDCALL CloseDevice(UsbHandle handle) {
  Event e{Op::CloseDevice};
  e.handle = handle;
  e.status = fake::Fails(e) ? 1 : 0;
  fake::Record(e);
  return e.status;
}

extern "C" DeviceStatus GW_STDCALL FlushDevice(UsbHandle handle, uint8_t flushSend,
                                               uint8_t flushReceive) {
  fake::World& w = TheWorld();
  Event e{Op::FlushDevice};
  e.handle = handle;
  e.a = flushSend;
  e.b = flushReceive;
  e.status = fake::Fails(e) ? 1 : 0;
  if (e.status == 0 && flushReceive) w.rxQueue.clear();
  fake::Record(e);
  return e.status;
}

extern "C" DeviceStatus GW_STDCALL WriteDevice(UsbHandle handle, const void* buffer,
                                               uint32_t bytesToSend, uint32_t* bytesSent,
                                               void* reserved) {
  fake::World& w = TheWorld();
  Event e{Op::WriteDevice};
  e.handle = handle;
  e.a = bytesToSend;
  e.bytes.assign(static_cast<const uint8_t*>(buffer),
                 static_cast<const uint8_t*>(buffer) + bytesToSend);
  e.command = fake::ClassifyPacket(e.bytes);
  e.commandOrdinal = ++w.commandCount[static_cast<int>(e.command)];
  if (e.command == fake::Command::SetBlockIndex) e.block = e.bytes[4];
  if (e.command == fake::Command::WritePage) {
    e.block = w.selectedBlock;
    e.page = w.nextPage;
  }
  (void)reserved;
  bool fail = fake::Fails(e);
  e.status = fail ? 1 : 0;
  if (!fail) {
    *bytesSent = bytesToSend;
    fake::Reply answer = w.reply ? w.reply(e) : fake::AcceptingReply(e);
    fake::UnitTakes(w, e, answer);
    for (uint8_t byte : answer.bytes) w.rxQueue.emplace_back(w.nowMs + answer.delayMs, byte);
  }
  fake::Record(e);
  return e.status;
}

extern "C" DeviceStatus GW_STDCALL CheckRxQueue(UsbHandle handle, uint32_t* bytesWaiting,
                                                uint32_t* queueStatus) {
  fake::World& w = TheWorld();
  Event e{Op::CheckRxQueue};
  e.handle = handle;
  bool fail = fake::Fails(e);
  e.status = fail ? 1 : 0;
  size_t ready = fake::ReadyBytes(w);
  if (!fail) {
    *bytesWaiting = static_cast<uint32_t>(ready);
    *queueStatus = 0;
    e.a = *bytesWaiting;
  }
  fake::Record(e);
  // Polling an empty queue takes time; this also keeps every wait finite.
  if (fail || ready == 0) w.nowMs += w.pollCostMs;
  return e.status;
}

extern "C" DeviceStatus GW_STDCALL ReadDevice(UsbHandle handle, void* buffer, uint32_t bytesWanted,
                                              uint32_t* bytesRead, void* reserved) {
  fake::World& w = TheWorld();
  Event e{Op::ReadDevice};
  e.handle = handle;
  e.a = bytesWanted;
  (void)reserved;
  bool fail = fake::Fails(e);
  e.status = fail ? 1 : 0;
  if (!fail) {
    size_t n = std::min<size_t>(fake::ReadyBytes(w), bytesWanted);
    for (size_t i = 0; i < n; ++i) {
      static_cast<uint8_t*>(buffer)[i] = w.rxQueue.front().second;
      e.bytes.push_back(w.rxQueue.front().second);
      w.rxQueue.pop_front();
    }
    *bytesRead = static_cast<uint32_t>(n);
    if (w.readCount) w.readCount(bytesWanted, bytesRead);
    e.b = *bytesRead;
  }
  fake::Record(e);
  return e.status;
}

// ---- Status rows, boxes, close request ----------------------------------

void DrawStatusText(const wchar_t* text, StatusRow row) {
  Event e{Op::Row};
  e.text = text;
  e.row = row;
  fake::Record(e);
}

void ShowMessageBox(const wchar_t* text, const wchar_t* caption, unsigned long icon) {
  fake::World& w = TheWorld();
  Event e{Op::Box};
  e.text = text;
  e.caption = caption;
  e.icon = icon;
  Event recorded = fake::Record(e);
  if (w.onBox) w.onBox(recorded);
  w.nowMs += w.boxStandMs;
}

void RequestMainWindowClose() { fake::Record(Event{Op::CloseRequest}); }

// ---- Waits, tick, exit ----------------------------------------------------

void WaitMs(uint32_t milliseconds) {
  Event e{Op::Wait};
  e.a = milliseconds;
  fake::Record(e);
  TheWorld().nowMs += milliseconds;
}

uint32_t ReadTickCount() { return TheWorld().Tick(); }

void ExitProcessWithCode(int code) {
  Event e{Op::Exit};
  e.a = static_cast<uint32_t>(code);
  fake::Record(e);
  throw fake::ProcessExit{code};
}

void KeepSystemAwake(bool awake) {
  Event e{Op::Awake};
  e.a = awake ? 1 : 0;
  fake::Record(e);
}

void UseExactWaits(bool exact) {
  Event e{Op::ExactWaits};
  e.a = exact ? 1 : 0;
  fake::Record(e);
}
