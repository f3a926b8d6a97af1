// The worker thread of one firmware update. Win32 only.
#pragma once

// Starts a detached worker that runs one update and, when the run returns,
// notes it for the run guard and posts kMsgUpdateRunEnded to MainWindow. False when no thread could start.
bool StartUpdateWorker();
