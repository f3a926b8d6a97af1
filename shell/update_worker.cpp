#include <windows.h>

#include "shell/app_values.h"
#include "shell/update_guard.h"
#include "shell/update_worker.h"
#include "update/update_sequence.h"

namespace {

DWORD WINAPI UpdateWorkerMain(LPVOID) {
  const DWORD result = RunFirmwareUpdate(nullptr);
  // The UI thread keeps track of the run; an aborted run never gets here
  // because the process ends inside it. The message tells it at once; should
  // the post fail, the UI thread's tick finds the note.
  NoteRunReturned();
  PostMessageW(MainWindow, kMsgUpdateRunEnded, 0, 0);
  return result;
}

}  // namespace

bool StartUpdateWorker() {
  HANDLE thread = CreateThread(nullptr, 0, UpdateWorkerMain, nullptr, 0, nullptr);
  if (thread == nullptr) return false;
  // Nothing waits for the worker or stops it.
  CloseHandle(thread);
  return true;
}
