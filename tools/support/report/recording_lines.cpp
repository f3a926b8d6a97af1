#include "tools/support/report/recording_lines.h"

#include <cstdio>

namespace {

// The line as a reader may see it in an error: printable, cut short.
std::string Shown(const char* line, uint32_t length) {
  std::string shown;
  for (uint32_t i = 0; i < length && shown.size() < 80; ++i) {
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

}  // namespace

std::string RefusedLine(uint32_t number, const char* why, const char* line, uint32_t length) {
  return "line " + std::to_string(number) + ": " + why + ": " + Shown(line, length);
}
