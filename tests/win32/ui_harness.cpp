#include "ui_harness.h"

#include <atomic>
#include <cwchar>
#include <mutex>
#include <sstream>
#include <thread>

#include "key_input.h"
#include "shell/app_values.h"
#include "shell/resource_ids.h"
#include "shell/update_guard.h"
#include "user32_seam.h"
#include "window_pixels.h"
#include "worker_seam.h"

// The product's GUI entry (shell/app_main.cpp).
int AppMain(HINSTANCE instance, LPWSTR commandLine, int showMode);

namespace {

std::mutex seenLock;
std::vector<SeenMessage> seen;

std::atomic<DWORD> uiThread{0};
std::atomic<HWND> mainWindow{nullptr};
std::atomic<bool> appReturned{false};
std::atomic<bool> loseRunEnded{false};
std::atomic<long> markersPosted{0};
std::atomic<long> markersSeen{0};
std::atomic<long> ticksSeen{0};
bool refuseMainWindow = false;
std::vector<std::wstring> shown;  // UI thread only
WNDPROC mainProc = nullptr;       // UI thread only
WNDPROC aboutProc = nullptr;
UINT markerMessage = 0;
UINT holdMessage = 0;
HANDLE heldEvent = nullptr;
HANDLE releaseEvent = nullptr;

// The kinds of message that tell what the shell did; the rest (activation,
// painting, hit tests, the harness's own) would only make tables fragile.
bool KeptForMain(UINT message) {
  switch (message) {
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_CLOSE:
    case WM_DESTROY:
    case WM_ENABLE:
    case WM_QUERYENDSESSION:
    case WM_SYSKEYDOWN:
    case WM_NCLBUTTONDOWN:
    case kMsgUpdateRunEnded:
      return true;
  }
  return false;
}

bool KeptForAbout(UINT message) {
  switch (message) {
    case WM_INITDIALOG:
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_CLOSE:
    case WM_DESTROY:
      return true;
  }
  return false;
}

void Record(char window, UINT message, WPARAM wParam) {
  if (message == WM_SYSCOMMAND) wParam &= 0xFFF0;
  std::lock_guard<std::mutex> hold(seenLock);
  seen.push_back({window, message, wParam, GetCurrentThreadId()});
}

LRESULT CALLBACK RecordMain(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == markerMessage) {
    ++markersSeen;
    return 0;
  }
  if (message == holdMessage) {
    SetEvent(heldEvent);
    WaitForSingleObject(releaseEvent, 20000);
    return 0;
  }
  if (message == WM_TIMER) ++ticksSeen;
  if (KeptForMain(message)) Record('M', message, wParam);
  if (message == kMsgUpdateRunEnded && loseRunEnded) return 0;
  return CallWindowProcW(mainProc, window, message, wParam, lParam);
}

LRESULT CALLBACK RecordAbout(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (KeptForAbout(message)) Record('A', message, wParam);
  return CallWindowProcW(aboutProc, window, message, wParam, lParam);
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = L"";
  GetClassNameW(window, name, 64);
  return name;
}

// On the UI thread: sees each window made there before it gets any message.
LRESULT CALLBACK WatchUiThread(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    HWND window = reinterpret_cast<HWND>(wParam);
    const CBT_CREATEWNDW* create = reinterpret_cast<CBT_CREATEWNDW*>(lParam);
    const std::wstring name = ClassOf(window);
    // AppMain has loaded the class name before it creates its window.
    if (name == WindowClassName) {
      if (refuseMainWindow) return 1;  // CreateWindowExW then fails
      mainProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordMain)));
      mainWindow = window;
    } else if (name == L"#32770" && create->lpcs->hwndParent != nullptr &&
               create->lpcs->hwndParent == mainWindow.load()) {
      aboutProc = reinterpret_cast<WNDPROC>(
          SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RecordAbout)));
    }
  } else if (code == HCBT_ACTIVATE) {
    shown.push_back(ClassOf(reinterpret_cast<HWND>(wParam)));
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

struct FoundDialog {
  const wchar_t* className;
  const wchar_t* title;  // null: any
  DWORD thread;          // 0: any
  HWND found;
};

BOOL CALLBACK LookAtTopLevel(HWND window, LPARAM parameter) {
  FoundDialog* wanted = reinterpret_cast<FoundDialog*>(parameter);
  if (!IsWindowVisible(window) || ClassOf(window) != wanted->className) return TRUE;
  if (wanted->thread != 0 && GetWindowThreadProcessId(window, nullptr) != wanted->thread) {
    return TRUE;
  }
  if (wanted->title != nullptr) {
    wchar_t title[128] = L"";
    GetWindowTextW(window, title, 128);
    if (wcscmp(title, wanted->title) != 0) return TRUE;
  }
  wanted->found = window;
  return FALSE;
}

HWND FindTopLevel(const wchar_t* className, const wchar_t* title, DWORD thread = 0) {
  FoundDialog wanted = {className, title, thread, nullptr};
  EnumWindows(LookAtTopLevel, reinterpret_cast<LPARAM>(&wanted));
  return wanted.found;
}

// Boxes a case left standing on a worker: OK, so the worker can return.
BOOL CALLBACK DismissWorkerBox(HWND window, LPARAM) {
  if (IsWindowVisible(window) && ClassOf(window) == L"#32770" &&
      GetWindowThreadProcessId(window, nullptr) != uiThread) {
    PostMessageW(window, WM_COMMAND, IDOK, 0);
  }
  return TRUE;
}

const char* MessageName(UINT message) {
  switch (message) {
    case WM_COMMAND: return "WM_COMMAND";
    case WM_SYSCOMMAND: return "WM_SYSCOMMAND";
    case WM_CLOSE: return "WM_CLOSE";
    case WM_DESTROY: return "WM_DESTROY";
    case WM_ENABLE: return "WM_ENABLE";
    case WM_QUERYENDSESSION: return "WM_QUERYENDSESSION";
    case WM_SYSKEYDOWN: return "WM_SYSKEYDOWN";
    case WM_NCLBUTTONDOWN: return "WM_NCLBUTTONDOWN";
    case WM_INITDIALOG: return "WM_INITDIALOG";
    case kMsgUpdateRunEnded: return "kMsgUpdateRunEnded";
  }
  return "message";
}

std::string Describe(char window, UINT message, WPARAM wParam) {
  std::ostringstream text;
  text << window << ' ' << MessageName(message);
  if (message != kMsgUpdateRunEnded) {
    text << '(';
    if (wParam == kAnyParam) {
      text << "any";
    } else {
      text << "0x" << std::hex << wParam;
    }
    text << ')';
  }
  return text.str();
}

}  // namespace

testing::AssertionResult SequenceIs(const std::vector<SeenMessage>& actual,
                                    const ExpectedMessage* table) {
  std::ostringstream all;
  for (const SeenMessage& m : actual) all << "\n    " << Describe(m.window, m.message, m.wParam);
  for (size_t i = 0;; ++i) {
    const ExpectedMessage& e = table[i];
    const bool tableEnded = e.window == kEndOfTable.window;
    if (tableEnded && i == actual.size()) return testing::AssertionSuccess();
    if (i >= actual.size()) {
      return testing::AssertionFailure()
             << "entry " << i << ": expected " << Describe(e.window, e.message, e.wParam)
             << ", the sequence ended; seen:" << all.str();
    }
    const SeenMessage& m = actual[i];
    if (tableEnded) {
      return testing::AssertionFailure() << "entry " << i << ": expected the end, saw "
                                         << Describe(m.window, m.message, m.wParam)
                                         << "; seen:" << all.str();
    }
    if (m.window != e.window || m.message != e.message ||
        (e.wParam != kAnyParam && m.wParam != e.wParam)) {
      return testing::AssertionFailure()
             << "entry " << i << ": expected " << Describe(e.window, e.message, e.wParam)
             << ", saw " << Describe(m.window, m.message, m.wParam) << "; seen:" << all.str();
    }
  }
}

AppRun RunApp(const AppOptions& options, const std::function<void()>& script) {
  if (markerMessage == 0) {
    markerMessage = RegisterWindowMessageW(L"window_tests marker");
    holdMessage = RegisterWindowMessageW(L"window_tests hold");
    heldEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    releaseEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  {
    std::lock_guard<std::mutex> hold(seenLock);
    seen.clear();
  }
  shown.clear();
  mainWindow = nullptr;
  mainProc = nullptr;
  aboutProc = nullptr;
  appReturned = false;
  loseRunEnded = false;
  ticksSeen = 0;
  ResetShutdownBlockCalls();
  refuseMainWindow = options.refuseMainWindow;
  ResetEvent(releaseEvent);
  // Each run starts with no update under way, as the program does.
  UpdateRunUnderWay = false;
  CloseAfterRun = false;
  ResetWorkerCounts();
  uiThread = GetCurrentThreadId();
  HHOOK watch = SetWindowsHookExW(WH_CBT, WatchUiThread, nullptr, uiThread);

  std::atomic<bool> loopEnded{false};
  std::thread driver([&] {
    script();
    if (appReturned) return;
    // The case left the loop running: end it, so the program goes on.
    loopEnded = true;
    ReleaseUiThread();
    for (int i = 0; i < 20 && !appReturned; ++i) {
      PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
      WaitAppReturned(500);
    }
  });
  const DWORD start = GetTickCount();
  AppRun run;
  run.result = AppMain(GetModuleHandleW(nullptr), const_cast<LPWSTR>(options.commandLine),
                       options.showMode);
  run.elapsedMs = GetTickCount() - start;
  appReturned = true;
  driver.join();
  run.endedItself = !loopEnded;
  UnhookWindowsHookEx(watch);

  // A worker still in a box is let go, and every worker must have returned
  // before the next run starts.
  WaitUntil(kWaitMs, [] {
    EnumWindows(DismissWorkerBox, 0);
    return WorkersRunning() == 0;
  });
  // Whatever is left in the queue would reach the next run.
  MSG left;
  while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE)) {
  }
  run.messages = MessagesSoFar();
  run.shown = shown;
  return run;
}

HWND AppWindow() { return mainWindow; }

bool WaitUntil(DWORD timeoutMs, const std::function<bool()>& look) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (look()) return true;
    if (GetTickCount() - start >= timeoutMs) return false;
    Sleep(10);
  }
}

bool WaitLoopRunning() {
  if (!WaitUntil(kWaitMs, [] { return mainWindow.load() != nullptr; })) return false;
  DWORD_PTR result = 0;
  // A sent message is taken only where the thread asks for messages.
  return SendMessageTimeoutW(mainWindow, WM_NULL, 0, 0, SMTO_NORMAL, kWaitMs, &result) != 0;
}

bool Settle() {
  HWND window = mainWindow;
  if (window == nullptr || !IsWindow(window)) return false;
  const long marker = ++markersPosted;
  if (!PostMessageW(window, markerMessage, 0, 0)) return false;
  if (!WaitUntil(kWaitMs, [marker] { return markersSeen >= marker; })) return false;
  // A repaint comes after every posted message; the second sent message is
  // taken only once the loop has asked again, after that repaint.
  DWORD_PTR result = 0;
  for (int i = 0; i < 2; ++i) {
    if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, kWaitMs, &result)) return false;
  }
  return true;
}

bool WaitAppReturned(DWORD timeoutMs) {
  return WaitUntil(timeoutMs, [] { return appReturned.load(); });
}

void ExitAndWait() {
  PostMessageW(mainWindow, WM_COMMAND, CmdExit, 0);
  EXPECT_TRUE(WaitAppReturned(kWaitMs)) << "AppMain did not return after E&xit";
}

std::vector<SeenMessage> MessagesSoFar() {
  std::lock_guard<std::mutex> hold(seenLock);
  return seen;
}

size_t MessageCount() {
  std::lock_guard<std::mutex> hold(seenLock);
  return seen.size();
}

std::vector<SeenMessage> MessagesSince(size_t start) {
  std::lock_guard<std::mutex> hold(seenLock);
  if (start >= seen.size()) return {};
  return std::vector<SeenMessage>(seen.begin() + start, seen.end());
}

bool HoldUiThread() {
  ResetEvent(releaseEvent);
  if (!PostMessageW(mainWindow, holdMessage, 0, 0)) return false;
  return WaitForSingleObject(heldEvent, kWaitMs) == WAIT_OBJECT_0;
}

void ReleaseUiThread() { SetEvent(releaseEvent); }

void LoseRunEndedMessages(bool lose) { loseRunEnded = lose; }

long TicksSoFar() { return ticksSeen; }

HWND FindDialog(const wchar_t* title) { return FindTopLevel(L"#32770", title); }
HWND FindPopupMenu() { return FindTopLevel(L"#32768", nullptr); }

HWND FindAboutBox() {
  // The UI thread shows no box of its own; a worker's boxes are on its thread.
  return FindTopLevel(L"#32770", nullptr, uiThread);
}

bool Keys(const wchar_t* chord) {
  std::string error;
  const bool sent = SendKeyChord(chord, &error);
  if (!sent) ADD_FAILURE() << "keys not sent: " << error;
  return sent;
}

bool ClickAt(POINT screen) {
  // Each event carries its own place: a pointer warp alone can be overtaken
  // by a late motion event of the display.
  SetCursorPos(screen.x, screen.y);
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  INPUT inputs[2] = {};
  for (INPUT& input : inputs) {
    input.type = INPUT_MOUSE;
    input.mi.dx = static_cast<LONG>((static_cast<LONGLONG>(2 * screen.x + 1) * 65536) / (2 * width));
    input.mi.dy = static_cast<LONG>((static_cast<LONGLONG>(2 * screen.y + 1) * 65536) / (2 * height));
  }
  inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN;
  inputs[1].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP;
  return SendInput(2, inputs, sizeof(INPUT)) == 2;
}

bool CloseButtonPoint(HWND window, POINT* screen) {
  RECT outer;
  if (!GetWindowRect(window, &outer)) return false;
  auto hit = [window](int x, int y) {
    DWORD_PTR result = HTNOWHERE;
    SendMessageTimeoutW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_NORMAL, kWaitMs, &result);
    return result == HTCLOSE;
  };
  // Along the caption's middle from the right edge, then up and down from there.
  const int y = outer.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
  int right = outer.right - 1;
  while (right > outer.left && !hit(right, y)) --right;
  if (right <= outer.left) return false;
  int left = right;
  while (left > outer.left && hit(left - 1, y)) --left;
  const int x = (left + right) / 2;
  int top = y, bottom = y;
  while (top > outer.top && hit(x, top - 1)) --top;
  while (bottom < outer.bottom && hit(x, bottom + 1)) ++bottom;
  screen->x = x;
  screen->y = (top + bottom) / 2;
  return true;
}

bool MenuItemPoint(HWND window, HMENU menu, int position, POINT* screen) {
  RECT item;
  if (!GetMenuItemRect(window, menu, position, &item)) return false;
  screen->x = (item.left + item.right) / 2;
  screen->y = (item.top + item.bottom) / 2;
  return true;
}

bool ChooseFromMenu(int popup, int item) {
  HWND main = mainWindow;
  HMENU bar = GetMenu(main);
  // A click into the client area first makes the window active, so that the
  // change of active window (a worker's box may be active) cannot cancel the
  // menu just opened.
  RECT client;
  GetClientRect(main, &client);
  POINT point = {client.right - 5, client.bottom - 5};
  ClientToScreen(main, &point);
  if (!ClickAt(point) || !Settle()) return false;
  if (!MenuItemPoint(main, bar, popup, &point) || !ClickAt(point)) {
    ADD_FAILURE() << "no menu bar item " << popup;
    return false;
  }
  // The menu's own loop must be taking input before the item is clicked.
  if (!WaitUntil(kWaitMs, [] { return FindPopupMenu() != nullptr; }) || !Settle()) {
    ADD_FAILURE() << "pop-up " << popup << " did not open";
    return false;
  }
  if (!MenuItemPoint(nullptr, GetSubMenu(bar, popup), item, &point) || !ClickAt(point)) {
    ADD_FAILURE() << "no item " << item << " in pop-up " << popup;
    return false;
  }
  return WaitUntil(kWaitMs, [] { return FindPopupMenu() == nullptr; });
}

bool ClickOk(HWND dialog) {
  RECT button;
  if (!GetWindowRect(GetDlgItem(dialog, IDOK), &button)) return false;
  return ClickAt({(button.left + button.right) / 2, (button.top + button.bottom) / 2});
}

int QueryEndSession() {
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(mainWindow, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, kWaitMs, &answer)) {
    return -1;
  }
  return static_cast<int>(answer);
}

int RowHeight() {
  HDC probe = CreateCompatibleDC(nullptr);
  TEXTMETRICW metrics;
  GetTextMetricsW(probe, &metrics);
  DeleteDC(probe);
  return metrics.tmHeight;
}

std::string RowShows(int y, const std::wstring& text) {
  RowReading reading;
  if (!ReadRow(mainWindow, y, text, &reading)) return "unreadable";
  if (text.empty()) return reading.ink == 0 ? "empty" : "ink";
  return reading.result;
}

long InkIn(int left, int top, int right, int bottom) {
  Pixels pixels;
  if (!CaptureClient(mainWindow, left, top, right - left, bottom - top, &pixels)) return -1;
  long ink = 0;
  for (uint32_t pixel : pixels.bgr) ink += pixel != 0x00FFFFFF;
  return ink;
}
