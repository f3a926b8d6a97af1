// The recording's notes: its start, the vendor library's loading, its end.
#pragma once

#include <cstddef>

#include "tools/support/report/recording_exchanges.h"

// "<us> start ... exe=<path>", "<us> vendor loaded path=...",
// "<us> vendor-missing ...", "<us> end"; anything else is kept by no one.
void ReadNote(const char* line, size_t length, Recording* recording);
