// Machine-readable output of the window driver: one JSON object per line,
// one line per fact, flushed at once so a harness sees each fact as it comes.
#pragma once

#include <cstdint>
#include <string>

// NowUs: the clock of the simulated unit's trace, so timestamps line up.
#include "tools/common/env_files/env_files.h"


std::string Utf8(const std::wstring& text);

// Builds one line: Fact("row").Str("result", "match").Int("t_us", t).Emit().
struct Fact {
  explicit Fact(const char* kind);
  Fact& Str(const char* key, const std::string& utf8);
  Fact& Str(const char* key, const std::wstring& text);
  Fact& Int(const char* key, int64_t value);
  Fact& Hex(const char* key, uintptr_t value);
  Fact& Rect(const char* key, long left, long top, long right, long bottom);
  void Emit();

  std::string line;
};

// Prints {"fact":"error","message":...} and returns the exit code 2.
int Fail(const std::string& message);
