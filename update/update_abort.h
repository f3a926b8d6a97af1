// The fatal end of an update: name the failure, alert the user, try once to
// take the unit out of programming mode, close it and end the process.
#pragma once

#include <cstdint>

// Valid codes are 1 to 10; every other value is no failure.
using UpdateFailure = uint8_t;

constexpr UpdateFailure kFailureExitIspMode = 2;  // "ERROR exit ISP mode"
constexpr UpdateFailure kFailureChipWrite = 7;    // "Chip Write error"

// For codes 1 to 10 it does not return: the process ends with exit code 1
// through the normal exit, so exit handlers and static destructors run. Any
// other value returns at once with no effect.
void AbortUpdate(UpdateFailure code);
