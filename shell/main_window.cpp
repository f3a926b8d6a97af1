#include <windows.h>

#include "shell/about_dialog.h"
#include "shell/app_values.h"
#include "shell/main_window.h"
#include "shell/resource_ids.h"
#include "shell/shell_texts.h"
#include "shell/shutdown_block.h"
#include "shell/update_guard.h"
#include "shell/update_worker.h"

namespace {
// While a run is under way the UI thread looks this often whether its worker
// returned, in case the worker's message was lost.
const UINT_PTR kRunEndTimer = 1;
const UINT kRunEndPollMs = 250;
}  // namespace

void RegisterMainWindowClass(HINSTANCE instance) {
  WNDCLASSEXW windowClass;
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(ResAppIcon));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszMenuName = MAKEINTRESOURCEW(ResMainMenu);
  windowClass.lpszClassName = WindowClassName;
  windowClass.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(ResSmallIcon));
  RegisterClassExW(&windowClass);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case CmdAbout:
          DialogBoxParamW(AppInstance, MAKEINTRESOURCEW(ResAboutDialog), window,
                          AboutDialogProc, 0);
          return 0;
        case CmdExit:
          // Never cut an update short: the close waits for the run's end.
          if (CloseNowOrAfterRun()) DestroyWindow(window);
          return 0;
        case CmdUpdateFirmware:
          // One run at a time: two would share the one open unit.
          if (!BeginUpdateRun()) return 0;
          // A worker that cannot start leaves no run under way.
          if (!StartUpdateWorker()) {
            EndUpdateRun();
            return 0;
          }
          SetTimer(window, kRunEndTimer, kRunEndPollMs, nullptr);
          // Tells whoever shuts the machine down why this program objects.
          ShowShutdownBlockReason(window, kShutdownBlockReasonText);
          return 0;
      }
      break;
    case WM_TIMER:
      if (wParam != kRunEndTimer) break;
      [[fallthrough]];
    case kMsgUpdateRunEnded:
      // The message or the tick, whichever comes first, ends the run once.
      if (!TakeReturnedRun()) return 0;
      KillTimer(window, kRunEndTimer);
      ClearShutdownBlockReason(window);
      if (EndUpdateRun()) DestroyWindow(window);
      return 0;
    case WM_QUERYENDSESSION:
      // A shutdown or log-off would end the process mid-write.
      if (UpdateRunUnderWay) return FALSE;
      break;
    case WM_CLOSE:
      // The system close, and a finished run's close request, which comes
      // while its worker is still returning and so is carried out just after.
      if (!CloseNowOrAfterRun()) return 0;
      break;
    case WM_PAINT: {
      // The rows are never stored, so a repaint leaves them empty.
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
