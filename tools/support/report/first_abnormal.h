// The earliest thing in a recording that was not normal, as one line for
// the report's opening.
#pragma once

#include <cstdint>
#include <string>

#include "tools/support/report/recording_exchanges.h"

// Says so when everything was normal, with `slowestUs`, the slowest reply.
std::string FirstAbnormal(const Recording& recording, uint64_t slowestUs);
