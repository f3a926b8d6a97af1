#include <windows.h>

#include <cstdlib>

#include "platform/platform.h"

void WaitMs(uint32_t milliseconds) { Sleep(milliseconds); }

uint32_t ReadTickCount() { return GetTickCount(); }

void ExitProcessWithCode(int code) { std::exit(code); }
