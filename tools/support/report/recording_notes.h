// The recording's notes as the report keeps them: its start, where its file
// went, the vendor library, slow writes, calls that had not returned, its
// end. Each note is read by the recording format alone (ReadRecordingLine).
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "tools/support/recording_format/recording_format.h"
#include "tools/support/report/recording_exchanges.h"

// What reading the notes carries from one line to the next: the pending
// calls whose own line has not come yet, by operation and stamp.
struct NoteReading {
  std::multimap<std::pair<int, uint64_t>, uint32_t> open;  // to its index in pendingCalls
};

// Keeps the note read from line `line`; a note of another kind is kept by
// no one.
void ReadNote(const RecordedNote& note, uint32_t line, NoteReading* reading,
              Recording* recording);

// A call line: the pending call it returns, if any, has returned. Its own
// line carries its stamp; a run of empty polls, stamped with its first,
// returns a pending poll anywhere in the run.
void SettlePending(const RecordedCall& call, NoteReading* reading, Recording* recording);
