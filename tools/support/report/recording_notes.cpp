#include "tools/support/report/recording_notes.h"

#include <string>

void ReadNote(const char* line, size_t length, Recording* r) {
  size_t i = 0;
  uint64_t us = 0;
  while (i < length && line[i] >= '0' && line[i] <= '9' && i < 20) {
    us = us * 10 + static_cast<uint64_t>(line[i] - '0');
    ++i;
  }
  if (i == 0 || i >= length || line[i] != ' ') return;
  const std::string rest(line + i + 1, length - i - 1);
  if (rest.compare(0, 6, "start ") == 0 && !r->hasStart) {
    r->hasStart = true;
    r->startUs = us;
    r->startNote = rest;
    const size_t exe = rest.find(" exe=");
    if (exe != std::string::npos) r->exe = rest.substr(exe + 5);
  } else if (rest.compare(0, 6, "vendor") == 0 && r->vendorNote.empty()) {
    r->vendorNote = rest;
    r->vendorMissing = rest.compare(0, 14, "vendor-missing") == 0;
  } else if (rest == "end") {
    r->hasEnd = true;
    r->endUs = us;
  }
}
