// The scenario language: which devices are attached, which library calls
// fail and how the unit answers chosen commands. The same text plays in the
// stand-in library under wine and in the native tests.
#pragma once

#include <cstdint>

#include "device/library_operations.h"
#include "tools/rigs/unit_model/unit_commands.h"

constexpr uint32_t kDeviceStringBufferBytes = 256;

struct ScenarioDevice {
  // The bytes GetDeviceString writes for selector 0: the serial and its NUL,
  // or the serial and a fill up to the whole buffer, or any bytes at all.
  uint8_t serial[kDeviceStringBufferBytes];
  uint32_t serialBytes;
  bool serialQueryFails;
};

// begin | block B | page B P | exit K | reset | write N, each number or any.
struct CommandSelector {
  bool byWriteNumber;   // `write N`: whatever the N-th WriteDevice carries
  UnitCommand command;  // otherwise the command named
  int32_t first;        // block B, exit K or write N; kAnyNumber for '*'
  int32_t second;       // page P of `page B P`
};
bool SelectorMatches(const CommandSelector& selector, const CommandId& id);

enum class ReplyAction { Reject, Withhold, Short, Reply, Delay };

constexpr uint32_t kMaxReplyBytes = 16;
struct ReplyRule {
  CommandSelector selector;
  ReplyAction action;
  uint32_t delayMs;
  uint8_t bytes[kMaxReplyBytes];  // Reply; bytes[0] is the status of Reject
  uint32_t byteCount;
};

enum class FailMode {
  Call,   // the given call
  From,   // the given call and every later one
  After,  // the first call after a chosen command was written
};

struct FailRule {
  LibraryOperation operation;
  FailMode mode;
  uint32_t call;             // from 1; Call and From
  CommandSelector selector;  // After
  // The call is carried out and writes its outputs, yet reports failure.
  bool carriedOut;
};

constexpr uint32_t kMaxDevices = 16;
constexpr uint32_t kMaxRules = 64;

struct Scenario {
  ScenarioDevice devices[kMaxDevices];
  uint32_t deviceCount;
  ReplyRule replyRules[kMaxRules];
  uint32_t replyRuleCount;
  FailRule failRules[kMaxRules];
  uint32_t failRuleCount;
  uint32_t replyDelayMs;  // of every reply that no `delay` rule names
};

// One attached unit "2023" that accepts everything.
void SetDefaultScenario(Scenario* scenario);

// Reads a scenario text over the defaults. False on a line it cannot read;
// `error` then says "scenario NAME line N: why: the line".
bool ParseScenario(const char* text, uint32_t length, const char* name, Scenario* scenario,
                   char* error, uint32_t errorBytes);

// Adds a device whose serial query writes these bytes; false when full.
bool AddScenarioDevice(Scenario* scenario, const uint8_t* serial, uint32_t serialBytes,
                       bool serialQueryFails);
