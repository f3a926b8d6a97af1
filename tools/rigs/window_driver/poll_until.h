// The one polling loop of the driver's waits: look, and if not yet, sleep a
// little and look again until the time is up.
#pragma once

#include <windows.h>

// Calls `look` at once and then every `pollMs` until it returns true (then
// true) or `timeoutMs` has passed since the start (then false).
template <typename Look>
bool PollUntil(DWORD timeoutMs, DWORD pollMs, Look look) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (look()) return true;
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(pollMs);
  }
}
