#include <windows.h>

#include "window_finder.h"

namespace {
const int kBoxTextId = 0xFFFF;

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM param) {
  auto* found = reinterpret_cast<std::vector<WindowInfo>*>(param);
  if (!IsWindowVisible(hwnd)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid == GetCurrentProcessId()) return TRUE;

  WindowInfo info{};
  info.hwnd = hwnd;
  info.pid = pid;
  wchar_t className[256] = L"";
  GetClassNameW(hwnd, className, 256);
  info.className = className;
  info.caption = ReadWindowText(hwnd);
  info.owner = GetWindow(hwnd, GW_OWNER);
  GetWindowRect(hwnd, &info.rect);
  info.kind = "window";
  if (info.className == L"#32770") {
    HWND text = GetDlgItem(hwnd, kBoxTextId);
    if (text != nullptr) info.text = ReadWindowText(text);
    info.kind = (info.owner == nullptr && text != nullptr) ? "box" : "dialog";
  }
  found->push_back(info);
  return TRUE;
}

BOOL CALLBACK FindIconChild(HWND hwnd, LPARAM param) {
  wchar_t className[64] = L"";
  GetClassNameW(hwnd, className, 64);
  LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  // A box without an icon keeps its icon static, hidden.
  if (lstrcmpiW(className, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON &&
      IsWindowVisible(hwnd)) {
    *reinterpret_cast<HWND*>(param) = hwnd;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

std::wstring ReadWindowText(HWND hwnd) {
  // WM_GETTEXT across processes is marshalled by the system; bounded wait.
  wchar_t text[1024] = L"";
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, (LPARAM)text, SMTO_ABORTIFHUNG, 2000,
                           &length)) {
    return std::wstring();
  }
  return std::wstring(text, length < 1024 ? length : 1023);
}

std::vector<WindowInfo> ListWindows() {
  std::vector<WindowInfo> found;
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

HWND FindWindowOfClass(const std::wstring& className) {
  for (const WindowInfo& info : ListWindows()) {
    if (info.className == className) return info.hwnd;
  }
  return nullptr;
}

HWND FindIconStatic(HWND dialog) {
  HWND icon = nullptr;
  EnumChildWindows(dialog, FindIconChild, reinterpret_cast<LPARAM>(&icon));
  return icon;
}
