// A recording stand-in for everything the portable code reaches outside
// itself: the device library, answered by the unit model, and the status
// rows, message boxes, close request, waits, tick and process exit. Time is
// virtual: waits, boxes that stand and empty queue polls advance it, nothing
// sleeps. Tests may override the model with hooks where a scenario line
// cannot say what they need.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device/device_library.h"
#include "platform/status_output.h"
#include "tools/rigs/unit_model/unit_model.h"

namespace fake {

enum class Op {
  // Device library: its operations, in their order.
  GW_LIBRARY_OPERATIONS(GW_LIBRARY_OPERATION_ENUMERATOR)
  // Platform and shell.
  Row,
  Box,
  CloseRequest,
  Wait,
  Exit,
  Awake,        // on: held, or given back
  ExactWaits,   // on: raised, or restored
};
constexpr int kOpCount = static_cast<int>(Op::ExactWaits) + 1;
constexpr int kFirstPlatformOp = static_cast<int>(Op::Row);
static_assert(kFirstPlatformOp == kLibraryOperationCount, "the library's operations first");
const char* OpName(Op op);
bool IsLibraryOp(Op op);

// What a written packet is, as the unit reads it.
using Command = UnitCommand;

struct Event {
  explicit Event(Op what) : op(what) {}
  Op op;
  uint64_t atMs = 0;           // virtual time when the call was made
  DeviceStatus status = 0;     // library calls: what the fake returned
  // The call's numbers, each named as the call names it; 0 where the
  // operation has none.
  uint32_t deviceIndex = 0;    // GetDeviceString, OpenDevice
  uint32_t selector = 0;       // GetDeviceString
  uint32_t devices = 0;        // CountDevices: the count it answered
  uint32_t bytesToSend = 0;    // WriteDevice
  uint32_t bytesWaiting = 0;   // CheckRxQueue: as it answered
  uint32_t bytesWanted = 0;    // ReadDevice
  uint32_t bytesRead = 0;      // ReadDevice: as it answered
  uint32_t flushSend = 0;      // FlushDevice
  uint32_t flushReceive = 0;   // FlushDevice
  uint32_t waitMs = 0;         // Wait
  int exitCode = 0;            // Exit
  bool on = false;             // Awake, ExactWaits
  std::vector<uint8_t> bytes;  // packet written or bytes delivered by a read
  std::wstring text;           // row text or box text
  std::wstring caption;        // box caption
  unsigned long icon = 0;      // box icon
  StatusRow row = StatusRowTop;
  UsbHandle handle = nullptr;
  // WriteDevice only: what the packet is and where it falls in the conversation.
  Command command = Command::Other;
  int commandOrdinal = 0;  // 1 for the first of its kind the program sent, 2 ...
  int block = -1;          // SetBlockIndex argument, or the block a WritePage lands in
  int page = -1;           // WritePage: index within its block
};
std::string Describe(const Event& event);

// How the unit answers one command, when a test's hook decides it.
struct Reply {
  std::vector<uint8_t> bytes;  // empty: no reply at all
  uint32_t delayMs = 0;        // readable this long after the write
};

// Thrown by the fake process exit so that a test can catch the end of the
// process; carries the exit code.
struct ProcessExit {
  int code;
};

// Read-only sight of one of the model's tables.
template <typename T>
struct View {
  const T* first = nullptr;
  size_t count = 0;
  const T* begin() const { return first; }
  const T* end() const { return first + count; }
  size_t size() const { return count; }
  const T& operator[](size_t i) const { return first[i]; }
};

struct World {
  uint64_t nowMs = 0;
  uint32_t tickAtZero = 0;  // tick count when the virtual clock reads 0
  uint32_t pollCostMs = 1;  // time a poll that finds nothing takes

  // The unit's flash and how often each page (block * 32 + page) was written.
  View<uint8_t> flash;
  View<uint32_t> pageWrites;

  // Hooks; unset means the model's behaviour.
  // Return true to make this library call fail (status FF) without reaching
  // the model. The event holds the call as far as it is known before then.
  std::function<bool(const Event&)> failCall;
  // The unit's answer to a written packet, in place of the model's.
  std::function<Reply(const Event&)> reply;
  // Lets a read report a count of its choosing (after the bytes were copied).
  std::function<void(uint32_t wanted, uint32_t* reported)> readCount;
  // Called when a box is shown; default: the box stands boxStandMs.
  uint32_t boxStandMs = 0;
  std::function<void(const Event&)> onBox;

  std::vector<Event> log;
  int opCount[kOpCount] = {};                 // calls so far, by Op
  int commandsSent[kUnitCommandCount] = {};  // packets written so far, by Command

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

// Adds a device whose serial string is the given text (its NUL added if it
// fits the 256-byte buffer), or whose serial query fails.
void AttachDevice(const std::string& serial, bool serialQueryFails = false);
// Adds a device whose serial query writes exactly these bytes.
void AttachDeviceBytes(const std::vector<uint8_t>& serial, bool serialQueryFails = false);
// Plays a scenario as the stand-in library does: its devices (one unit
// "2023" unless it lists others), faults and replies. Returns "" or the
// scenario's error, naming the line.
std::string PlayScenario(const std::string& text, const std::string& name = "test");
// The model's default answer of a unit that accepts everything.
Reply AcceptingReply(const Event& write);

}  // namespace fake
