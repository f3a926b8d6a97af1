#pragma once

#include <cstdint>

namespace quiet {
struct Counters {
  uint64_t writes = 0;
  uint64_t rows = 0;
  uint64_t boxes = 0;
  wchar_t lastRowFirstChar = 0;
};
extern Counters counters;
}  // namespace quiet
