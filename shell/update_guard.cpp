#include "shell/update_guard.h"

bool UpdateRunUnderWay = false;
bool CloseAfterRun = false;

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

bool CloseNowOrAfterRun() {
  if (!UpdateRunUnderWay) return true;
  CloseAfterRun = true;
  return false;
}
