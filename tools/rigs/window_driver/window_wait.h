// `window_driver wait-shown --class C [--caption X] [--timeout ms]`: watches
// for a visible top-level window of that class and caption, by FindWindow
// alone, so the program is sent nothing while it runs; says when it was
// first seen. Lets a harness time a box without slowing the program down.
#pragma once

#include <windows.h>

#include <string>

int CmdWaitShown(const std::wstring& className, const std::wstring* caption, DWORD timeoutMs);
