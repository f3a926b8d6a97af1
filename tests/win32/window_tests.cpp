// The main window, its menu, the About box and AppMain's paths, driven in
// this process: closing in every way, the modal About box, commands the
// window does not know, the close request. The runs of updates are in
// update_run_tests.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/status_output.h"
#include "shell/app_values.h"
#include "shell/resource_ids.h"
#include "shell/shell_texts.h"
#include "ui_harness.h"
#include "worker_seam.h"

namespace {

// A worker's box, as any worker shows one.
const wchar_t kWorkerBoxText[] = L"A worker's box";
const wchar_t kWorkerBoxCaption[] = L"Worker";

const ExpectedMessage kClosedByExit[] = {
    {'M', WM_COMMAND, CmdExit}, {'M', WM_DESTROY, 0}, kEndOfTable};
const ExpectedMessage kClosedByCloseButton[] = {
    {'M', WM_NCLBUTTONDOWN, HTCLOSE}, {'M', WM_SYSCOMMAND, SC_CLOSE},
    {'M', WM_CLOSE, 0}, {'M', WM_DESTROY, 0}, kEndOfTable};
const ExpectedMessage kClosedByAltF4[] = {
    {'M', WM_SYSKEYDOWN, VK_MENU}, {'M', WM_SYSKEYDOWN, VK_F4}, {'M', WM_SYSCOMMAND, SC_CLOSE},
    {'M', WM_CLOSE, 0}, {'M', WM_DESTROY, 0}, kEndOfTable};

TEST(MainWindow, EachWayOfClosingEndsAppMainWithZero) {
  struct Way {
    const char* what;
    void (*close)(HWND main);
    const ExpectedMessage* sequence;
  };
  static const Way ways[] = {
      {"E&xit", [](HWND main) { PostMessageW(main, WM_COMMAND, CmdExit, 0); }, kClosedByExit},
      {"the caption's close button",
       [](HWND main) {
         POINT button;
         ASSERT_TRUE(CloseButtonPoint(main, &button)) << "no close button on the caption";
         ClickAt(button);
       },
       kClosedByCloseButton},
      {"Alt+F4 alone",
       [](HWND main) {
         SetForegroundWindow(main);
         Keys(L"alt+f4");
       },
       kClosedByAltF4},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    const AppRun run = RunApp({}, [&] {
      ASSERT_TRUE(WaitLoopRunning());
      way.close(AppWindow());
      EXPECT_TRUE(WaitAppReturned(kWaitMs)) << "the window stayed";
    });
    EXPECT_TRUE(run.endedItself);
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(SequenceIs(run.messages, way.sequence));
  }
}

// While the box is open the main window is disabled: a click on its menu bar
// and its accelerator reach nothing. Then the box closes in one of four ways.
TEST(AboutBox, EachWayOfClosingEndsTheModalState) {
  static const ExpectedMessage closedByOk[] = {{'A', WM_COMMAND, IDOK}, kEndOfTable};
  static const ExpectedMessage closedByEscape[] = {{'A', WM_COMMAND, IDCANCEL}, kEndOfTable};
  static const ExpectedMessage closedByCloseButton[] = {
      {'A', WM_SYSCOMMAND, SC_CLOSE}, {'A', WM_CLOSE, 0}, {'A', WM_COMMAND, IDCANCEL},
      kEndOfTable};
  struct Way {
    const char* what;
    WPARAM open;  // WM_COMMAND's first parameter: from the menu, or an accelerator
    void (*close)(HWND about);
    const ExpectedMessage* closing;
  };
  static const Way ways[] = {
      {"the OK button", MAKEWPARAM(CmdAbout, 0), [](HWND about) { ClickOk(about); }, closedByOk},
      {"Enter", MAKEWPARAM(CmdAbout, 1), [](HWND) { Keys(L"enter"); }, closedByOk},
      {"Escape", MAKEWPARAM(CmdAbout, 0), [](HWND) { Keys(L"escape"); }, closedByEscape},
      {"its close button", MAKEWPARAM(CmdAbout, 1),
       [](HWND about) {
         POINT button;
         ASSERT_TRUE(CloseButtonPoint(about, &button)) << "no close button on the About box";
         ClickAt(button);
       },
       closedByCloseButton},
  };
  const AppRun run = RunApp({}, [] {
    ASSERT_TRUE(WaitLoopRunning());
    HWND main = AppWindow();
    for (const Way& way : ways) {
      SCOPED_TRACE(way.what);
      const size_t start = MessageCount();
      PostMessageW(main, WM_COMMAND, way.open, 0);
      HWND about = nullptr;
      ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return (about = FindAboutBox()) != nullptr; }))
          << "no About box";
      EXPECT_EQ(GetWindow(about, GW_OWNER), main) << "the About box is not owned by the main window";
      EXPECT_FALSE(IsWindowEnabled(main)) << "the main window takes input under the About box";

      // The box is moved off the main window, as a user might drag it, so
      // that clicks land on the main window: its menu bar, its close button.
      RECT outer;
      GetWindowRect(main, &outer);
      SetWindowPos(about, nullptr, outer.right + 20, 0, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      ASSERT_TRUE(Settle());
      POINT update, close;
      ASSERT_TRUE(MenuItemPoint(main, GetMenu(main), 0, &update));
      ASSERT_TRUE(CloseButtonPoint(main, &close));
      ClickAt(update);
      ASSERT_TRUE(Settle());
      EXPECT_EQ(FindPopupMenu(), nullptr) << "the main window's menu opened under the About box";
      if (HWND menu = FindPopupMenu()) PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
      ClickAt(close);
      Keys(L"alt+/");
      ASSERT_TRUE(Settle());
      EXPECT_TRUE(IsWindow(main)) << "the main window closed under the About box";

      SetForegroundWindow(about);
      way.close(about);
      EXPECT_TRUE(WaitUntil(kWaitMs, [&] { return !IsWindow(about); })) << "the box stayed";
      ASSERT_TRUE(Settle());
      EXPECT_TRUE(IsWindowEnabled(main)) << "the main window stayed disabled";

      std::vector<ExpectedMessage> expected = {
          {'M', WM_COMMAND, way.open}, {'M', WM_ENABLE, FALSE}, {'A', WM_INITDIALOG, kAnyParam}};
      for (const ExpectedMessage* m = way.closing; m->window != kEndOfTable.window; ++m) {
        expected.push_back(*m);
      }
      expected.push_back({'M', WM_ENABLE, TRUE});
      expected.push_back({'A', WM_DESTROY, 0});
      expected.push_back(kEndOfTable);
      EXPECT_TRUE(SequenceIs(MessagesSince(start), expected.data()));
    }
    ExitAndWait();
  });
  EXPECT_EQ(run.result, 0);
}

TEST(MainWindow, UnknownCommandIdsGetTheDefaultHandling) {
  // Neighbours of the three commands, the resource numbers, the dialog
  // buttons' ids, the extremes; some with the accelerator flag in the high half.
  static const WPARAM unknown[] = {0,   IDOK, IDCANCEL, 103, 106,    107,    108,
                                   109, 111,  0x7FFF,   0xFFFF, MAKEWPARAM(106, 1), MAKEWPARAM(0, 1)};
  const AppRun run = RunApp({}, [] {
    ASSERT_TRUE(WaitLoopRunning());
    HWND main = AppWindow();
    // Sent, as another program might, then posted, as the menu does.
    for (WPARAM id : unknown) {
      DWORD_PTR result = 1;
      EXPECT_TRUE(SendMessageTimeoutW(main, WM_COMMAND, id, 0, SMTO_NORMAL, kWaitMs, &result))
          << "command 0x" << std::hex << id << " not taken: the window is gone";
      EXPECT_EQ(result, 0u) << "command 0x" << std::hex << id;
    }
    for (WPARAM id : unknown) PostMessageW(main, WM_COMMAND, id, 0);
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(IsWindow(main) && IsWindowVisible(main)) << "an unknown command closed the window";
    EXPECT_EQ(FindAboutBox(), nullptr) << "an unknown command opened the About box";
    EXPECT_EQ(WorkersStarted(), 0) << "an unknown command started an update";
    ExitAndWait();
  });
  std::vector<ExpectedMessage> expected;
  for (int twice = 0; twice < 2; ++twice) {
    for (WPARAM id : unknown) expected.push_back({'M', WM_COMMAND, id});
  }
  expected.push_back({'M', WM_COMMAND, CmdExit});
  expected.push_back({'M', WM_DESTROY, 0});
  expected.push_back(kEndOfTable);
  EXPECT_TRUE(SequenceIs(run.messages, expected.data()));
  EXPECT_EQ(run.result, 0);
}

// The worker's boxes have no owner: the main window stays enabled and its
// menu works, "&About ..." at once, the others as during any run.
TEST(MainWindow, MenuCommandsWorkWhileAWorkersBoxStands) {
  SetWorkerRoutine([] { ShowMessageBox(kWorkerBoxText, kWorkerBoxCaption, MB_ICONWARNING); });
  const AppRun run = RunApp({}, [] {
    ASSERT_TRUE(WaitLoopRunning());
    HWND main = AppWindow();
    ASSERT_TRUE(ChooseFromMenu(0, 0));  // U&pdate Firmware
    HWND box = nullptr;
    ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return (box = FindDialog(kWorkerBoxCaption)) != nullptr; }))
        << "the worker's box did not appear";
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr) << "the worker's box has an owner";
    EXPECT_TRUE(IsWindowEnabled(main)) << "the worker's box disabled the main window";

    ASSERT_TRUE(ChooseFromMenu(1, 0));  // &About ...
    HWND about = nullptr;
    ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return (about = FindAboutBox()) != nullptr; }))
        << "&About ... did nothing while the worker's box stood";
    ClickOk(about);
    ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return !IsWindow(about); }));
    ASSERT_TRUE(ChooseFromMenu(0, 0));  // U&pdate Firmware: one run at a time
    ASSERT_TRUE(ChooseFromMenu(0, 1));  // E&xit: held back until the run ends
    ASSERT_TRUE(Settle());
    EXPECT_EQ(WorkersStarted(), 1);
    EXPECT_TRUE(IsWindow(main)) << "E&xit cut the run short";
    EXPECT_TRUE(IsWindow(box)) << "the worker's box went";

    ClickOk(box);
    EXPECT_TRUE(WaitAppReturned(kWaitMs)) << "the held-back E&xit was not carried out";
  });
  SetWorkerRoutine(nullptr);
  static const ExpectedMessage expected[] = {
      {'M', WM_NCLBUTTONDOWN, HTMENU}, {'M', WM_SYSCOMMAND, SC_MOUSEMENU},
      {'M', WM_COMMAND, CmdUpdateFirmware},
      {'M', WM_NCLBUTTONDOWN, HTMENU}, {'M', WM_SYSCOMMAND, SC_MOUSEMENU},
      {'M', WM_COMMAND, CmdAbout}, {'M', WM_ENABLE, FALSE}, {'A', WM_INITDIALOG, kAnyParam},
      {'A', WM_COMMAND, IDOK}, {'M', WM_ENABLE, TRUE}, {'A', WM_DESTROY, 0},
      {'M', WM_NCLBUTTONDOWN, HTMENU}, {'M', WM_SYSCOMMAND, SC_MOUSEMENU},
      {'M', WM_COMMAND, CmdUpdateFirmware},
      {'M', WM_NCLBUTTONDOWN, HTMENU}, {'M', WM_SYSCOMMAND, SC_MOUSEMENU},
      {'M', WM_COMMAND, CmdExit},
      {'M', kMsgUpdateRunEnded, 0}, {'M', WM_DESTROY, 0}, kEndOfTable,
  };
  EXPECT_TRUE(SequenceIs(run.messages, expected));
  EXPECT_EQ(run.result, 0);
}

// The request only queues the close: it returns while the UI thread is busy,
// and the UI thread destroys the window once. Later requests do nothing.
TEST(CloseRequest, ReturnsAtOnceAndTheUiThreadClosesTheWindowOnce) {
  const AppRun run = RunApp({}, [] {
    ASSERT_TRUE(WaitLoopRunning());
    HWND main = AppWindow();
    ASSERT_TRUE(HoldUiThread());
    std::atomic<int> returned{0};
    std::thread worker([&] {
      RequestMainWindowClose();
      ++returned;
      RequestMainWindowClose();
      ++returned;
    });
    EXPECT_TRUE(WaitUntil(kWaitMs, [&] { return returned == 2; }))
        << "RequestMainWindowClose waited for the busy UI thread";
    EXPECT_TRUE(IsWindow(main)) << "the window went before the UI thread took the request";
    ReleaseUiThread();
    worker.join();
    EXPECT_TRUE(WaitAppReturned(kWaitMs)) << "the window was not closed after the request";
  });
  static const ExpectedMessage expected[] = {{'M', WM_CLOSE, 0}, {'M', WM_DESTROY, 0}, kEndOfTable};
  EXPECT_TRUE(SequenceIs(run.messages, expected));
  for (const SeenMessage& m : run.messages) {
    EXPECT_EQ(m.thread, GetCurrentThreadId()) << "the window was handled off the UI thread";
  }
  EXPECT_TRUE(run.endedItself);
  EXPECT_EQ(run.result, 0);

  // The window is gone: from here a request posts nothing and shows nothing.
  RequestMainWindowClose();
  std::thread([] { RequestMainWindowClose(); }).join();
  MSG left;
  EXPECT_FALSE(PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE))
      << "a request after the window was gone left message 0x" << std::hex << left.message;
}

TEST(AppMain, CommandLineArgumentsChangeNothing) {
  static const wchar_t* const commandLines[] = {
      L"", L"/?", L"--help", L"update", L"-x 5 \"a b\" C:\\image.bin", L"\"\"",
  };
  const std::wstring longLine(4000, L'x');
  std::vector<const wchar_t*> all(std::begin(commandLines), std::end(commandLines));
  all.push_back(longLine.c_str());
  for (const wchar_t* line : all) {
    SCOPED_TRACE(testing::Message() << "command line of " << wcslen(line) << " characters");
    const AppRun run = RunApp({line, SW_SHOWNORMAL}, [] {
      ASSERT_TRUE(WaitLoopRunning());
      ASSERT_TRUE(Settle());
      HWND main = AppWindow();
      wchar_t title[64] = L"";
      GetWindowTextW(main, title, 64);
      wchar_t appTitle[64] = L"";
      LoadStringW(GetModuleHandleW(nullptr), ResAppTitle, appTitle, 64);
      EXPECT_STREQ(title, appTitle);
      RECT outer;
      GetWindowRect(main, &outer);
      EXPECT_EQ(outer.right - outer.left, 250);
      EXPECT_EQ(outer.bottom - outer.top, 200);
      EXPECT_TRUE(IsWindowVisible(main) && !IsIconic(main) && !IsZoomed(main));
      EXPECT_EQ(RowShows(kTopRowY, kBannerTopText), "match");
      EXPECT_EQ(RowShows(kBottomRowY, kBannerBottomText), "match");
      EXPECT_EQ(WorkersStarted(), 0) << "an update started by itself";
      EXPECT_EQ(FindDialog(nullptr), nullptr) << "a box or dialog appeared";
      ExitAndWait();
    });
    EXPECT_TRUE(SequenceIs(run.messages, kClosedByExit));
    EXPECT_EQ(run.result, 0);
  }
}

TEST(AppMain, AWindowThatCannotBeCreatedEndsAtOnceShowingNothing) {
  AppOptions options;
  options.refuseMainWindow = true;
  const AppRun run = RunApp(options, [] {
    EXPECT_TRUE(WaitAppReturned(kWaitMs)) << "AppMain went on without its window";
  });
  EXPECT_TRUE(run.endedItself);
  EXPECT_EQ(run.result, 0);
  EXPECT_LT(run.elapsedMs, kAtOnceMs);
  EXPECT_EQ(AppWindow(), nullptr);
  EXPECT_TRUE(run.messages.empty());
  EXPECT_TRUE(run.shown.empty()) << run.shown.size() << " windows were shown";
  EXPECT_EQ(WorkersStarted(), 0);
}

}  // namespace
