// The recording's notes: the lines that are not library calls. Each kind has
// its fields; the recording library writes a note and the report reads it
// through this file alone.
//
//   <us> start recording=1 pid=<n> exe=<path>       the program's process
//   <us> file-refused folder=<place> error=<n>      a place that refused the file
//   <us> file folder=<place> path=<path>            where the recording went
//   <us> vendor loaded path=<path>                  the vendor library's file
//   <us> slow-write ms=<n>                          a write of the recording
//        that began at <us> took n ms; the program's calls were not held by
//        it, so their stamps stay the unit's and the program's time
//   <us> pending <Operation>                        a call that entered at <us>
//        and had not returned when the note was written; its own line, with
//        the same stamp, follows if it ever returns
//   <us> lost calls=<n>                             n calls were not recorded:
//        the writer fell that far behind (a disk stalled for longer than the
//        memory holds); the calls after <us> are whole again
//   <us> test-stall exchange=<n>                    a test made the recording's
//        disk writes during exchange n stall; never in a customer's recording
//   <us> end                                        the library was unloaded
//
// A path is always a note's last field and may hold blanks. A note of a kind
// not listed here is read as Other, so a later library's recording can still
// be read. Recordings of the earlier library, which wrote the same calls and
// the notes above except `pending`, `slow-write`, `lost` and `test-stall`, are
// read alike; its
// `vendor-missing` note, written only by a library that loaded the vendor's
// file itself, reads as Other.
#pragma once

#include <cstdint>

#include "device/library_operations.h"

enum class NoteKind {
  Start, File, FileRefused, Vendor, SlowWrite, Pending, Lost, TestStall, End, Other
};

struct RecordedNote {
  NoteKind kind;
  uint64_t timeUs;
  // Start: process id; FileRefused: system error; SlowWrite: ms; Lost: calls;
  // TestStall: exchange
  uint32_t number;
  LibraryOperation op;    // Pending
  const char* place;      // File, FileRefused: "named", "exe", "local-app-data", "temp"
  uint32_t placeBytes;
  const char* path;       // Start: the exe; File: the recording; Vendor: the library
  uint32_t pathBytes;
};

// A note of `kind` stamped `timeUs`, every other field empty.
RecordedNote MakeNote(NoteKind kind, uint64_t timeUs);

// Formats the note as one line with its newline into `line` (`lineBytes`,
// kRecordedNoteMax holds any); returns the line's length, 0 when it does not
// fit or the note is Other.
uint32_t FormatRecordedNote(const RecordedNote& note, char* line, uint32_t lineBytes);

// Reads one note line (without its newline). The note's place and path point
// into `line`. False, with `why`, when the line is not a sound note of a kind
// listed above; a stamped line of another kind reads as Other.
bool ReadRecordedNote(const char* line, uint32_t length, RecordedNote* note, char* why,
                      uint32_t whyBytes);

// The name of a recording made at the given local time: the time, and from
// the second try on (a name already taken) a number:
//   gatewright-recording-YYYYMMDD-HHMMSS.txt, gatewright-recording-YYYYMMDD-HHMMSS-2.txt
// Into `name` (kRecordingNameBytes).
constexpr uint32_t kRecordingNameBytes = 64;
struct RecordingTime {
  uint32_t year, month, day, hour, minute, second;
};
void FormatRecordingName(const RecordingTime& time, uint32_t attempt, char* name);
