#include "shell/app_values.h"

HWND MainWindow = nullptr;
HINSTANCE AppInstance = nullptr;
wchar_t WindowTitle[kLoadedTextChars];
wchar_t WindowClassName[kLoadedTextChars];
