#include <windows.h>
#include <mmsystem.h>

#include <cstdlib>

#include "platform/platform.h"

void WaitMs(uint32_t milliseconds) { Sleep(milliseconds); }

uint32_t ReadTickCount() { return GetTickCount(); }

void ExitProcessWithCode(int code) { std::exit(code); }

void KeepSystemAwake(bool awake) {
  SetThreadExecutionState(awake ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
}

void UseExactWaits(bool exact) {
  // A 50 ms wait would otherwise last four 15.6 ms ticks, 62.5 ms.
  if (exact) {
    timeBeginPeriod(1);
  } else {
    timeEndPeriod(1);
  }
}
