#include "tools/support/report/recording_lines.h"

#include <cstdio>
#include <cstring>

namespace {

bool IsText(const char* line, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 && c != '\t') return false;
    if (c == 0x7F) return false;
  }
  return true;
}

// The line as a reader may see it in an error: printable, cut short.
std::string Shown(const char* line, size_t length) {
  std::string shown;
  for (size_t i = 0; i < length && shown.size() < 80; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      shown += hex;
    }
  }
  if (length > 80) shown += "...";
  return shown;
}

std::string LineError(uint32_t number, const std::string& why, const char* line, size_t length) {
  return "line " + std::to_string(number) + ": " + why + ": " + Shown(line, length);
}

}  // namespace

TextLine NextLine(const char* text, size_t length, size_t* at) {
  const char* line = text + *at;
  const void* newline = std::memchr(line, '\n', length - *at);
  const size_t full = newline ? static_cast<size_t>(static_cast<const char*>(newline) - line)
                              : length - *at;
  *at += full + (newline ? 1 : 0);
  const bool cr = full > 0 && line[full - 1] == '\r';
  return TextLine{line, cr ? full - 1 : full, full};
}

LineKind ReadLine(const TextLine& line, uint32_t number, RecordedCall* call, std::string* error) {
  // Notes carry paths, which may be long; anything far beyond is not a recording.
  if (line.fullLength >= kRecordedNoteMax) {
    *error = LineError(number, "longer than any recording line", line.start, line.fullLength);
    return LineKind::Broken;
  }
  if (line.length == 0) return LineKind::Blank;
  if (!IsText(line.start, line.length)) {
    *error = LineError(number, "not text", line.start, line.length);
    return LineKind::Broken;
  }
  bool isNote = false;
  char why[128];
  if (ReadRecordedCall(line.start, static_cast<uint32_t>(line.length), call, &isNote, why,
                       sizeof why)) {
    return LineKind::Call;
  }
  if (isNote) return LineKind::Note;
  *error = LineError(number, std::string("a call that cannot be read (") + why + ")", line.start,
                     line.length);
  return LineKind::Broken;
}
