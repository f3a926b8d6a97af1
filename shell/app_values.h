// The shell's process-wide values and the message its worker posts. Win32 only.
#pragma once

#include <windows.h>

// Texts loaded from the string table fit in this many characters, NUL included.
constexpr int kLoadedTextChars = 100;

// Written once by AppMain before the message loop, only read afterwards.
extern HWND MainWindow;
extern HINSTANCE AppInstance;
extern wchar_t WindowTitle[kLoadedTextChars];
extern wchar_t WindowClassName[kLoadedTextChars];

// Posted to MainWindow by an update worker when its run has returned.
constexpr UINT kMsgUpdateRunEnded = WM_APP + 1;
