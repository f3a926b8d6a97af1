// Recording lines for the report's tests, written by the recording format's
// own writer so that a test's recording reads as the library would write it.
#pragma once

#include <cstdint>
#include <string>

#include "tools/support/recording_format/recording_format.h"

namespace fake {

// A call of `op` stamped `us`, every field empty.
inline RecordedCall CallAt(LibraryOperation op, uint64_t us) {
  RecordedCall call = {};
  call.op = op;
  call.timeUs = us;
  return call;
}

// The call's line with its newline, on the handle the tests' recordings open.
inline std::string Line(RecordedCall call) {
  call.handle = 0x00AB0001;
  char line[kRecordedLineMax];
  FormatRecordedCall(call, line);
  return line;
}

}  // namespace fake
