// The shell's run-time lookup of USER32 as this program supplies it: the
// shutdown-block calls it finds are recording stand-ins, or, as on Windows
// XP, the lookup finds neither.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// One call of ShutdownBlockReasonCreate ('C') or ShutdownBlockReasonDestroy ('D').
struct ShutdownBlockCall {
  char call;
  HWND window;
  std::wstring reason;  // 'C' only
  DWORD thread;
};

// False: the lookup finds neither call, as on Windows XP. True by default.
void SetShutdownBlockCallsPresent(bool present);
// The calls made, and the names asked of the lookup, since the last reset.
std::vector<ShutdownBlockCall> ShutdownBlockCalls();
std::vector<std::string> User32NamesLookedUp();
void ResetShutdownBlockCalls();
