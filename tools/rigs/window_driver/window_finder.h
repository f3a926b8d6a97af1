// Finds the program's top-level windows: the main window, its About box and
// the message boxes of its worker. Every window of another process counts,
// since each test runs the program alone in its own wine prefix.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct WindowInfo {
  HWND hwnd;
  std::wstring className;
  std::wstring caption;
  std::wstring text;  // a box's message: the static with id 0xFFFF
  const char* kind;   // "box" (no owner), "dialog" (owned #32770), "window"
  HWND owner;
  RECT rect;
  DWORD pid;
};

// Visible top-level windows of other processes, in z-order.
std::vector<WindowInfo> ListWindows();

// The visible top-level window of the class, or null.
HWND FindWindowOfClass(const std::wstring& className);

// The icon static of a dialog (a static child with SS_ICON), or null.
HWND FindIconStatic(HWND dialog);

std::wstring ReadWindowText(HWND hwnd);
