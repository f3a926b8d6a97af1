#include "tools/support/report/report_text.h"

#include <cstdarg>
#include <cstdio>

std::string Printf(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string Thousands(uint64_t value) {
  std::string text = std::to_string(value);
  for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3) text.insert(at, ",");
  return text;
}

std::string MoreNotShown(uint64_t count, uint64_t shown, const char* what) {
  if (count <= shown) return "";
  return "and " + Thousands(count - shown) + " more " + what + ", not shown";
}

std::string FormatMs(uint64_t us) {
  const uint64_t ms = us / 1000;
  const std::string whole = Thousands(ms);
  if (ms >= 10) return whole + Printf(".%u ms", static_cast<unsigned>(us % 1000 / 100));
  return whole + Printf(".%03u ms", static_cast<unsigned>(us % 1000));
}

std::string EscapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += Printf("\\x%02x", byte);
        } else {
          out += c;
        }
    }
  }
  return out;
}
