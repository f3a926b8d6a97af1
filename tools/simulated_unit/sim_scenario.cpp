#include <windows.h>

#include "tools/simulated_unit/sim_scenario.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/simulated_unit/sim_files.h"

const char* const kOperationNames[kOperationCount] = {
    "CountDevices", "GetDeviceString", "OpenDevice",  "CloseDevice",
    "ReadDevice",   "WriteDevice",     "FlushDevice", "CheckRxQueue"};

SimDevice SimDevices[kMaxDevices];
uint32_t SimDeviceCount = 0;
ReplyRule SimReplyRules[kMaxRules];
uint32_t SimReplyRuleCount = 0;
FailRule SimFailRules[kMaxRules];
uint32_t SimFailRuleCount = 0;
uint32_t SimReplyDelayMs = 0;

namespace {

constexpr uint32_t kMaxScenarioBytes = 64 * 1024;
constexpr uint32_t kMaxTokens = 24;
constexpr uint32_t kMaxTokenBytes = kSimStringBytes + 1;

struct Token {
  char text[kMaxTokenBytes];
  uint32_t length;  // may hold NULs written as \x00
};

struct Line {
  Token tokens[kMaxTokens];
  uint32_t count;
  uint32_t next;  // the first token not yet taken
};

bool SameWord(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits one line into tokens: blanks separate, '#' starts a comment, and a
// double-quoted token may hold blanks, '#', \" \\ and \xHH.
bool Tokenize(const char* text, uint32_t length, Line* line, const char** why) {
  line->count = 0;
  line->next = 0;
  uint32_t i = 0;
  while (i < length) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    if (line->count == kMaxTokens) {
      *why = "too many words";
      return false;
    }
    Token* token = &line->tokens[line->count++];
    token->length = 0;
    if (c == '"') {
      ++i;
      for (;;) {
        if (i >= length) {
          *why = "unterminated quote";
          return false;
        }
        char d = text[i++];
        if (d == '"') break;
        if (d == '\\' && i < length) {
          char e = text[i++];
          if (e == 'x' && i + 1 < length && HexDigit(text[i]) >= 0 && HexDigit(text[i + 1]) >= 0) {
            d = static_cast<char>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1]));
            i += 2;
          } else if (e == '"' || e == '\\') {
            d = e;
          } else {
            *why = "unknown escape in quotes";
            return false;
          }
        }
        if (token->length + 1 >= kMaxTokenBytes) {
          *why = "quoted text too long";
          return false;
        }
        token->text[token->length++] = d;
      }
    } else {
      while (i < length && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' &&
             text[i] != '#') {
        if (token->length + 1 >= kMaxTokenBytes) {
          *why = "word too long";
          return false;
        }
        token->text[token->length++] = text[i++];
      }
    }
    token->text[token->length] = '\0';
  }
  return true;
}

const char* TakeWord(Line* line) {
  return line->next < line->count ? line->tokens[line->next++].text : nullptr;
}

bool TakeDecimal(Line* line, uint32_t* value) {
  const char* word = TakeWord(line);
  if (!word || *word < '0' || *word > '9') return false;
  char* end = nullptr;
  unsigned long parsed = std::strtoul(word, &end, 10);
  if (*end != '\0' || parsed > 0x7FFFFFFFul) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

// A decimal number or '*' for any.
bool TakeNumberOrAny(Line* line, int32_t* value) {
  if (line->next < line->count && std::strcmp(line->tokens[line->next].text, "*") == 0) {
    ++line->next;
    *value = kAnyNumber;
    return true;
  }
  uint32_t number = 0;
  if (!TakeDecimal(line, &number)) return false;
  *value = static_cast<int32_t>(number);
  return true;
}

bool TakeHexByte(Line* line, uint8_t* value) {
  const char* word = TakeWord(line);
  if (!word || std::strlen(word) != 2 || HexDigit(word[0]) < 0 || HexDigit(word[1]) < 0) {
    return false;
  }
  *value = static_cast<uint8_t>(HexDigit(word[0]) * 16 + HexDigit(word[1]));
  return true;
}

// begin | block B | page B P | exit K | reset | write N
bool TakeSelector(Line* line, CommandSelector* selector, const char** why) {
  *why = "expected begin, block B, page B P, exit K, reset or write N";
  const char* word = TakeWord(line);
  if (!word) return false;
  selector->first = kAnyNumber;
  selector->second = kAnyNumber;
  if (SameWord(word, "begin")) {
    selector->kind = kCmdBegin;
    return true;
  }
  if (SameWord(word, "reset")) {
    selector->kind = kCmdReset;
    return true;
  }
  if (SameWord(word, "block")) {
    selector->kind = kCmdBlock;
    return TakeNumberOrAny(line, &selector->first);
  }
  if (SameWord(word, "page")) {
    selector->kind = kCmdPage;
    return TakeNumberOrAny(line, &selector->first) && TakeNumberOrAny(line, &selector->second);
  }
  if (SameWord(word, "exit")) {
    selector->kind = kCmdExit;
    return TakeNumberOrAny(line, &selector->first);
  }
  if (SameWord(word, "write")) {
    selector->kind = kCmdWrite;
    return TakeNumberOrAny(line, &selector->first);
  }
  return false;
}

// device SERIAL [fill HH] [failing]
bool ParseDevice(Line* line, bool* devicesListed, const char** why) {
  if (!*devicesListed) SimDeviceCount = 0;
  *devicesListed = true;
  if (SimDeviceCount == kMaxDevices) {
    *why = "too many devices";
    return false;
  }
  *why = "expected: device SERIAL [fill HH] [failing]";
  if (line->next >= line->count) return false;
  const Token& serial = line->tokens[line->next++];
  if (serial.length >= kSimStringBytes) {
    *why = "serial longer than 255 bytes";
    return false;
  }
  SimDevice* device = &SimDevices[SimDeviceCount];
  std::memset(device, 0, sizeof *device);
  std::memcpy(device->serial, serial.text, serial.length);
  device->serialBytes = serial.length + 1;  // with its NUL
  while (const char* option = TakeWord(line)) {
    if (SameWord(option, "failing")) {
      device->serialQueryFails = true;
    } else if (SameWord(option, "fill")) {
      uint8_t fill = 0;
      if (!TakeHexByte(line, &fill)) return false;
      std::memset(device->serial + serial.length, fill, kSimStringBytes - serial.length);
      device->serialBytes = kSimStringBytes;
    } else {
      return false;
    }
  }
  ++SimDeviceCount;
  return true;
}

// fail OP call N | fail OP from N | fail OP after COMMAND
bool ParseFail(Line* line, const char** why) {
  const char* usage =
      "expected: fail OPERATION call N | fail OPERATION from N (N from 1) | "
      "fail OPERATION after COMMAND";
  *why = usage;
  if (SimFailRuleCount == kMaxRules) {
    *why = "too many fail lines";
    return false;
  }
  FailRule* rule = &SimFailRules[SimFailRuleCount];
  std::memset(rule, 0, sizeof *rule);
  const char* name = TakeWord(line);
  if (!name) return false;
  int operation = 0;
  while (operation < kOperationCount && !SameWord(name, kOperationNames[operation])) ++operation;
  if (operation == kOperationCount) {
    *why = "unknown operation (CountDevices, GetDeviceString, OpenDevice, CloseDevice, "
           "ReadDevice, WriteDevice, FlushDevice, CheckRxQueue)";
    return false;
  }
  rule->operation = static_cast<SimOperation>(operation);
  const char* mode = TakeWord(line);
  if (!mode) return false;
  if (SameWord(mode, "after")) {
    rule->mode = kFailAfter;
    if (!TakeSelector(line, &rule->selector, why)) return false;
  } else if (SameWord(mode, "call") || SameWord(mode, "from")) {
    rule->mode = SameWord(mode, "from") ? kFailFrom : kFailCall;
    if (!TakeDecimal(line, &rule->call) || rule->call == 0) return false;
  } else {
    return false;
  }
  ++SimFailRuleCount;
  return true;
}

// reject SEL [HH] | withhold SEL | short SEL | reply SEL HH... | delay SEL MS
bool ParseReplyRule(ReplyAction action, Line* line, const char** why) {
  if (SimReplyRuleCount == kMaxRules) {
    *why = "too many reply lines";
    return false;
  }
  ReplyRule* rule = &SimReplyRules[SimReplyRuleCount];
  std::memset(rule, 0, sizeof *rule);
  rule->action = action;
  if (!TakeSelector(line, &rule->selector, why)) return false;
  switch (action) {
    case kActReject:
      *why = "expected: reject COMMAND [STATUS as two hex digits]";
      rule->bytes[0] = 0x00;
      if (line->next < line->count && !TakeHexByte(line, &rule->bytes[0])) return false;
      break;
    case kActReply:
      *why = "expected: reply COMMAND HH [HH ...] (1 to 16 bytes)";
      while (line->next < line->count) {
        if (rule->byteCount == kMaxReplyBytes) return false;
        if (!TakeHexByte(line, &rule->bytes[rule->byteCount++])) return false;
      }
      if (rule->byteCount == 0) return false;
      break;
    case kActDelay:
      *why = "expected: delay COMMAND MS";
      if (!TakeDecimal(line, &rule->delayMs)) return false;
      break;
    case kActWithhold:
    case kActShort:
      break;
  }
  *why = "unexpected words after the command";
  if (line->next != line->count) return false;
  ++SimReplyRuleCount;
  return true;
}

bool ParseLine(Line* line, bool* devicesListed, const char** why) {
  const char* keyword = TakeWord(line);
  if (!keyword) return true;
  bool ok = false;
  if (SameWord(keyword, "device")) {
    ok = ParseDevice(line, devicesListed, why);
  } else if (SameWord(keyword, "devices")) {
    *why = "expected: devices none";
    const char* none = TakeWord(line);
    ok = none && SameWord(none, "none");
    if (ok) {
      SimDeviceCount = 0;
      *devicesListed = true;
    }
  } else if (SameWord(keyword, "fail")) {
    ok = ParseFail(line, why);
  } else if (SameWord(keyword, "reply-delay")) {
    *why = "expected: reply-delay MS";
    ok = TakeDecimal(line, &SimReplyDelayMs);
  } else if (SameWord(keyword, "delay")) {
    ok = ParseReplyRule(kActDelay, line, why);
  } else if (SameWord(keyword, "reject")) {
    ok = ParseReplyRule(kActReject, line, why);
  } else if (SameWord(keyword, "withhold")) {
    ok = ParseReplyRule(kActWithhold, line, why);
  } else if (SameWord(keyword, "short")) {
    ok = ParseReplyRule(kActShort, line, why);
  } else if (SameWord(keyword, "reply")) {
    ok = ParseReplyRule(kActReply, line, why);
  } else {
    *why = "unknown keyword";
    return false;
  }
  if (ok && line->next != line->count) {
    *why = "unexpected words at the end";
    return false;
  }
  return ok;
}

void SetDefaults() {
  std::memset(SimDevices, 0, sizeof SimDevices);
  std::memcpy(SimDevices[0].serial, "2023", 5);
  SimDevices[0].serialBytes = 5;
  SimDeviceCount = 1;
  SimReplyRuleCount = 0;
  SimFailRuleCount = 0;
  SimReplyDelayMs = 0;
}

}  // namespace

bool LoadScenario(char* error, uint32_t errorBytes) {
  SetDefaults();
  if (!EnvIsSet("GW_SIM_SCENARIO")) return true;
  char name[MAX_PATH];
  GetEnvironmentVariableA("GW_SIM_SCENARIO", name, sizeof name);
  HANDLE file = OpenFileFromEnv("GW_SIM_SCENARIO", false);
  if (file == INVALID_HANDLE_VALUE) {
    std::snprintf(error, errorBytes, "scenario file %s cannot be opened", name);
    return false;
  }
  static char text[kMaxScenarioBytes];
  DWORD size = 0;
  BOOL read = ReadFile(file, text, sizeof text, &size, nullptr);
  CloseHandle(file);
  if (!read || size == sizeof text) {
    std::snprintf(error, errorBytes, "scenario file %s cannot be read or is too long", name);
    return false;
  }

  static Line line;
  bool devicesListed = false;
  uint32_t lineNumber = 0;
  for (uint32_t start = 0; start < size;) {
    uint32_t end = start;
    while (end < size && text[end] != '\n') ++end;
    ++lineNumber;
    const char* why = "";
    if (!Tokenize(text + start, end - start, &line, &why) ||
        !ParseLine(&line, &devicesListed, &why)) {
      std::snprintf(error, errorBytes, "scenario %s line %u: %s: %.*s", name, lineNumber, why,
                    static_cast<int>(end - start), text + start);
      return false;
    }
    start = end + 1;
  }
  return true;
}

bool CallFails(SimOperation operation, uint32_t call) {
  bool fails = false;
  for (uint32_t i = 0; i < SimFailRuleCount; ++i) {
    FailRule& rule = SimFailRules[i];
    if (rule.operation != operation) continue;
    switch (rule.mode) {
      case kFailCall:
        fails = fails || call == rule.call;
        break;
      case kFailFrom:
        fails = fails || call >= rule.call;
        break;
      case kFailAfter:
        fails = fails || rule.armed;
        rule.armed = false;
        break;
    }
  }
  return fails;
}

void ArmFailRules(const CommandId& command) {
  for (uint32_t i = 0; i < SimFailRuleCount; ++i) {
    FailRule& rule = SimFailRules[i];
    if (rule.mode == kFailAfter && SelectorMatches(rule.selector, command)) rule.armed = true;
  }
}

bool SelectorMatches(const CommandSelector& selector, const CommandId& command) {
  if (selector.kind == kCmdWrite) {
    return selector.first == kAnyNumber ||
           static_cast<uint32_t>(selector.first) == command.writeNumber;
  }
  if (selector.kind != command.kind) return false;
  if (selector.first != kAnyNumber && selector.first != command.first) return false;
  return selector.second == kAnyNumber || selector.second == command.second;
}
