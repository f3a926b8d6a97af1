#include <windows.h>

#include "driver_output.h"

#include <cstdio>

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &out[0], size, nullptr,
                      nullptr);
  return out;
}

namespace {
std::string Quoted(const std::string& utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}
}  // namespace

Fact::Fact(const char* kind) : line("{\"fact\":" + Quoted(kind)) {}

Fact& Fact::Str(const char* key, const std::string& utf8) {
  line += "," + Quoted(key) + ":" + Quoted(utf8);
  return *this;
}

Fact& Fact::Str(const char* key, const std::wstring& text) { return Str(key, Utf8(text)); }

Fact& Fact::Int(const char* key, int64_t value) {
  line += "," + Quoted(key) + ":" + std::to_string(value);
  return *this;
}

Fact& Fact::Hex(const char* key, uintptr_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%lx", (unsigned long)value);
  return Str(key, std::string(text));
}

Fact& Fact::Rect(const char* key, long left, long top, long right, long bottom) {
  line += "," + Quoted(key) + ":[" + std::to_string(left) + "," + std::to_string(top) + "," +
          std::to_string(right) + "," + std::to_string(bottom) + "]";
  return *this;
}

void Fact::Emit() {
  fputs((line + "}\n").c_str(), stdout);
  fflush(stdout);
}

int Fail(const std::string& message) {
  Fact("error").Str("message", message).Emit();
  return 2;
}
