#include "shell/main_window.h"

HWND MainWindow = nullptr;
HINSTANCE AppInstance = nullptr;
wchar_t WindowTitle[kLoadedTextChars];
wchar_t WindowClassName[kLoadedTextChars];
