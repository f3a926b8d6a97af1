// The scenario: which devices are attached, which calls fail and how the
// unit answers chosen commands. Read once from the file named by
// GW_SIM_SCENARIO; without it, one unit "2023" that accepts everything.
#pragma once

#include <cstdint>

// The library operations, in ordinal order; also the index of their call counters.
enum SimOperation {
  kOpCountDevices,
  kOpGetDeviceString,
  kOpOpenDevice,
  kOpCloseDevice,
  kOpReadDevice,
  kOpWriteDevice,
  kOpFlushDevice,
  kOpCheckRxQueue,
  kOperationCount
};
extern const char* const kOperationNames[kOperationCount];

constexpr uint32_t kSimStringBytes = 256;

struct SimDevice {
  // The bytes GetDeviceString writes for selector 0: the serial and its NUL,
  // or the serial and a fill up to the whole buffer.
  uint8_t serial[kSimStringBytes];
  uint32_t serialBytes;
  bool serialQueryFails;
};

constexpr uint32_t kMaxDevices = 16;
extern SimDevice SimDevices[kMaxDevices];
extern uint32_t SimDeviceCount;

// How a command is named in the scenario and in the trace.
enum CommandKind { kCmdBegin, kCmdBlock, kCmdPage, kCmdExit, kCmdReset, kCmdWrite, kCmdOther };
constexpr int32_t kAnyNumber = -1;

struct CommandSelector {
  CommandKind kind;
  int32_t first;   // block B, exit K, write N; kAnyNumber for '*'
  int32_t second;  // page P of `page B P`
};

// What the unit makes of one written packet.
struct CommandId {
  CommandKind kind;
  int32_t first;   // block of SetBlockIndex and WritePage; K of the K-th ExitIspMode
  int32_t second;  // page of WritePage
  uint32_t writeNumber;  // which WriteDevice call carried it, from 1
};

enum ReplyAction { kActReject, kActWithhold, kActShort, kActReply, kActDelay };

constexpr uint32_t kMaxReplyBytes = 16;
struct ReplyRule {
  CommandSelector selector;
  ReplyAction action;
  uint32_t delayMs;
  uint8_t bytes[kMaxReplyBytes];  // kActReply; bytes[0] is the status of kActReject
  uint32_t byteCount;
};

enum FailMode {
  kFailCall,   // the given call
  kFailFrom,   // the given call and every later one
  kFailAfter,  // the first call after a chosen command was written
};

struct FailRule {
  SimOperation operation;
  FailMode mode;
  uint32_t call;             // from 1; kFailCall and kFailFrom
  CommandSelector selector;  // kFailAfter
  bool armed;                // kFailAfter: the command came, the call has not
};

constexpr uint32_t kMaxRules = 64;
extern ReplyRule SimReplyRules[kMaxRules];
extern uint32_t SimReplyRuleCount;
extern FailRule SimFailRules[kMaxRules];
extern uint32_t SimFailRuleCount;
// The delay of every reply that no `delay` rule names.
extern uint32_t SimReplyDelayMs;

// Sets the defaults, then reads the scenario file if one is named. False on
// a line it cannot read; `error` then says which and why.
bool LoadScenario(char* error, uint32_t errorBytes);

// True when the given call (counted from 1) of the operation is to fail.
bool CallFails(SimOperation operation, uint32_t call);
// Arms the `fail OP after COMMAND` rules that name this written command.
void ArmFailRules(const CommandId& command);

bool SelectorMatches(const CommandSelector& selector, const CommandId& command);
