#include "tools/recording_format/recording_format.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

uint16_t RecordedOrdinal(UnitOperation op) {
  static const uint16_t kOrdinals[kUnitOperationCount] = {1, 2, 3, 4, 6, 7, 9, 12};
  return kOrdinals[static_cast<int>(op)];
}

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

bool ParseHexBytes(const char* text, uint32_t length, RecordedCall* call) {
  if (length % 2 != 0 || length / 2 > kRecordedBytesMax) return false;
  for (uint32_t i = 0; i < length / 2; ++i) {
    int high = HexDigit(text[2 * i]);
    int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    call->bytes[i] = static_cast<uint8_t>(high * 16 + low);
  }
  call->byteCount = length / 2;
  return true;
}

bool ParseNumber(const char* text, uint32_t length, int base, uint64_t* value) {
  if (length == 0 || length > 20) return false;
  char digits[24];
  std::memcpy(digits, text, length);
  digits[length] = '\0';
  char* end = nullptr;
  *value = std::strtoull(digits, &end, base);
  return end == digits + length;
}

bool SameText(const char* text, uint32_t length, const char* word) {
  return std::strlen(word) == length && std::memcmp(text, word, length) == 0;
}

}  // namespace

uint32_t DeviceStringBytes(const uint8_t* buffer, uint32_t bufferBytes) {
  const void* nul = std::memchr(buffer, 0, bufferBytes);
  return nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - buffer) + 1 : bufferBytes;
}

uint32_t FormatRecordedCall(const RecordedCall& call, char* line) {
  const unsigned long long time = call.timeUs;
  const char* name = OperationName(call.op);
  int n = 0;
  bool withBytes = false;
  switch (call.op) {
    case UnitOperation::CountDevices:
      n = std::snprintf(line, kRecordedLineMax, "%llu %s st=%u count=%u", time, name, call.status,
                        call.count);
      break;
    case UnitOperation::GetDeviceString:
      n = std::snprintf(line, kRecordedLineMax, "%llu %s index=%u selector=%u st=%u data=", time,
                        name, call.index, call.selector, call.status);
      withBytes = true;
      break;
    case UnitOperation::OpenDevice:
      n = std::snprintf(line, kRecordedLineMax, "%llu %s index=%u st=%u handle=%08x", time, name,
                        call.index, call.status, call.handle);
      break;
    case UnitOperation::CloseDevice:
      n = std::snprintf(line, kRecordedLineMax, "%llu %s handle=%08x st=%u", time, name,
                        call.handle, call.status);
      break;
    case UnitOperation::ReadDevice:
      n = std::snprintf(line, kRecordedLineMax, "%llu %s handle=%08x want=%u st=%u got=%u data=",
                        time, name, call.handle, call.length, call.status, call.count);
      withBytes = true;
      break;
    case UnitOperation::WriteDevice:
      n = std::snprintf(line, kRecordedLineMax, "%llu %s handle=%08x len=%u st=%u sent=%u data=",
                        time, name, call.handle, call.length, call.status, call.count);
      withBytes = true;
      break;
    case UnitOperation::FlushDevice:
      n = std::snprintf(line, kRecordedLineMax, "%llu %s handle=%08x send=%u receive=%u st=%u",
                        time, name, call.handle, call.flags[0], call.flags[1], call.status);
      break;
    case UnitOperation::CheckRxQueue:
      n = std::snprintf(line, kRecordedLineMax, "%llu %s handle=%08x st=%u waiting=%u qstatus=%u",
                        time, name, call.handle, call.status, call.count, call.flags[0]);
      if (call.polls != 0) {
        // Fixed widths: a growing run rewrites its line without moving the end.
        n += std::snprintf(line + n, kRecordedLineMax - n, " polls=%010u last=%020llu",
                           call.polls, static_cast<unsigned long long>(call.lastUs));
      }
      break;
    default:
      n = 0;
      break;
  }
  char* end = line + n;
  if (withBytes) {
    const uint32_t count = call.byteCount < kRecordedBytesMax ? call.byteCount : kRecordedBytesMax;
    end = AppendHex(end, call.bytes, count);
  }
  *end++ = '\n';
  *end = '\0';
  return static_cast<uint32_t>(end - line);
}

bool ParseRecordedCall(const char* line, uint32_t length, RecordedCall* call, bool* isNote) {
  *isNote = true;
  std::memset(call, 0, sizeof *call);
  uint32_t i = 0;
  auto nextWord = [&](const char** word, uint32_t* wordLength) {
    while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    *word = line + i;
    while (i < length && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    *wordLength = static_cast<uint32_t>(line + i - *word);
    return *wordLength != 0;
  };
  const char* word;
  uint32_t wordLength;
  if (!nextWord(&word, &wordLength) || word[0] < '0' || word[0] > '9') return false;
  if (!ParseNumber(word, wordLength, 10, &call->timeUs)) return false;
  if (!nextWord(&word, &wordLength)) return false;
  int op = -1;
  for (int k = 0; k < kUnitOperationCount; ++k) {
    if (SameText(word, wordLength, OperationName(static_cast<UnitOperation>(k)))) op = k;
  }
  if (op < 0) return false;
  *isNote = false;
  call->op = static_cast<UnitOperation>(op);
  while (nextWord(&word, &wordLength)) {
    const char* equals = static_cast<const char*>(std::memchr(word, '=', wordLength));
    if (equals == nullptr) return false;
    const uint32_t keyLength = static_cast<uint32_t>(equals - word);
    const char* value = equals + 1;
    const uint32_t valueLength = wordLength - keyLength - 1;
    if (SameText(word, keyLength, "data")) {
      if (!ParseHexBytes(value, valueLength, call)) return false;
      continue;
    }
    const bool hex = SameText(word, keyLength, "handle");
    uint64_t number = 0;
    if (!ParseNumber(value, valueLength, hex ? 16 : 10, &number)) return false;
    const uint32_t small = static_cast<uint32_t>(number);
    if (hex) call->handle = small;
    else if (SameText(word, keyLength, "index")) call->index = small;
    else if (SameText(word, keyLength, "selector")) call->selector = small;
    else if (SameText(word, keyLength, "st")) call->status = small;
    else if (SameText(word, keyLength, "count") || SameText(word, keyLength, "sent") ||
             SameText(word, keyLength, "got") || SameText(word, keyLength, "waiting"))
      call->count = small;
    else if (SameText(word, keyLength, "want") || SameText(word, keyLength, "len"))
      call->length = small;
    else if (SameText(word, keyLength, "send") || SameText(word, keyLength, "qstatus"))
      call->flags[0] = small;
    else if (SameText(word, keyLength, "receive")) call->flags[1] = small;
    else if (SameText(word, keyLength, "polls")) call->polls = small;
    else if (SameText(word, keyLength, "last")) call->lastUs = number;
    else return false;
  }
  return true;
}
