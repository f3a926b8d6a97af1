// The two status rows as the window shows them, read from its pixels: what a
// repaint leaves (nothing), a text wider than the window, a draw once the
// window is gone.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/status_output.h"
#include "shell/shell_texts.h"
#include "ui_harness.h"
#include "window_pixels.h"

namespace {

// A worker's texts, padded with blanks as a worker pads its own so that a
// shorter text covers a longer one.
const wchar_t kWorkerTopText[] = L"A worker's top row text                ";
const wchar_t kWorkerBottomText[] = L"A worker's bottom row text             ";

// Texts drawn as a worker draws them, from a thread that is not the UI thread.
void DrawFromWorker(const wchar_t* text, StatusRow row) {
  std::thread([=] { DrawStatusText(text, row); }).join();
}

TEST(StatusRows, StartedMinimisedBothRowsAreEmptyOnceRestored) {
  RunApp({L"", SW_SHOWMINIMIZED}, [] {
    ASSERT_TRUE(WaitLoopRunning());
    HWND main = AppWindow();
    EXPECT_TRUE(IsIconic(main));
    PostMessageW(main, WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(WaitUntil(kWaitMs, [main] { return !IsIconic(main); })) << "not restored";
    ASSERT_TRUE(Settle());
    EXPECT_EQ(RowShows(kTopRowY, L""), "empty");
    EXPECT_EQ(RowShows(kBottomRowY, L""), "empty");
    DrawFromWorker(kWorkerTopText, StatusRowTop);
    EXPECT_EQ(RowShows(kTopRowY, kWorkerTopText), "match");
    EXPECT_EQ(RowShows(kBottomRowY, L""), "empty");
    ExitAndWait();
  });
}

// Every change of width or height repaints the whole client area: both rows
// are empty until the next text on each, which then shows on its own row.
TEST(StatusRows, AfterAResizeBothRowsAreEmptyUntilTheNextText) {
  struct Size {
    const char* what;
    int width;
    int height;
  };
  static const Size sizes[] = {
      {"wider", 400, 200}, {"taller", 400, 320}, {"narrower", 200, 320}, {"lower", 200, 150}};
  RunApp({}, [] {
    ASSERT_TRUE(WaitLoopRunning());
    ASSERT_TRUE(Settle());
    HWND main = AppWindow();
    ASSERT_EQ(RowShows(kTopRowY, kBannerTopText), "match");
    ASSERT_EQ(RowShows(kBottomRowY, kBannerBottomText), "match");
    for (const Size& size : sizes) {
      SCOPED_TRACE(size.what);
      SetWindowPos(main, nullptr, 0, 0, size.width, size.height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      ASSERT_TRUE(Settle());
      EXPECT_EQ(RowShows(kTopRowY, L""), "empty");
      EXPECT_EQ(RowShows(kBottomRowY, L""), "empty");
      // Nothing brings them back by itself, not even a further repaint.
      RedrawWindow(main, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
      ASSERT_TRUE(Settle());
      EXPECT_EQ(RowShows(kTopRowY, L""), "empty");
      EXPECT_EQ(RowShows(kBottomRowY, L""), "empty");

      DrawFromWorker(kWorkerTopText, StatusRowTop);
      EXPECT_EQ(RowShows(kTopRowY, kWorkerTopText), "match");
      EXPECT_EQ(RowShows(kBottomRowY, L""), "empty");
      DrawFromWorker(kWorkerBottomText, StatusRowBottom);
      EXPECT_EQ(RowShows(kBottomRowY, kWorkerBottomText), "match");
      EXPECT_EQ(RowShows(kTopRowY, kWorkerTopText), "match");
    }
    ExitAndWait();
  });
}

// Drawn on either row, a text wider than the client area is cut at its right
// edge; nothing wraps onto the next line or the other row.
TEST(StatusRows, ATextWiderThanTheWindowIsCutAtTheRightEdge) {
  const std::wstring wide =
      L"Flash write:  37.1 % and a good deal more than this small window can ever hold";
  RunApp({}, [&] {
    ASSERT_TRUE(WaitLoopRunning());
    ASSERT_TRUE(Settle());
    RECT client;
    GetClientRect(AppWindow(), &client);
    const int height = RowHeight();

    DrawFromWorker(wide.c_str(), StatusRowTop);
    EXPECT_EQ(RowShows(kTopRowY, wide), "match");
    EXPECT_EQ(RowShows(kBottomRowY, kBannerBottomText), "match") << "the bottom row was touched";
    EXPECT_EQ(InkIn(0, kTopRowY + height, client.right, kBottomRowY), 0)
        << "ink under the top row";

    DrawFromWorker(wide.c_str(), StatusRowBottom);
    EXPECT_EQ(RowShows(kBottomRowY, wide), "match");
    EXPECT_EQ(InkIn(0, kBottomRowY + height, client.right, client.bottom), 0)
        << "ink under the bottom row";
    EXPECT_EQ(InkIn(0, 0, 10, client.bottom), 0) << "ink left of the rows";
    ExitAndWait();
  });
}

// Once the window is gone, a draw from any thread changes no pixel on the
// screen, shows nothing and returns.
TEST(StatusRows, ADrawAfterTheWindowIsGoneHasNoEffect) {
  RunApp({}, [] {
    ASSERT_TRUE(WaitLoopRunning());
    ExitAndWait();
  });
  Pixels before;
  ASSERT_TRUE(CaptureClient(nullptr, 0, 0, 400, 300, &before));
  DrawStatusText(kBannerTopText, StatusRowTop);
  DrawFromWorker(kWorkerBottomText, StatusRowBottom);
  Pixels after;
  ASSERT_TRUE(CaptureClient(nullptr, 0, 0, 400, 300, &after));
  EXPECT_TRUE(before.bgr == after.bgr) << "the draw reached the screen";
  EXPECT_EQ(FindDialog(nullptr), nullptr) << "a box appeared";
}

}  // namespace
