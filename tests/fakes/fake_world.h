// A recording stand-in for everything the portable code reaches outside
// itself: the device library with a simulated unit, the status rows, message
// boxes, close request, waits, tick and process exit. Time is virtual: waits,
// boxes that stand and empty queue polls advance it, nothing sleeps.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "device/device_library.h"
#include "platform/status_output.h"

namespace fake {

enum class Op {
  // Device library.
  CountDevices,
  GetDeviceString,
  OpenDevice,
  CloseDevice,
  ReadDevice,
  WriteDevice,
  FlushDevice,
  CheckRxQueue,
  // Platform and shell.
  Row,
  Box,
  CloseRequest,
  Wait,
  Exit,
  Awake,        // a: 1 held, 0 given back
  ExactWaits,   // a: 1 raised, 0 restored
};
const char* OpName(Op op);
bool IsLibraryOp(Op op);

// What a written packet is, as the unit reads it.
enum class Command { BeginUpdate, SetBlockIndex, WritePage, ExitIspMode, ResetUnit, Unknown };
const char* CommandName(Command command);
Command ClassifyPacket(const std::vector<uint8_t>& packet);

struct Event {
  explicit Event(Op what) : op(what) {}
  Op op;
  uint64_t atMs = 0;           // virtual time when the call was made
  DeviceStatus status = 0;     // library calls: what the fake returned
  uint32_t a = 0, b = 0;       // device index/selector, counts, wait ms, exit code
  std::vector<uint8_t> bytes;  // packet written or bytes delivered by a read
  std::wstring text;           // row text or box text
  std::wstring caption;        // box caption
  unsigned long icon = 0;      // box icon
  StatusRow row = StatusRowTop;
  UsbHandle handle = nullptr;
  // WriteDevice only: what the packet is and where it falls in the conversation.
  Command command = Command::Unknown;
  int commandOrdinal = 0;  // 1 for the first of its kind, 2 for the second...
  int block = -1;          // SetBlockIndex argument, or the block a WritePage lands in
  int page = -1;           // WritePage: index within its block
};
std::string Describe(const Event& event);

// A device attached to the simulated bus.
struct Device {
  std::vector<uint8_t> serial;  // raw bytes written for selector 0 (NUL added if it fits)
  bool serialQueryFails = false;
  std::string secondString = "Simulated unit";
};

// How the unit answers one command.
struct Reply {
  std::vector<uint8_t> bytes;  // empty: no reply at all
  uint32_t delayMs = 0;        // readable this long after the write
};

// Thrown by the fake process exit so that a test can catch the end of the
// process; carries the exit code.
struct ProcessExit {
  int code;
};

struct World {
  uint64_t nowMs = 0;
  uint32_t tickAtZero = 0;  // tick count when the virtual clock reads 0
  uint32_t pollCostMs = 1;  // time a poll that finds nothing takes

  std::vector<Device> devices;
  UsbHandle nextHandle = reinterpret_cast<UsbHandle>(0x1000);

  // The unit: a flash of 248 blocks x 512 bytes; SetBlockIndex selects a
  // block, each following accepted WritePage fills the next page of it.
  std::vector<uint8_t> flash;
  int selectedBlock = -1;
  int nextPage = 0;
  std::vector<int> pageWrites;  // how often each page (block * 32 + page) was written

  std::deque<std::pair<uint64_t, uint8_t>> rxQueue;  // (readable at, byte)

  // Hooks; unset means the default behaviour.
  // Return true to make this library call fail (status 1). The event holds
  // the call as far as it is known before the fake acts on it.
  std::function<bool(const Event&)> failCall;
  // The unit's answer to a written packet. Default: 0x10 packets get
  // {0x00, kReplyAccepted}, ResetUnit gets {0x00}.
  std::function<Reply(const Event&)> reply;
  // Lets a read report a count of its choosing (after the bytes were copied).
  std::function<void(uint32_t wanted, uint32_t* reported)> readCount;
  // Called when a box is shown; default: the box stands boxStandMs.
  uint32_t boxStandMs = 0;
  std::function<void(const Event&)> onBox;

  std::vector<Event> log;
  int opCount[16] = {};      // calls so far, by Op
  int commandCount[6] = {};  // packets written so far, by Command

  // Convenience.
  std::vector<Event> Calls(Op op) const;
  std::vector<Event> Writes(Command command) const;
  std::vector<Event> LibraryCalls() const;
  std::vector<Event> Rows() const;
  std::vector<Event> Boxes() const;
  uint32_t Tick() const { return static_cast<uint32_t>(tickAtZero + nowMs); }
};

// The one world of the process; Reset() gives a fresh one, with no devices,
// an erased flash and DeviceHandle set to kNoDevice.
World& TheWorld();
void Reset();

// Adds a device whose serial string is the given NUL-terminated text.
void AttachDevice(const std::string& serial);
// The default answer of a unit that accepts everything.
Reply AcceptingReply(const Event& write);

}  // namespace fake
