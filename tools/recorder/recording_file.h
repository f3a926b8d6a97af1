// The recording file: every line goes to the file with WriteFile before the
// call returns to the program, so a crash or a kill loses nothing that was
// answered. No buffer of the process holds a line.
#pragma once

#include <cstdint>

#include "tools/recording_format/recording_format.h"

// Creates the file named by GW_RECORD_FILE, or a dated file beside the exe.
// Without a file every write below does nothing.
void RecordingOpen();
void RecordingClose();

// A note line: the time, then the printf-style text.
void RecordingNote(uint64_t timeUs, const char* format, ...)
    __attribute__((format(gnu_printf, 2, 3)));

// One call. An empty queue poll (status 0, nothing waiting) joins the run of
// such polls before it: that run's one line is rewritten in place.
void RecordingCall(const RecordedCall& call);
