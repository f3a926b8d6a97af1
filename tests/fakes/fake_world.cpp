#include "tests/fakes/fake_world.h"

#include <cstdio>

#include "device/unit_connection.h"
#include "platform/platform.h"

namespace fake {

namespace {

World* g_world = nullptr;
Scenario g_scenario;
// The write the model is answering, for the reply hook.
const Event* g_writing = nullptr;

Event& Record(Event event) {
  World& w = TheWorld();
  event.atMs = w.nowMs;
  w.opCount[static_cast<int>(event.op)]++;
  w.log.push_back(std::move(event));
  return w.log.back();
}

uint64_t NowUs() { return TheWorld().nowMs * 1000u; }

// A library call: counted by the model, then the test may fail it before
// the model sees it.
uint32_t Begin(Event& event) {
  return BeginUnitCall(static_cast<LibraryOperation>(static_cast<int>(event.op)));
}
bool HookFails(const Event& event) {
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

// The test's reply hook in place of the model's answer.
void TestReply(const uint8_t*, uint32_t, PacketOutcome* outcome, uint32_t* delayMs) {
  World& w = TheWorld();
  if (!w.reply || g_writing == nullptr) return;
  Reply answer = w.reply(*g_writing);
  outcome->replyBytes = 0;
  for (uint8_t byte : answer.bytes) {
    if (outcome->replyBytes == kMaxReplyBytes) break;
    outcome->reply[outcome->replyBytes++] = byte;
  }
  *delayMs = answer.delayMs;
}

void Reload() {
  LoadUnit(g_scenario);
  SetReplyHook(TestReply);
}

}  // namespace

const char* OpName(Op op) {
  static const char* const platformNames[kOpCount - kFirstPlatformOp] = {
      "Row", "Box", "CloseRequest", "Wait", "Exit", "Awake", "ExactWaits"};
  const int index = static_cast<int>(op);
  if (IsLibraryOp(op)) return OperationName(static_cast<LibraryOperation>(index));
  return platformNames[index - kFirstPlatformOp];
}

bool IsLibraryOp(Op op) { return static_cast<int>(op) < kFirstPlatformOp; }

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
      s += " " + std::to_string(e.waitMs);
      break;
    case Op::Exit:
      s += " " + std::to_string(e.exitCode);
      break;
    case Op::Awake:
    case Op::ExactWaits:
      s += e.on ? " 1" : " 0";
      break;
    case Op::WriteDevice:
      s += std::string(" ") + CommandName(e.command) + " [" + Hex(e.bytes) + "]";
      break;
    case Op::ReadDevice:
      s += " want " + std::to_string(e.bytesWanted) + " got [" + Hex(e.bytes) + "]";
      break;
    case Op::GetDeviceString:
      s += " index " + std::to_string(e.deviceIndex) + " selector " + std::to_string(e.selector);
      break;
    case Op::OpenDevice:
      s += " index " + std::to_string(e.deviceIndex);
      break;
    case Op::CheckRxQueue:
      s += " waiting " + std::to_string(e.bytesWaiting);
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
  g_world->flash = View<uint8_t>{UnitFlash(), kUnitFlashBytes};
  g_world->pageWrites = View<uint32_t>{UnitPageWrites(), kUnitPages};
  SetDefaultScenario(&g_scenario);
  g_scenario.deviceCount = 0;
  Reload();
  DeviceHandle = kNoDevice;
}

void AttachDeviceBytes(const std::vector<uint8_t>& serial, bool serialQueryFails) {
  AddScenarioDevice(&g_scenario, serial.data(), static_cast<uint32_t>(serial.size()),
                    serialQueryFails);
  Reload();
}

void AttachDevice(const std::string& serial, bool serialQueryFails) {
  std::vector<uint8_t> bytes(serial.begin(), serial.end());
  if (bytes.size() < kDeviceStringBytes) bytes.push_back(0);
  AttachDeviceBytes(bytes, serialQueryFails);
}

std::string PlayScenario(const std::string& text, const std::string& name) {
  char error[512] = "";
  SetDefaultScenario(&g_scenario);
  const bool read = ParseScenario(text.data(), static_cast<uint32_t>(text.size()), name.c_str(),
                                  &g_scenario, error, sizeof error);
  Reload();
  return read ? std::string() : std::string(error);
}

Reply AcceptingReply(const Event& write) {
  if (write.command == Command::ResetUnit) return Reply{{0x00}, 0};
  if (!write.bytes.empty() && write.bytes[0] == 0x10) return Reply{{0x00, kStatusAccepted}, 0};
  return Reply{};
}

}  // namespace fake

using fake::Event;
using fake::Op;
using fake::TheWorld;

// ---- The device library: the model answers, the fake records -------------

extern "C" DeviceStatus GW_STDCALL CountDevices(uint32_t* deviceCount) {
  Event e{Op::CountDevices};
  const uint32_t call = fake::Begin(e);
  e.status = fake::HookFails(e) ? kFailScenario : UnitCountDevices(call, deviceCount);
  e.devices = e.status == kDeviceOk ? *deviceCount : 0;
  fake::Record(e);
  return e.status;
}

extern "C" DeviceStatus GW_STDCALL GetDeviceString(uint32_t deviceIndex, void* buffer,
                                                   uint32_t selector) {
  Event e{Op::GetDeviceString};
  e.deviceIndex = deviceIndex;
  e.selector = selector;
  const uint32_t call = fake::Begin(e);
  uint32_t written = 0;
  e.status = fake::HookFails(e)
                 ? kFailScenario
                 : UnitGetDeviceString(call, deviceIndex, buffer, selector, &written);
  e.bytes.assign(static_cast<const uint8_t*>(buffer),
                 static_cast<const uint8_t*>(buffer) + written);
  fake::Record(e);
  return e.status;
}

extern "C" DeviceStatus GW_STDCALL OpenDevice(uint32_t deviceIndex, UsbHandle* handle) {
  Event e{Op::OpenDevice};
  e.deviceIndex = deviceIndex;
  const uint32_t call = fake::Begin(e);
  const bool unitWasOpen = UnitIsOpen();
  e.status = fake::HookFails(e) ? kFailScenario : UnitOpenDevice(call, deviceIndex, handle);
  if (!unitWasOpen && UnitIsOpen()) e.handle = *handle;
  fake::Record(e);
  return e.status;
}

extern "C" DeviceStatus GW_STDCALL CloseDevice(UsbHandle handle) {
  Event e{Op::CloseDevice};
  e.handle = handle;
  const uint32_t call = fake::Begin(e);
  e.status = fake::HookFails(e) ? kFailScenario : UnitCloseDevice(call, handle);
  fake::Record(e);
  return e.status;
}

extern "C" DeviceStatus GW_STDCALL FlushDevice(UsbHandle handle, uint8_t flushSend,
                                               uint8_t flushReceive) {
  Event e{Op::FlushDevice};
  e.handle = handle;
  e.flushSend = flushSend;
  e.flushReceive = flushReceive;
  const uint32_t call = fake::Begin(e);
  e.status = fake::HookFails(e) ? kFailScenario
                                : UnitFlushDevice(call, handle, flushSend, flushReceive, nullptr);
  fake::Record(e);
  return e.status;
}

extern "C" DeviceStatus GW_STDCALL WriteDevice(UsbHandle handle, const void* buffer,
                                               uint32_t bytesToSend, uint32_t* bytesSent,
                                               void* /*reserved*/) {
  Event e{Op::WriteDevice};
  e.handle = handle;
  e.bytesToSend = bytesToSend;
  const uint8_t* packet = static_cast<const uint8_t*>(buffer);
  e.bytes.assign(packet, packet + bytesToSend);
  const uint32_t call = fake::Begin(e);
  const CommandId id = PeekCommand(packet, bytesToSend, call);
  e.command = id.command;
  e.commandOrdinal = ++TheWorld().commandsSent[static_cast<int>(id.command)];
  e.block = id.block;
  e.page = id.page;
  if (fake::HookFails(e)) {
    e.status = kFailScenario;
  } else {
    fake::g_writing = &e;
    e.status = UnitWriteDevice(call, handle, buffer, bytesToSend, bytesSent, fake::NowUs(), nullptr);
    fake::g_writing = nullptr;
  }
  fake::Record(e);
  return e.status;
}

extern "C" DeviceStatus GW_STDCALL CheckRxQueue(UsbHandle handle, uint32_t* bytesWaiting,
                                                uint32_t* queueStatus) {
  fake::World& w = TheWorld();
  Event e{Op::CheckRxQueue};
  e.handle = handle;
  const uint32_t call = fake::Begin(e);
  e.status = fake::HookFails(e)
                 ? kFailScenario
                 : UnitCheckRxQueue(call, handle, bytesWaiting, queueStatus, fake::NowUs());
  const bool nothing = e.status != kDeviceOk || *bytesWaiting == 0;
  if (e.status == kDeviceOk) e.bytesWaiting = *bytesWaiting;
  fake::Record(e);
  // Polling an empty queue takes time; this also keeps every wait finite.
  if (nothing) w.nowMs += w.pollCostMs;
  return e.status;
}

extern "C" DeviceStatus GW_STDCALL ReadDevice(UsbHandle handle, void* buffer, uint32_t bytesWanted,
                                              uint32_t* bytesRead, void* /*reserved*/) {
  fake::World& w = TheWorld();
  Event e{Op::ReadDevice};
  e.handle = handle;
  e.bytesWanted = bytesWanted;
  const uint32_t call = fake::Begin(e);
  const uint32_t queued = UnitQueuedBytes();
  e.status = fake::HookFails(e)
                 ? kFailScenario
                 : UnitReadDevice(call, handle, buffer, bytesWanted, bytesRead, fake::NowUs());
  // What the unit handed over, whatever the status says.
  const uint32_t delivered = queued - UnitQueuedBytes();
  e.bytes.assign(static_cast<const uint8_t*>(buffer),
                 static_cast<const uint8_t*>(buffer) + delivered);
  if (e.status == kDeviceOk && w.readCount) w.readCount(bytesWanted, bytesRead);
  e.bytesRead = *bytesRead;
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
  e.waitMs = milliseconds;
  fake::Record(e);
  TheWorld().nowMs += milliseconds;
}

uint32_t ReadTickCount() { return TheWorld().Tick(); }

void ExitProcessWithCode(int code) {
  Event e{Op::Exit};
  e.exitCode = code;
  fake::Record(e);
  throw fake::ProcessExit{code};
}

void KeepSystemAwake(bool awake) {
  Event e{Op::Awake};
  e.on = awake;
  fake::Record(e);
}

void UseExactWaits(bool exact) {
  Event e{Op::ExactWaits};
  e.on = exact;
  fake::Record(e);
}
