// The run of an update as the window sees it: one run at a time, its end
// reaching the UI thread, the run guard's tick, the shutdown-block reason
// and a close held back until the run's end.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/app_values.h"
#include "shell/resource_ids.h"
#include "shell/shell_texts.h"
#include "ui_harness.h"
#include "user32_seam.h"
#include "worker_seam.h"

namespace {

// How the end of a worker's run reaches the UI thread.
struct Delivery {
  const char* what;
  bool lose;
};
const Delivery kDeliveries[] = {{"the message arrives", false}, {"the message is lost", true}};

// A worker that runs until the case lets it return.
class HeldWorker {
 public:
  HeldWorker() : finish_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    HANDLE finish = finish_;
    SetWorkerRoutine([finish] { WaitForSingleObject(finish, 20000); });
  }
  // A case that stopped early still lets its worker go before the event does.
  ~HeldWorker() {
    SetEvent(finish_);
    WaitUntil(kWaitMs, [] { return WorkersRunning() == 0; });
    SetWorkerRoutine(nullptr);
    CloseHandle(finish_);
  }
  void LetReturn() { SetEvent(finish_); }

 private:
  HANDLE finish_;
};

// Starts an update and waits until its worker has started.
bool StartUpdate(HWND main) {
  const int before = WorkersStarted();
  PostMessageW(main, WM_COMMAND, CmdUpdateFirmware, 0);
  return WaitUntil(kWaitMs, [before] { return WorkersStarted() > before; });
}

std::string Describe(const std::vector<ShutdownBlockCall>& calls, HWND main) {
  std::string text;
  for (const ShutdownBlockCall& c : calls) {
    text += c.call == 'C' ? " create(" : " destroy(";
    text += c.window == main ? "main window" : "another window";
    if (c.call == 'C') text += ", \"" + std::string(c.reason.begin(), c.reason.end()) + "\"";
    text += ")";
  }
  return text.empty() ? " none" : text;
}

// A worker's run that ends must end the run for the UI thread, once, also
// when the worker's message never arrives.
TEST(RunGuard, TheEndOfARunReachesTheUiThreadOnceEvenWithoutItsMessage) {
  HeldWorker worker;
  for (const Delivery& delivery : kDeliveries) {
    SCOPED_TRACE(delivery.what);
    const AppRun run = RunApp({}, [&] {
      ASSERT_TRUE(WaitLoopRunning());
      HWND main = AppWindow();
      LoseRunEndedMessages(delivery.lose);
      // A run that ends quietly: shutdown is let through again.
      PostMessageW(main, WM_COMMAND, CmdUpdateFirmware, 0);
      ASSERT_TRUE(WaitUntil(kWaitMs, [] { return WorkersRunning() == 1; }));
      EXPECT_EQ(QueryEndSession(), FALSE);
      worker.LetReturn();
      EXPECT_TRUE(WaitUntil(kWaitMs, [] { return QueryEndSession() == TRUE; }))
          << "the run's end never reached the UI thread";

      // The next run is under way until its own worker returns, whatever of
      // the last run's end comes late.
      PostMessageW(main, WM_COMMAND, CmdUpdateFirmware, 0);
      ASSERT_TRUE(WaitUntil(kWaitMs, [] { return WorkersRunning() == 1; }));
      Sleep(1000);  // several of the UI thread's ticks
      EXPECT_EQ(QueryEndSession(), FALSE) << "the next run counted as ended";
      PostMessageW(main, WM_COMMAND, CmdExit, 0);
      ASSERT_TRUE(Settle());
      EXPECT_TRUE(IsWindow(main)) << "E&xit cut the next run short";
      worker.LetReturn();
      EXPECT_TRUE(WaitAppReturned(kWaitMs)) << "the held-back E&xit was not carried out";
    });
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(WorkersStarted(), 2);
    static const ExpectedMessage expected[] = {
        {'M', WM_COMMAND, CmdUpdateFirmware}, {'M', WM_QUERYENDSESSION, 0},
        {'M', kMsgUpdateRunEnded, 0}, {'M', WM_QUERYENDSESSION, 0},
        {'M', WM_COMMAND, CmdUpdateFirmware}, {'M', WM_QUERYENDSESSION, 0},
        {'M', WM_COMMAND, CmdExit}, {'M', kMsgUpdateRunEnded, 0}, {'M', WM_DESTROY, 0},
        kEndOfTable,
    };
    // The answers to the repeated query while waiting are left out.
    std::vector<SeenMessage> seen;
    for (const SeenMessage& m : run.messages) {
      if (m.message == WM_QUERYENDSESSION && !seen.empty() &&
          seen.back().message == WM_QUERYENDSESSION) {
        continue;
      }
      seen.push_back(m);
    }
    EXPECT_TRUE(SequenceIs(seen, expected));
  }
}


// The reason stands from the start of an update to the end of its run, on
// the main window, set and cleared once each; nothing else sets or clears it.
TEST(ShutdownBlock, TheReasonStandsFromAnUpdatesStartToItsRunsEnd) {
  for (const Delivery& delivery : kDeliveries) {
    SCOPED_TRACE(delivery.what);
    HeldWorker worker;
    HWND main = nullptr;
    const AppRun run = RunApp({}, [&] {
      ASSERT_TRUE(WaitLoopRunning());
      main = AppWindow();
      LoseRunEndedMessages(delivery.lose);
      ASSERT_TRUE(Settle());
      EXPECT_TRUE(ShutdownBlockCalls().empty())
          << "before any update:" << Describe(ShutdownBlockCalls(), main);

      ASSERT_TRUE(StartUpdate(main));
      // A second "U&pdate Firmware" during the run is ignored, reason and all.
      PostMessageW(main, WM_COMMAND, CmdUpdateFirmware, 0);
      ASSERT_TRUE(Settle());
      std::vector<ShutdownBlockCall> calls = ShutdownBlockCalls();
      ASSERT_EQ(calls.size(), 1u) << "during the run:" << Describe(calls, main);
      EXPECT_EQ(calls[0].call, 'C');
      EXPECT_EQ(calls[0].window, main);
      EXPECT_EQ(calls[0].reason, kShutdownBlockReasonText);
      EXPECT_EQ(calls[0].thread, GetWindowThreadProcessId(main, nullptr));

      worker.LetReturn();
      ASSERT_TRUE(WaitUntil(kWaitMs, [] { return QueryEndSession() == TRUE; }))
          << "the run's end never reached the UI thread";
      calls = ShutdownBlockCalls();
      ASSERT_EQ(calls.size(), 2u) << "after the run:" << Describe(calls, main);
      EXPECT_EQ(calls[1].call, 'D');
      EXPECT_EQ(calls[1].window, main);
      ExitAndWait();
    });
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(ShutdownBlockCalls().size(), 2u)
        << "after E&xit:" << Describe(ShutdownBlockCalls(), main);
  }
}

// Windows XP has neither call: the lookup finds nothing, and an update, the
// end of its run and E&xit go as everywhere else.
TEST(ShutdownBlock, WithoutTheCallsAsOnWindowsXPAnUpdateItsEndAndExitComplete) {
  SetShutdownBlockCallsPresent(false);
  const AppRun run = RunApp({}, [] {
    ASSERT_TRUE(WaitLoopRunning());
    HWND main = AppWindow();
    ASSERT_TRUE(StartUpdate(main));
    EXPECT_TRUE(WaitUntil(kWaitMs, [] {
      for (const SeenMessage& m : MessagesSoFar()) {
        if (m.message == kMsgUpdateRunEnded) return true;
      }
      return false;
    })) << "the run did not end";
    ASSERT_TRUE(Settle());
    EXPECT_EQ(QueryEndSession(), TRUE) << "the run is still under way";
    ExitAndWait();
  });
  SetShutdownBlockCallsPresent(true);
  EXPECT_TRUE(run.endedItself);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(WorkersStarted(), 1);
  const std::vector<std::string> asked = User32NamesLookedUp();
  const std::vector<std::string> expected = {"ShutdownBlockReasonCreate",
                                             "ShutdownBlockReasonDestroy"};
  EXPECT_EQ(asked, expected) << "the shell did not look the calls up as expected";
  EXPECT_TRUE(ShutdownBlockCalls().empty());
  static const ExpectedMessage sequence[] = {
      {'M', WM_COMMAND, CmdUpdateFirmware}, {'M', kMsgUpdateRunEnded, 0},
      {'M', WM_QUERYENDSESSION, 0}, {'M', WM_COMMAND, CmdExit}, {'M', WM_DESTROY, 0},
      kEndOfTable,
  };
  EXPECT_TRUE(SequenceIs(run.messages, sequence));
}

// The run guard's tick looks for a lost end of the run; once the run has
// ended, by the message or by a tick, no further tick reaches the window.
TEST(RunGuard, NoTickReachesTheWindowAfterItsRunHasEnded) {
  for (const Delivery& delivery : kDeliveries) {
    SCOPED_TRACE(delivery.what);
    HeldWorker worker;
    const AppRun run = RunApp({}, [&] {
      ASSERT_TRUE(WaitLoopRunning());
      HWND main = AppWindow();
      LoseRunEndedMessages(delivery.lose);
      ASSERT_TRUE(Settle());
      EXPECT_EQ(TicksSoFar(), 0) << "ticks before any update";
      ASSERT_TRUE(StartUpdate(main));
      EXPECT_TRUE(WaitUntil(kWaitMs, [] { return TicksSoFar() > 0; })) << "no tick during the run";

      worker.LetReturn();
      ASSERT_TRUE(WaitUntil(kWaitMs, [] { return QueryEndSession() == TRUE; }))
          << "the run's end never reached the UI thread";
      const long ticksAtEnd = TicksSoFar();
      Sleep(1000);  // four of the run's ticks
      ASSERT_TRUE(Settle());
      EXPECT_EQ(TicksSoFar(), ticksAtEnd) << "ticks reached the window after the run had ended";
      ExitAndWait();
    });
    EXPECT_EQ(run.result, 0);
  }
}

// "E&xit" and the system close (the caption's close button, Alt+F4, the
// taskbar) during a run are held back and carried out once the run ends.
TEST(RunGuard, ACloseDuringARunWaitsForTheRunsEnd) {
  static const ExpectedMessage byExit[] = {
      {'M', WM_COMMAND, CmdUpdateFirmware}, {'M', WM_COMMAND, CmdExit},
      {'M', kMsgUpdateRunEnded, 0}, {'M', WM_DESTROY, 0}, kEndOfTable};
  static const ExpectedMessage bySystemClose[] = {
      {'M', WM_COMMAND, CmdUpdateFirmware}, {'M', WM_SYSCOMMAND, SC_CLOSE}, {'M', WM_CLOSE, 0},
      {'M', kMsgUpdateRunEnded, 0}, {'M', WM_DESTROY, 0}, kEndOfTable};
  struct Way {
    const char* what;
    UINT message;
    WPARAM wParam;
    const ExpectedMessage* sequence;
  };
  static const Way ways[] = {
      {"E&xit", WM_COMMAND, CmdExit, byExit},
      {"the system close", WM_SYSCOMMAND, SC_CLOSE, bySystemClose},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    HeldWorker worker;
    const AppRun run = RunApp({}, [&] {
      ASSERT_TRUE(WaitLoopRunning());
      HWND main = AppWindow();
      ASSERT_TRUE(StartUpdate(main));
      PostMessageW(main, way.message, way.wParam, 0);
      // Settling fails once the window is gone.
      bool stayed = Settle();
      Sleep(500);  // two of the run's ticks
      stayed = stayed && Settle() && IsWindow(main);
      EXPECT_TRUE(stayed) << way.what << " cut the run short";
      EXPECT_EQ(WorkersRunning(), 1);
      worker.LetReturn();
      EXPECT_TRUE(WaitAppReturned(kWaitMs)) << "the held-back close was not carried out";
    });
    EXPECT_TRUE(run.endedItself);
    EXPECT_EQ(run.result, 0);
    EXPECT_TRUE(SequenceIs(run.messages, way.sequence));
  }
}

}  // namespace
