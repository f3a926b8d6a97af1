// The reason a shutdown is held off, shown by Windows Vista and later.
// Win32 only.
#pragma once

#include <windows.h>

// Both do nothing where the system lacks the calls (Windows XP); there the
// refusal of WM_QUERYENDSESSION alone holds a shutdown off.
void ShowShutdownBlockReason(HWND window, const wchar_t* reason);
void ClearShutdownBlockReason(HWND window);
