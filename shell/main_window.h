// The process-wide handles of the shell. Win32 only.
#pragma once

#include <windows.h>

// Written once by AppMain before the message loop, only read afterwards.
extern HWND MainWindow;
extern HINSTANCE AppInstance;
