// The program's side of the recording: what a call does on the program's
// thread. At entry it notes the call as in flight; at return it folds an
// empty queue poll into the run of such polls before it, or puts the call
// (after the run it ends) into the ring for the writer. Both take a lock for
// a few copies only: never across the vendor's call, never for the disk.
#pragma once

#include <cstdint>

#include "device/library_operations.h"
#include "tools/support/recording_format/recording_format.h"

// Before any call: the lock, and whether calls are recorded at all (without
// a file they are only forwarded).
void CallsBegin(bool recording);

// On this side a call's timeUs (and a run's lastUs) are the clock's ticks
// (NowTicks); the writer turns them into microseconds.

// A call entered at `timeUs`: its slot among the calls in flight, -1 when
// calls are not recorded or too many are in flight to follow this one.
int CallEntered(LibraryOperation op, uint64_t timeUs);
// The call returned with what it gave.
void CallReturned(int slot, const RecordedCall& call);

// For the writer, all under the same lock.
// Puts the open run of empty polls into the ring when its last poll
// entered `quietUs` or more before `nowUs`; true when it did.
bool PutStoppedRun(uint64_t nowUs, uint64_t quietUs);
// A call in flight since `longUs` or more before `nowUs`, not yet taken:
// its operation and entry stamp into `op`, `timeUs`; each is taken once.
bool TakeLongCall(uint64_t nowUs, uint64_t longUs, LibraryOperation* op, uint64_t* timeUs);
// The calls the ring had no room for since the last time, and the stamp of
// the first of them. Stamps and times given or taken here are microseconds.
uint32_t TakeLostCalls(uint64_t* firstUs);

// At process exit, with every other thread gone: the same, without the lock,
// which a thread may have died holding.
void CallsAfterThreadsEnded();
