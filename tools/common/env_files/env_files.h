// Files named by a stand-in library's environment variables, and the clock that
// stamps the trace.
#pragma once

#include <windows.h>

#include <cstdint>

// True when the environment variable is set to a non-empty value.
bool EnvIsSet(const char* variable);

// The path the environment variable names, as a Windows path in `path`
// (`pathChars`); false when unset or too long. A value beginning with '/' is
// a Unix path, so tests on wine can pass the paths they use themselves.
bool PathFromEnv(const char* variable, WCHAR* path, DWORD pathChars);

// Opens the file named by the environment variable for reading or for
// writing (created or truncated). INVALID_HANDLE_VALUE when the variable is
// unset or the file cannot be opened. The path as PathFromEnv reads it.
HANDLE OpenFileFromEnv(const char* variable, bool forWriting);

// Microseconds from QueryPerformanceCounter: on wine the same monotonic
// clock as the Linux side and every other process of the prefix. The one
// clock of the stand-in libraries, the tools and the bench, so their
// timestamps line up.
uint64_t NowUs();
// The same clock in two steps, for a caller that must take the time fast and
// can turn it into microseconds later: the counter's ticks, and ticks in
// microseconds.
uint64_t NowTicks();
uint64_t TicksToUs(uint64_t ticks);
