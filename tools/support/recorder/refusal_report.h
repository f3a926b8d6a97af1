// When no place takes the recording, the calls go on unrecorded and the
// program works as without the library; nothing in the program shows it.
// The refusals are told where an engineer and the customer can see them
// without risking the update: to a debugger (DebugView shows it), and, when
// no recording is made at all, in the Application event log, which Event
// Viewer shows. Never a box: the library runs inside the program's update.
#pragma once

#include "tools/support/recorder/recording_file.h"

// Keeps what to tell; called where the file was created.
void KeepRefusals(const RecordingOpened& opened);
// Tells it; called on the writer thread, never under the loader lock (the
// event log talks to a service).
void ReportRefusals();
