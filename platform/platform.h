// Seams to the platform that the portable code needs besides drawing and
// boxes (status_output.h): waits, the millisecond tick and the process exit. The product links
// the Win32 implementations (shell/platform_win32.cpp); the unit tests link
// recording fakes on a virtual clock.
#pragma once

#include <cstdint>

// The platform's convention for a thread's start routine.
#if defined(_WIN32)
#define GW_THREAD_START __stdcall
#else
#define GW_THREAD_START
#endif

// Blocks the calling thread for at least the given time.
void WaitMs(uint32_t milliseconds);

// The wrapping 32-bit millisecond count since system start.
uint32_t ReadTickCount();

// The normal process exit: exit handlers and static destructors run.
[[noreturn]] void ExitProcessWithCode(int code);

// While an update runs, the machine must not go to sleep under it (the
// display may still turn off). True asks, false gives the request back.
void KeepSystemAwake(bool awake);

// While an update runs, waits last what they say instead of being rounded
// up to the system's timer tick. True raises the resolution, false restores.
void UseExactWaits(bool exact);
