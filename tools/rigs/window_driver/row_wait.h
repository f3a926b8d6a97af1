// `window_driver wait-row top|bottom TEXT [--class C] [--timeout ms]`: watches
// a row until it shows TEXT, without sending the program anything, and says
// when it was first seen. Lets a harness time the program's start-up.
#pragma once

#include <windows.h>

#include <string>

int CmdWaitRow(const std::wstring& row, const std::wstring& text, const std::wstring& className,
               DWORD timeoutMs);
