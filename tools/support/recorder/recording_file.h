// The recording file. Every call's line goes to the file with WriteFile
// before the call returns to the program, so a crash or a kill loses no
// answered call; the one exception is a run of empty queue polls, which is
// held in memory and written when the run ends, because those polls happen
// inside the program's reply wait and a slow disk there would cost the
// program its reply.
#pragma once

#include <cstdint>

#include "tools/support/recording_format/recording_format.h"

// Creates the recording and writes its first lines: where the program runs
// from and where the recording is written. The file is the one named by
// GW_RECORD_FILE, or else a dated file in the first folder that takes it:
// the exe's folder, %LOCALAPPDATA%\Gatewright\recordings, %TEMP%. Without a
// file every write below does nothing.
void RecordingOpen(uint64_t timeUs);
// Writes the open poll run, then closes the file.
void RecordingClose();

// A note line: the time, then the printf-style text. A path in a note is
// its last field, since it may hold blanks.
void RecordingNote(uint64_t timeUs, const char* format, ...)
    __attribute__((format(gnu_printf, 2, 3)));

// One call. An empty queue poll (status 0, nothing waiting) joins the run of
// such polls before it; the run's one line is written when the run ends.
void RecordingCall(const RecordedCall& call);

// Longest path, in UTF-16 units with its NUL: the limit of the \\?\ long
// form, not MAX_PATH, so a deep folder still takes a dated name.
constexpr uint32_t kLongPathChars = 32768;
// The same path in UTF-8, as the recording's reader takes it, and the NUL.
constexpr uint32_t kPathUtf8Bytes = kRecordedPathBytesMax + 1;
static_assert(kRecordedPathBytesMax == 3 * (kLongPathChars - 1),
              "a note holds the longest path, each UTF-16 unit at most three bytes");

// `path` in UTF-8 into `text` (kPathUtf8Bytes), always terminated; the long
// form's \\?\ prefix is left out, as a user would type the path.
void PathToUtf8(const wchar_t* path, char* text);
