#include "tools/rigs/unit_model/unit_scenario.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The refusal of a line that names no operation lists them all, as the one
// list of them names them; too long a text fails to compile.
struct UnknownOperationText {
  char text[160];
};
constexpr UnknownOperationText MakeUnknownOperationText() {
  UnknownOperationText out{};
  uint32_t n = 0;
  auto append = [&out, &n](const char* part) {
    while (*part != '\0') out.text[n++] = *part++;
  };
  append("unknown operation (");
  for (int k = 0; k < kLibraryOperationCount; ++k) {
    if (k != 0) append(", ");
    append(kLibraryOperations[k].name);
  }
  append(")");
  out.text[n] = '\0';  // out of bounds, so no compile, when the names fill it
  return out;
}
constexpr UnknownOperationText kUnknownOperation = MakeUnknownOperationText();

constexpr uint32_t kMaxTokens = 24;
// Room for the longest sound line: a 255-byte serial written as \xHH, its
// options and a comment.
constexpr uint32_t kMaxLineBytes = 2048;
constexpr uint32_t kMaxTokenBytes = kDeviceStringBufferBytes + 1;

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
  if (length > kMaxLineBytes) {
    *why = "line longer than 2048 bytes";
    return false;
  }
  for (uint32_t k = 0; k < length; ++k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) {
      *why = "control character (write bytes as \\xHH in quotes)";
      return false;
    }
  }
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
      if (i < length && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '#') {
        *why = "no blank after the closing quote";
        return false;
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

bool NextWordIs(const Line* line, const char* word) {
  return line->next < line->count && SameWord(line->tokens[line->next].text, word);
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

// A decimal number from `lowest` to `highest`, or '*' for any.
bool TakeNumberOrAny(Line* line, uint32_t lowest, uint32_t highest, int32_t* value) {
  if (NextWordIs(line, "*")) {
    ++line->next;
    *value = kAnyNumber;
    return true;
  }
  uint32_t number = 0;
  if (!TakeDecimal(line, &number) || number < lowest || number > highest) return false;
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
  selector->byWriteNumber = false;
  selector->first = kAnyNumber;
  selector->second = kAnyNumber;
  if (SameWord(word, "begin")) {
    selector->command = UnitCommand::BeginUpdate;
    return true;
  }
  if (SameWord(word, "reset")) {
    selector->command = UnitCommand::ResetUnit;
    return true;
  }
  // Outside these ranges a selector names nothing an update sends: it would
  // never match, and the scenario would test nothing without a word.
  constexpr uint32_t kMost = 0x7FFFFFFF;
  if (SameWord(word, "block")) {
    selector->command = UnitCommand::SetBlockIndex;
    *why = "expected: block B (B from 0 to 247, or *)";
    return TakeNumberOrAny(line, 0, kUnitBlocks - 1, &selector->first);
  }
  if (SameWord(word, "page")) {
    selector->command = UnitCommand::WritePage;
    *why = "expected: page B P (B from 0 to 247, P from 0 to 31, or *)";
    return TakeNumberOrAny(line, 0, kUnitBlocks - 1, &selector->first) &&
           TakeNumberOrAny(line, 0, kUnitPagesPerBlock - 1, &selector->second);
  }
  if (SameWord(word, "exit")) {
    selector->command = UnitCommand::ExitIspMode;
    *why = "expected: exit K (K from 1, or *)";
    return TakeNumberOrAny(line, 1, kMost, &selector->first);
  }
  if (SameWord(word, "write")) {
    selector->byWriteNumber = true;
    selector->command = UnitCommand::Other;
    *why = "expected: write N (N from 1, or *)";
    return TakeNumberOrAny(line, 1, kMost, &selector->first);
  }
  return false;
}

// device SERIAL [fill HH] [failing]
bool ParseDevice(Scenario* scenario, Line* line, bool* devicesListed, const char** why) {
  if (!*devicesListed) scenario->deviceCount = 0;
  *devicesListed = true;
  if (scenario->deviceCount == kMaxDevices) {
    *why = "too many devices";
    return false;
  }
  *why = "expected: device SERIAL [fill HH] [failing]";
  if (line->next >= line->count) return false;
  const Token& serial = line->tokens[line->next++];
  if (serial.length >= kDeviceStringBufferBytes) {
    *why = "serial longer than 255 bytes";
    return false;
  }
  ScenarioDevice* device = &scenario->devices[scenario->deviceCount];
  std::memset(device, 0, sizeof *device);
  std::memcpy(device->serial, serial.text, serial.length);
  device->serialBytes = serial.length + 1;  // with its NUL
  bool filled = false;
  while (const char* option = TakeWord(line)) {
    if ((SameWord(option, "failing") && device->serialQueryFails) ||
        (SameWord(option, "fill") && filled)) {
      *why = "option repeated";
      return false;
    }
    if (SameWord(option, "failing")) {
      device->serialQueryFails = true;
    } else if (SameWord(option, "fill")) {
      filled = true;
      uint8_t fill = 0;
      if (!TakeHexByte(line, &fill)) return false;
      std::memset(device->serial + serial.length, fill, kDeviceStringBufferBytes - serial.length);
      device->serialBytes = kDeviceStringBufferBytes;
    } else {
      return false;
    }
  }
  ++scenario->deviceCount;
  return true;
}

// fail OP call N | fail OP from N | fail OP after COMMAND, each optionally
// followed by `carried-out`.
bool ParseFail(Scenario* scenario, Line* line, const char** why) {
  *why =
      "expected: fail OPERATION call N | fail OPERATION from N (N from 1) | "
      "fail OPERATION after COMMAND, then optionally carried-out";
  if (scenario->failRuleCount == kMaxRules) {
    *why = "too many fail lines";
    return false;
  }
  FailRule* rule = &scenario->failRules[scenario->failRuleCount];
  std::memset(rule, 0, sizeof *rule);
  const char* name = TakeWord(line);
  if (!name) return false;
  int operation = 0;
  while (operation < kLibraryOperationCount &&
         !SameWord(name, kLibraryOperations[operation].name)) {
    ++operation;
  }
  if (operation == kLibraryOperationCount) {
    *why = kUnknownOperation.text;
    return false;
  }
  rule->operation = static_cast<LibraryOperation>(operation);
  const char* mode = TakeWord(line);
  if (!mode) return false;
  if (SameWord(mode, "after")) {
    rule->mode = FailMode::After;
    if (!TakeSelector(line, &rule->selector, why)) return false;
  } else if (SameWord(mode, "call") || SameWord(mode, "from")) {
    rule->mode = SameWord(mode, "from") ? FailMode::From : FailMode::Call;
    if (!TakeDecimal(line, &rule->call) || rule->call == 0) return false;
  } else {
    return false;
  }
  if (NextWordIs(line, "carried-out")) {
    ++line->next;
    rule->carriedOut = true;
  }
  ++scenario->failRuleCount;
  return true;
}

// reject SEL [HH] | withhold SEL | short SEL | reply SEL HH... | delay SEL MS
bool ParseReplyRule(Scenario* scenario, ReplyAction action, Line* line, const char** why) {
  if (scenario->replyRuleCount == kMaxRules) {
    *why = "too many reply lines";
    return false;
  }
  ReplyRule* rule = &scenario->replyRules[scenario->replyRuleCount];
  std::memset(rule, 0, sizeof *rule);
  rule->action = action;
  if (!TakeSelector(line, &rule->selector, why)) return false;
  switch (action) {
    case ReplyAction::Reject:
      *why = "expected: reject COMMAND [STATUS as two hex digits]";
      rule->bytes[0] = kStatusRejected;
      if (line->next < line->count && !TakeHexByte(line, &rule->bytes[0])) return false;
      break;
    case ReplyAction::Reply:
      *why = "expected: reply COMMAND HH [HH ...] (1 to 16 bytes)";
      while (line->next < line->count) {
        if (rule->byteCount == kMaxReplyBytes) return false;
        if (!TakeHexByte(line, &rule->bytes[rule->byteCount++])) return false;
      }
      if (rule->byteCount == 0) return false;
      break;
    case ReplyAction::Delay:
      *why = "expected: delay COMMAND MS";
      if (!TakeDecimal(line, &rule->delayMs)) return false;
      break;
    case ReplyAction::Withhold:
    case ReplyAction::Short:
      break;
  }
  *why = "unexpected words after the command";
  if (line->next != line->count) return false;
  ++scenario->replyRuleCount;
  return true;
}

bool ParseLine(Scenario* scenario, Line* line, bool* devicesListed, const char** why) {
  struct ReplyKeyword {
    const char* word;
    ReplyAction action;
  };
  static const ReplyKeyword kReplyKeywords[] = {{"delay", ReplyAction::Delay},
                                                {"reject", ReplyAction::Reject},
                                                {"withhold", ReplyAction::Withhold},
                                                {"short", ReplyAction::Short},
                                                {"reply", ReplyAction::Reply}};
  const char* keyword = TakeWord(line);
  if (!keyword) return true;
  bool ok = false;
  bool known = true;
  if (SameWord(keyword, "device")) {
    ok = ParseDevice(scenario, line, devicesListed, why);
  } else if (SameWord(keyword, "devices")) {
    *why = "expected: devices none";
    const char* none = TakeWord(line);
    ok = none && SameWord(none, "none");
    if (ok) {
      scenario->deviceCount = 0;
      *devicesListed = true;
    }
  } else if (SameWord(keyword, "fail")) {
    ok = ParseFail(scenario, line, why);
  } else if (SameWord(keyword, "reply-delay")) {
    *why = "expected: reply-delay MS";
    ok = TakeDecimal(line, &scenario->replyDelayMs);
  } else {
    known = false;
    for (const ReplyKeyword& reply : kReplyKeywords) {
      if (SameWord(keyword, reply.word)) {
        known = true;
        ok = ParseReplyRule(scenario, reply.action, line, why);
      }
    }
  }
  if (!known) {
    *why = "unknown keyword";
    return false;
  }
  if (ok && line->next != line->count) {
    *why = "unexpected words at the end";
    return false;
  }
  return ok;
}

}  // namespace

bool SelectorMatches(const CommandSelector& selector, const CommandId& id) {
  if (selector.byWriteNumber) {
    return selector.first == kAnyNumber || static_cast<uint32_t>(selector.first) == id.writeNumber;
  }
  if (selector.command != id.command) return false;
  int32_t first = kAnyNumber;
  int32_t second = kAnyNumber;
  switch (id.command) {
    case UnitCommand::SetBlockIndex:
      first = id.block;
      break;
    case UnitCommand::WritePage:
      first = id.block;
      second = id.page;
      break;
    case UnitCommand::ExitIspMode:
      first = id.ordinal;
      break;
    default:
      break;
  }
  if (selector.first != kAnyNumber && selector.first != first) return false;
  return selector.second == kAnyNumber || selector.second == second;
}

void SetDefaultScenario(Scenario* scenario) {
  std::memset(scenario, 0, sizeof *scenario);
  static const uint8_t kUnit[] = {'2', '0', '2', '3', 0};
  AddScenarioDevice(scenario, kUnit, sizeof kUnit, false);
}

bool AddScenarioDevice(Scenario* scenario, const uint8_t* serial, uint32_t serialBytes,
                       bool serialQueryFails) {
  if (scenario->deviceCount == kMaxDevices || serialBytes > kDeviceStringBufferBytes) return false;
  ScenarioDevice* device = &scenario->devices[scenario->deviceCount++];
  std::memset(device, 0, sizeof *device);
  if (serialBytes != 0) std::memcpy(device->serial, serial, serialBytes);
  device->serialBytes = serialBytes;
  device->serialQueryFails = serialQueryFails;
  return true;
}

bool ParseScenario(const char* text, uint32_t length, const char* name, Scenario* scenario,
                   char* error, uint32_t errorBytes) {
  static Line line;  // large; the stand-in library has a small stack budget
  bool devicesListed = false;
  uint32_t lineNumber = 0;
  for (uint32_t start = 0; start < length;) {
    uint32_t end = start;
    while (end < length && text[end] != '\n') ++end;
    ++lineNumber;
    const char* why = "";
    if (!Tokenize(text + start, end - start, &line, &why) ||
        !ParseLine(scenario, &line, &devicesListed, &why)) {
      // An overlong line is shown by its start.
      const uint32_t shown = end - start > kMaxLineBytes ? 64 : end - start;
      std::snprintf(error, errorBytes, "scenario %s line %u: %s: %.*s%s", name, lineNumber, why,
                    static_cast<int>(shown), text + start, shown < end - start ? "..." : "");
      return false;
    }
    start = end + 1;
  }
  return true;
}
