// The writer: the one thread that writes the recording to disk, so that a
// disk that is slow or stalls never holds the program's calls or moves their
// stamps. Every flush interval it writes what the ring holds, a run of empty
// polls that has stopped, a note for a call that has not returned, and a note
// for a write of its own that took long.
#pragma once

#include <windows.h>

#include <cstdint>

#include "tools/support/recording_format/recording_notes.h"

// A flushed line is on disk this long after its call returned, at most
// (unless the disk itself stalls): a kill loses no more than that.
constexpr DWORD kFlushEveryMs = 100;
// A run of empty polls with no poll for this long has stopped (the wait ran
// out, or the reply came): it is written without waiting for the next call.
constexpr uint64_t kRunStoppedUs = 250000;
// A call that has not returned after this long gets its pending note; the
// program's longest wait on one call is far shorter.
constexpr uint64_t kPendingAfterUs = 500000;
// A write of the recording that takes this long is noted: a local disk
// writes a pass's lines (64 KB at most) in a few ms, so 100 ms, the writer's
// own interval, is a stall (a scanner, a network share, a disk spinning up)
// and not a hiccup, and a report can name a slow disk from it.
constexpr uint64_t kSlowWriteUs = 100000;

// The open recording, and the exchange whose writes the test seam stalls (0:
// none). Before the writer starts.
void WriterBegin(HANDLE file, uint32_t stallExchange);
// A note written to the file at once, on the calling thread: only before the
// writer runs (the first lines, written while the library loads).
void WriteNoteNow(const RecordedNote& note);
// Starts the writer thread without waiting for it (it may be called from
// DllMain). `onStart` runs first on that thread.
void StartWriter(void (*onStart)());
// Asks the writer to look now, not at its next interval.
void WakeWriter();
// At unload: what is left is written on this thread, then the end note, and
// the file is closed. `threadsEnded`: at process exit, when the writer thread
// is already gone and may have died in the middle of its work.
void WriterFinish(uint64_t timeUs, bool threadsEnded);
