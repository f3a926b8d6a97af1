#include "shell/update_guard.h"

#include <atomic>

bool UpdateRunUnderWay = false;
bool CloseAfterRun = false;

namespace {
// Set by the worker, taken by the UI thread: the one value both threads touch.
std::atomic<bool> RunReturned{false};
}  // namespace

bool BeginUpdateRun() {
  if (UpdateRunUnderWay) return false;
  UpdateRunUnderWay = true;
  return true;
}

bool EndUpdateRun() {
  const bool closeNow = CloseAfterRun;
  UpdateRunUnderWay = false;
  CloseAfterRun = false;
  return closeNow;
}

void NoteRunReturned() { RunReturned = true; }

bool TakeReturnedRun() { return RunReturned.exchange(false); }

bool CloseNowOrAfterRun() {
  if (!UpdateRunUnderWay) return true;
  CloseAfterRun = true;
  return false;
}
