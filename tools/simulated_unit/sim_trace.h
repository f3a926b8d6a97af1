// The trace file: one line per library call, written through at once so that
// a process ending with exit(1) loses nothing. Busy queue polls are gathered
// into one summary line instead of a line each.
#pragma once

#include <cstdint>

// Opens the trace named by GW_SIM_TRACE; without it every call is a no-op.
// False when the variable is set and the file cannot be created.
bool TraceStart();
// Writes the pending poll summary and an end line.
void TraceEnd();

// One line: the time, then the printf-style text. Writes the pending poll
// summary first, so the lines stay in call order.
void TraceLine(uint64_t timeUs, const char* format, ...)
    __attribute__((format(gnu_printf, 2, 3)));

// Counts one successful CheckRxQueue without writing a line.
void TracePoll(uint64_t timeUs, uint32_t call, uint32_t bytesWaiting);

// Formats bytes as lowercase hex without separators into `text`, which must
// hold 2 * count + 1 characters; returns `text`.
const char* HexBytes(const uint8_t* bytes, uint32_t count, char* text);
