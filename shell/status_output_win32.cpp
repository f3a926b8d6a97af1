#include <windows.h>

#include "shell/app_values.h"
#include "platform/status_output.h"

namespace {
const int kRowX = 10;
const int kRowY[] = {10, 40};
}  // namespace

void DrawStatusText(const wchar_t* text, StatusRow row) {
  // Any thread may draw; a window already gone gives no context and no text.
  HDC dc = GetDC(MainWindow);
  if (dc == nullptr) return;
  TextOutW(dc, kRowX, kRowY[row], text, lstrlenW(text));
  ReleaseDC(MainWindow, dc);
}

void ShowMessageBox(const wchar_t* text, const wchar_t* caption, unsigned long icon) {
  // No owner: the box blocks only the calling worker, never the main window.
  MessageBoxW(nullptr, text, caption, MB_OK | icon);
}

void RequestMainWindowClose() {
  // Only the UI thread may destroy its window; the close waits in its queue.
  PostMessageW(MainWindow, WM_CLOSE, 0, 0);
}
