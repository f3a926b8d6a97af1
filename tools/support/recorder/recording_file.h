// Where the recording goes: a new file, never one that exists. It is the
// file GW_RECORD_FILE names, or else a dated file in the first folder that
// takes one: the exe's folder, %LOCALAPPDATA%\Gatewright\recordings,
// %TEMP% (the user guide names them in this order). A dated name already
// taken (a second start in the same second, a clock set back) gets the
// next number.
#pragma once

#include <windows.h>

#include <cstdint>

#include "tools/support/recording_format/recording_format.h"

// The places a recording may go, in the order they are tried.
enum RecordingPlace { kPlaceNamed, kPlaceExe, kPlaceLocalAppData, kPlaceTemp, kPlaceCount };
// As the notes and the refusal messages name them.
const char* PlaceName(RecordingPlace place);

struct RecordingOpened {
  HANDLE file;            // INVALID_HANDLE_VALUE when every place refused it
  RecordingPlace place;   // where it went
  // Each place that was tried and refused the file, with the Windows error;
  // 0 for a place that took it or was not tried.
  DWORD refused[kPlaceCount];
  const wchar_t* path;    // the file's path as created
  const wchar_t* exe;     // the program's path
};

// Creates the recording, for writing and shared for reading only, so that
// nothing else writes to it while the program runs.
RecordingOpened CreateRecording();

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
