// Runs the shell in this process as the program runs it and watches it. The
// calling thread is the UI thread: it runs AppMain and its loop. A case's
// script runs on a second thread and drives the window as a user, the system
// or a worker would: messages, keys, clicks, draws. Every wait is bounded, and
// a loop the script leaves running is ended, so a fault fails a case rather
// than hanging the program.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "shell/app_values.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// A message that reached the main window ('M') or the About box ('A'). Only
// the kinds that tell what the shell did are kept (see ui_harness.cpp).
struct SeenMessage {
  char window;
  UINT message;
  WPARAM wParam;  // WM_SYSCOMMAND: the command without its low four bits
  DWORD thread;
};

// One row of a message sequence table; a table ends with kEndOfTable.
struct ExpectedMessage {
  char window;
  UINT message;
  WPARAM wParam;
};
constexpr WPARAM kAnyParam = ~static_cast<WPARAM>(0);
constexpr ExpectedMessage kEndOfTable = {0, 0, 0};

// Compares a recorded sequence with a table, whole; on a difference names the
// first entry that differs, with both sides.
testing::AssertionResult SequenceIs(const std::vector<SeenMessage>& seen,
                                    const ExpectedMessage* table);

struct AppOptions {
  const wchar_t* commandLine = L"";
  int showMode = SW_SHOWNORMAL;
  bool refuseMainWindow = false;  // the main window's creation fails
};

struct AppRun {
  int result = -1;          // what AppMain returned
  bool endedItself = false;  // false: the harness had to end its loop
  DWORD elapsedMs = 0;
  std::vector<SeenMessage> messages;
  std::vector<std::wstring> shown;  // classes of windows activated on the UI thread
};

// Runs AppMain here while `script` runs on a second thread; returns once both
// are done. A worker still running afterwards is waited for (bounded).
AppRun RunApp(const AppOptions& options, const std::function<void()>& script);

// ---- For scripts ------------------------------------------------------------

// How long a script waits for what must come: far past anything a busy
// machine delays, and free when it comes, as it does.
constexpr DWORD kWaitMs = 10000;
// How long something that must come "at once" may take on a busy machine:
// long enough for its scheduling, short of any wait of the program's own.
constexpr DWORD kAtOnceMs = 5000;

// The main window of the current run, once created (null before).
HWND AppWindow();
// Calls `look` until it returns true (true) or `timeoutMs` has passed (false).
bool WaitUntil(DWORD timeoutMs, const std::function<bool()>& look);
// The window exists and its message loop is taking messages.
bool WaitLoopRunning();
// Everything posted to the main window so far, and the repaint that follows,
// has been handled.
bool Settle();
bool WaitAppReturned(DWORD timeoutMs);
// Ends the program as "E&xit" does and waits for AppMain to return.
void ExitAndWait();
// The messages recorded so far, and how many there are.
std::vector<SeenMessage> MessagesSoFar();
size_t MessageCount();
std::vector<SeenMessage> MessagesSince(size_t start);

// Holds the UI thread inside the main window's procedure until released, so a
// script can act while the UI thread cannot.
bool HoldUiThread();
void ReleaseUiThread();
// The worker's end-of-run message is taken away before the main window sees
// it, as if its post had failed.
void LoseRunEndedMessages(bool lose);
// Timer ticks (WM_TIMER) that reached the main window so far in this run.
long TicksSoFar();

// A visible top-level dialog (#32770) titled `title` (null: any), or null.
HWND FindDialog(const wchar_t* title);
// The visible About box: the one dialog of the UI thread, or null.
HWND FindAboutBox();
// A visible popup menu window, or null.
HWND FindPopupMenu();

bool Keys(const wchar_t* chord);
bool ClickAt(POINT screen);
// The middle of the window's caption close button, in screen pixels.
bool CloseButtonPoint(HWND window, POINT* screen);
// The middle of a menu bar item, or of an item of an open popup menu.
bool MenuItemPoint(HWND window, HMENU menu, int position, POINT* screen);
// Chooses an item of the main window's menu with the mouse, as a user does:
// a click on the pop-up's name in the menu bar, then one on the item.
bool ChooseFromMenu(int popup, int item);
// Clicks a dialog's OK button.
bool ClickOk(HWND dialog);
// The main window's answer to WM_QUERYENDSESSION (-1: no answer).
int QueryEndSession();

// What a status row shows: "match" (the text, cut at the right edge), "empty"
// (nothing on the whole row) or "no match". An empty text asks for "empty".
std::string RowShows(int y, const std::wstring& text);
constexpr int kTopRowY = 10;
constexpr int kBottomRowY = 40;
// The height of a status row: the default font's cell.
int RowHeight();
// Pixels of the client area that are not the background, in a rectangle.
long InkIn(int left, int top, int right, int bottom);
