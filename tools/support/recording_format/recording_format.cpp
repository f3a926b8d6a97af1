#include "tools/support/recording_format/recording_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char* AppendHex(char* out, const uint8_t* bytes, uint32_t count) {
  static const char kDigits[] = "0123456789abcdef";
  for (uint32_t i = 0; i < count; ++i) {
    *out++ = kDigits[bytes[i] >> 4];
    *out++ = kDigits[bytes[i] & 0x0F];
  }
  *out = '\0';
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The fields a call line may carry, and where each one lands.
enum class Field {
  Handle, Index, Selector, Status, Count, Length, Flag0, Flag1, Polls, Last, Data
};

struct FieldInfo {
  const char* name;
  Field field;
  uint64_t largest;  // by the width of the value the library passes
  uint32_t digits;   // as written: 0 as many as it takes, else exactly this many
  bool hex;          // written and read in hex, always `digits` of them
};

constexpr uint64_t kU32 = 0xFFFFFFFFull;
constexpr uint64_t kU64 = ~0ull;

// A run's polls and last have fixed widths: a growing run rewrites its line
// without moving the end.
const FieldInfo kFields[] = {
    {"handle", Field::Handle, kU32, 8, true},  {"index", Field::Index, kU32, 0, false},
    {"selector", Field::Selector, kU32, 0, false}, {"st", Field::Status, kU32, 0, false},
    {"count", Field::Count, kU32, 0, false},   {"sent", Field::Count, kU32, 0, false},
    {"got", Field::Count, kU32, 0, false},     {"waiting", Field::Count, kU32, 0, false},
    {"want", Field::Length, kU32, 0, false},   {"len", Field::Length, kU32, 0, false},
    {"send", Field::Flag0, 0xFF, 0, false},    {"receive", Field::Flag1, 0xFF, 0, false},
    {"qstatus", Field::Flag0, kU32, 0, false}, {"polls", Field::Polls, kU32, 10, false},
    {"last", Field::Last, kU64, 20, false},    {"data", Field::Data, 0, 0, false},
};
constexpr uint32_t kFieldCount = sizeof kFields / sizeof kFields[0];

// Each operation's fields in the order the writer puts them, and the only
// ones the reader takes; a run's two are optional, written for a run alone
// (polls other than 0).
constexpr uint32_t kMostRequired = 6;
constexpr uint32_t kMostOptional = 2;
struct OperationFields {
  const char* required[kMostRequired];
  const char* optional[kMostOptional];
};
const OperationFields kOperationFields[] = {
    {{"st", "count"}, {}},
    {{"index", "selector", "st", "data"}, {}},
    {{"index", "st", "handle"}, {}},
    {{"handle", "st"}, {}},
    {{"handle", "want", "st", "got", "data"}, {}},
    {{"handle", "len", "st", "sent", "data"}, {}},
    {{"handle", "send", "receive", "st"}, {}},
    {{"handle", "st", "waiting", "qstatus"}, {"polls", "last"}},
};
// An operation without its fields would read every line of it as empty.
static_assert(sizeof kOperationFields / sizeof kOperationFields[0] == kLibraryOperationCount,
              "each operation's fields, in the operations' order");

bool SameText(const char* text, uint32_t length, const char* word) {
  return std::strlen(word) == length && std::memcmp(text, word, length) == 0;
}

bool Listed(const char* const* names, uint32_t count, const char* name) {
  for (uint32_t i = 0; i < count && names[i] != nullptr; ++i) {
    if (std::strcmp(names[i], name) == 0) return true;
  }
  return false;
}

// Digits only (no sign, blank or prefix), at most `largest`. Hex values
// have exactly `hexDigits` digits.
bool ReadNumber(const char* text, uint32_t length, uint32_t hexDigits, uint64_t largest,
                uint64_t* value) {
  if (length == 0 || (hexDigits != 0 && length != hexDigits)) return false;
  const uint64_t base = hexDigits != 0 ? 16 : 10;
  *value = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const int digit = HexDigit(text[i]);
    if (digit < 0 || static_cast<uint64_t>(digit) >= base) return false;
    if (*value > (largest - static_cast<uint64_t>(digit)) / base) return false;
    *value = *value * base + static_cast<uint64_t>(digit);
  }
  return true;
}

bool ReadHexBytes(const char* text, uint32_t length, RecordedCall* call, const char** why) {
  if (length % 2 != 0) {
    *why = "an odd number of hex digits";
    return false;
  }
  static_assert(kRecordedBytesMax == 256, "the refusal below names the bound");
  if (length / 2 > kRecordedBytesMax) {
    *why = "more than 256 bytes";
    return false;
  }
  for (uint32_t i = 0; i < length / 2; ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) {
      *why = "not hex";
      return false;
    }
    call->bytes[i] = static_cast<uint8_t>(high * 16 + low);
  }
  call->byteCount = length / 2;
  return true;
}

void Store(RecordedCall* call, Field field, uint64_t value) {
  const uint32_t small = static_cast<uint32_t>(value);  // in range: checked by the caller
  switch (field) {
    case Field::Handle: call->handle = small; break;
    case Field::Index: call->index = small; break;
    case Field::Selector: call->selector = small; break;
    case Field::Status: call->status = small; break;
    case Field::Count: call->count = small; break;
    case Field::Length: call->length = small; break;
    case Field::Flag0: call->flags[0] = small; break;
    case Field::Flag1: call->flags[1] = small; break;
    case Field::Polls: call->polls = small; break;
    case Field::Last: call->lastUs = value; break;
    case Field::Data: break;
  }
}

// The value Store put there.
uint64_t Load(const RecordedCall& call, Field field) {
  switch (field) {
    case Field::Handle: return call.handle;
    case Field::Index: return call.index;
    case Field::Selector: return call.selector;
    case Field::Status: return call.status;
    case Field::Count: return call.count;
    case Field::Length: return call.length;
    case Field::Flag0: return call.flags[0];
    case Field::Flag1: return call.flags[1];
    case Field::Polls: return call.polls;
    case Field::Last: return call.lastUs;
    case Field::Data: break;
  }
  return 0;
}

const FieldInfo& FieldNamed(const char* name) {
  uint32_t f = 0;
  while (f + 1 < kFieldCount && std::strcmp(kFields[f].name, name) != 0) ++f;
  return kFields[f];
}

// " name=value" at `out`, as the field's entry says; returns the new end.
char* AppendField(const RecordedCall& call, const FieldInfo& info, char* out, const char* end) {
  const int room = static_cast<int>(end - out);
  if (info.field == Field::Data) {
    const int n = std::snprintf(out, room, " %s=", info.name);
    const uint32_t count = call.byteCount < kRecordedBytesMax ? call.byteCount : kRecordedBytesMax;
    return AppendHex(out + n, call.bytes, count);
  }
  const int n = std::snprintf(out, room, info.hex ? " %s=%0*llx" : " %s=%0*llu", info.name,
                              static_cast<int>(info.digits),
                              static_cast<unsigned long long>(Load(call, info.field)));
  return out + n;
}

// A word of the line as it may be shown in a refusal: printable, and short.
void Shown(const char* text, uint32_t length, char* out, uint32_t outBytes) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < length && n + 4 < outBytes; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out[n++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  if (length > n) {
    for (int k = 0; k < 3 && n + 1 < outBytes; ++k) out[n++] = '.';
  }
  out[n] = '\0';
}

bool Seen(const bool* seen, Field field) {
  for (uint32_t f = 0; f < kFieldCount; ++f) {
    if (kFields[f].field == field && seen[f]) return true;
  }
  return false;
}

// What the fields say together, once each one has been read.
const char* Inconsistency(const RecordedCall& call, bool hasPolls, bool hasLast) {
  switch (call.op) {
    case LibraryOperation::ReadDevice:
      if (call.byteCount > call.length) return "data longer than want";
      if (call.byteCount > call.count) return "data longer than got";
      return nullptr;
    case LibraryOperation::WriteDevice:
      return call.byteCount > call.length ? "data longer than len" : nullptr;
    case LibraryOperation::CheckRxQueue:
      if (hasPolls != hasLast) return "polls and last come together";
      if (!hasPolls) return nullptr;
      if (call.polls == 0) return "a run of polls=0";
      if (call.status != 0 || call.count != 0) return "a run of polls that are not empty";
      if (call.lastUs < call.timeUs) return "a run that ends before it starts";
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace

uint32_t ByteOrderMarkBytes(const char* text, size_t length) {
  return length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

uint32_t DeviceStringBytes(const uint8_t* buffer, uint32_t bufferBytes) {
  const void* nul = std::memchr(buffer, 0, bufferBytes);
  return nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - buffer) + 1 : bufferBytes;
}

uint32_t FormatRecordedCall(const RecordedCall& call, char* line) {
  // The longest line, every byte field whole, fits with room to spare
  // (kRecordedLineMax): no field is cut.
  const char* const end = line + kRecordedLineMax;
  char* at = line + std::snprintf(line, kRecordedLineMax, "%llu %s",
                                  static_cast<unsigned long long>(call.timeUs),
                                  OperationName(call.op));
  const OperationFields& fields = kOperationFields[static_cast<int>(call.op)];
  for (const char* name : fields.required) {
    if (name != nullptr) at = AppendField(call, FieldNamed(name), at, end);
  }
  if (call.polls != 0) {
    for (const char* name : fields.optional) {
      if (name != nullptr) at = AppendField(call, FieldNamed(name), at, end);
    }
  }
  *at++ = '\n';
  *at = '\0';
  return static_cast<uint32_t>(at - line);
}

bool ReadRecordedCall(const char* line, uint32_t length, RecordedCall* call, bool* isNote,
                      char* why, uint32_t whyBytes) {
  *isNote = false;
  std::memset(call, 0, sizeof *call);
  if (length != 0 && line[length - 1] == '\r') --length;  // a copy with Windows line ends
  if (length >= kRecordedNoteMax) {
    std::snprintf(why, whyBytes, "longer than %u bytes", kRecordedNoteMax - 1);
    return false;
  }
  uint32_t i = 0;
  auto nextWord = [&](const char** word, uint32_t* wordLength) {
    while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    *word = line + i;
    while (i < length && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    *wordLength = static_cast<uint32_t>(line + i - *word);
    return *wordLength != 0;
  };
  const char* time;
  uint32_t timeLength;
  const char* word;
  uint32_t wordLength;
  // A note starts with anything but a digit, or names no operation second.
  if (!nextWord(&time, &timeLength) || time[0] < '0' || time[0] > '9' ||
      !nextWord(&word, &wordLength)) {
    *isNote = true;
    return false;
  }
  int op = -1;
  for (int k = 0; k < kLibraryOperationCount; ++k) {
    if (SameText(word, wordLength, OperationName(static_cast<LibraryOperation>(k)))) op = k;
  }
  if (op < 0) {
    *isNote = true;
    return false;
  }
  if (length >= kRecordedLineMax) {
    std::snprintf(why, whyBytes, "longer than %u bytes", kRecordedLineMax - 1);
    return false;
  }
  call->op = static_cast<LibraryOperation>(op);
  char shown[40];
  if (!ReadNumber(time, timeLength, 0, kU64, &call->timeUs)) {
    Shown(time, timeLength, shown, sizeof shown);
    std::snprintf(why, whyBytes, "the time %s is not a number of 64 bits", shown);
    return false;
  }
  const OperationFields& allowed = kOperationFields[op];
  bool seen[kFieldCount] = {};
  while (nextWord(&word, &wordLength)) {
    const char* equals = static_cast<const char*>(std::memchr(word, '=', wordLength));
    const uint32_t keyLength = equals ? static_cast<uint32_t>(equals - word) : wordLength;
    uint32_t f = 0;
    while (f < kFieldCount && !SameText(word, keyLength, kFields[f].name)) ++f;
    Shown(word, keyLength, shown, sizeof shown);
    if (equals == nullptr) {
      std::snprintf(why, whyBytes, "%s is not a field (key=value)", shown);
      return false;
    }
    if (f == kFieldCount || !(Listed(allowed.required, kMostRequired, kFields[f].name) ||
                              Listed(allowed.optional, kMostOptional, kFields[f].name))) {
      std::snprintf(why, whyBytes, "%s has no field %s", OperationName(call->op), shown);
      return false;
    }
    if (seen[f]) {
      std::snprintf(why, whyBytes, "field %s repeated", shown);
      return false;
    }
    seen[f] = true;
    const char* value = equals + 1;
    const uint32_t valueLength = wordLength - keyLength - 1;
    const FieldInfo& info = kFields[f];
    if (info.field == Field::Data) {
      const char* wrong = "";
      if (!ReadHexBytes(value, valueLength, call, &wrong)) {
        std::snprintf(why, whyBytes, "data: %s", wrong);
        return false;
      }
      continue;
    }
    uint64_t number = 0;
    const uint32_t hexDigits = info.hex ? info.digits : 0;
    if (!ReadNumber(value, valueLength, hexDigits, info.largest, &number)) {
      if (hexDigits != 0) {
        std::snprintf(why, whyBytes, "%s is not %u hex digits", shown, hexDigits);
      } else {
        std::snprintf(why, whyBytes, "%s is not a number from 0 to %llu", shown,
                      static_cast<unsigned long long>(info.largest));
      }
      return false;
    }
    Store(call, info.field, number);
  }
  for (const char* name : allowed.required) {
    if (name == nullptr) break;
    uint32_t f = 0;
    while (std::strcmp(kFields[f].name, name) != 0) ++f;
    if (!seen[f]) {
      std::snprintf(why, whyBytes, "field %s missing", name);
      return false;
    }
  }
  if (const char* wrong = Inconsistency(*call, Seen(seen, Field::Polls), Seen(seen, Field::Last))) {
    std::snprintf(why, whyBytes, "%s", wrong);
    return false;
  }
  return true;
}

bool ParseRecordedCall(const char* line, uint32_t length, RecordedCall* call, bool* isNote) {
  char why[8];
  return ReadRecordedCall(line, length, call, isNote, why, sizeof why);
}

namespace {

// The first control byte, or -1: any below 0x20 but a tab, and DEL.
int32_t ControlByteAt(const char* line, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

RecordedLineKind ReadRecordingLine(const char* line, uint32_t length, RecordedCall* call,
                                   RecordedNote* note, char* why, uint32_t whyBytes) {
  *note = MakeNote(NoteKind::Other, 0);
  if (whyBytes > 0) why[0] = '\0';
  if (length != 0 && line[length - 1] == '\r') --length;  // a copy with Windows line ends
  if (length >= kRecordedNoteMax) {
    std::memset(call, 0, sizeof *call);
    std::snprintf(why, whyBytes, "longer than %u bytes", kRecordedNoteMax - 1);
    return RecordedLineKind::Broken;
  }
  const int32_t control = ControlByteAt(line, length);
  if (control >= 0) {
    std::memset(call, 0, sizeof *call);
    std::snprintf(why, whyBytes, "not text: byte %d is 0x%02x", control + 1,
                  static_cast<unsigned char>(line[control]));
    return RecordedLineKind::Broken;
  }
  bool isNote = false;
  if (ReadRecordedCall(line, length, call, &isNote, why, whyBytes)) return RecordedLineKind::Call;
  if (!isNote) return RecordedLineKind::Broken;
  char noteWhy[8];
  if (!ReadRecordedNote(line, length, note, noteWhy, sizeof noteWhy)) {
    *note = MakeNote(NoteKind::Other, 0);
  }
  if (whyBytes > 0) why[0] = '\0';
  return RecordedLineKind::Note;
}

bool NextRecordingLine(const char* text, size_t length, size_t* at, const char** line,
                       uint32_t* lineLength) {
  if (*at == 0) *at = ByteOrderMarkBytes(text, length);
  if (*at >= length) return false;
  const char* start = text + *at;
  const void* newline = std::memchr(start, '\n', length - *at);
  size_t full = newline ? static_cast<size_t>(static_cast<const char*>(newline) - start)
                        : length - *at;
  *at += full + (newline ? 1 : 0);
  if (full > 0 && start[full - 1] == '\r') --full;
  *line = start;
  *lineLength = full < kRecordedNoteMax ? static_cast<uint32_t>(full) : kRecordedNoteMax;
  return true;
}
