#include <windows.h>

#include "shell/app_values.h"
#include "shell/main_window.h"
#include "shell/resource_ids.h"
#include "shell/shell_texts.h"
#include "platform/status_output.h"

namespace {
const int kMainWindowWidth = 250;   // outer size: frame, caption and menu included
const int kMainWindowHeight = 200;
}  // namespace

int AppMain(HINSTANCE instance, LPWSTR, int showMode) {
  LoadStringW(instance, ResAppTitle, WindowTitle, kLoadedTextChars);
  LoadStringW(instance, ResClassName, WindowClassName, kLoadedTextChars);
  RegisterMainWindowClass(instance);
  AppInstance = instance;
  MainWindow = CreateWindowExW(0, WindowClassName, WindowTitle, WS_OVERLAPPEDWINDOW,
                               CW_USEDEFAULT, CW_USEDEFAULT, kMainWindowWidth,
                               kMainWindowHeight, nullptr, nullptr, instance, nullptr);
  if (MainWindow == nullptr) return 0;

  // The first paint is over before the banners are drawn, so it cannot erase them.
  ShowWindow(MainWindow, showMode);
  UpdateWindow(MainWindow);
  HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(ResAccelerators));
  DrawStatusText(kBannerTopText, StatusRowTop);
  DrawStatusText(kBannerBottomText, StatusRowBottom);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    if (!TranslateAcceleratorW(message.hwnd, accelerators, &message)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return static_cast<int>(message.wParam);
}

// The Unicode GUI entry; the command line is not used.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int showMode) {
  return AppMain(instance, commandLine, showMode);
}
