#include <windows.h>

#include "tools/support/recorder/recording_calls.h"

#include "tools/common/env_files/env_files.h"
#include "tools/support/recorder/recording_ring.h"
#include "tools/support/recorder/recording_writer.h"

namespace {

CRITICAL_SECTION gLock;
bool gLocking = true;
bool gRecording = false;

// The program makes its calls from one thread at a time; a few slots follow
// calls made from several at once.
constexpr int kInFlightMax = 8;
struct InFlight {
  bool used;
  bool taken;  // its pending note was taken
  LibraryOperation op;
  uint64_t timeUs;
};
InFlight gInFlight[kInFlightMax];

// The open run of empty polls, not yet in the ring.
bool gRunOpen = false;
RecordedCall gRun;

uint32_t gLost = 0;
uint64_t gFirstLostUs = 0;
bool gWoken = false;

void Lock() {
  if (gLocking) EnterCriticalSection(&gLock);
}

void Unlock() {
  if (gLocking) LeaveCriticalSection(&gLock);
}

void Put(const RecordedCall& call) {
  if (!RingPut(call)) {
    if (gLost++ == 0) gFirstLostUs = call.timeUs;
    return;
  }
  // The writer looks every flush interval; a ring half full will not wait for it.
  if (!gWoken && RingUsedBytes() >= kRingBytes / 2) {
    gWoken = true;
    WakeWriter();
  }
}

void PutRun() {
  if (!gRunOpen) return;
  gRunOpen = false;
  Put(gRun);
}

bool IsEmptyPoll(const RecordedCall& call) {
  return call.op == LibraryOperation::CheckRxQueue && call.status == 0 && call.count == 0;
}

bool JoinsRun(const RecordedCall& call) {
  return gRunOpen && call.handle == gRun.handle && call.flags[0] == gRun.flags[0];
}

}  // namespace

void CallsBegin(bool recording) {
  InitializeCriticalSection(&gLock);
  gRecording = recording;
  if (recording) RingPrepare();
}

int CallEntered(LibraryOperation op, uint64_t timeUs) {
  if (!gRecording) return -1;
  Lock();
  int slot = 0;
  while (slot < kInFlightMax && gInFlight[slot].used) ++slot;
  if (slot < kInFlightMax) gInFlight[slot] = {true, false, op, timeUs};
  Unlock();
  return slot < kInFlightMax ? slot : -1;
}

void CallReturned(int slot, const RecordedCall& call) {
  if (!gRecording) return;
  Lock();
  if (slot >= 0) gInFlight[slot].used = false;
  if (IsEmptyPoll(call)) {
    if (JoinsRun(call)) {
      ++gRun.polls;
      gRun.lastUs = call.timeUs;
    } else {
      PutRun();
      gRun = call;
      gRun.polls = 1;
      gRun.lastUs = call.timeUs;
      gRunOpen = true;
    }
  } else {
    PutRun();
    Put(call);
  }
  Unlock();
}

bool PutStoppedRun(uint64_t nowUs, uint64_t quietUs) {
  Lock();
  const bool stopped = gRunOpen && nowUs >= TicksToUs(gRun.lastUs) + quietUs;
  if (stopped) PutRun();
  gWoken = false;
  Unlock();
  return stopped;
}

bool TakeLongCall(uint64_t nowUs, uint64_t longUs, LibraryOperation* op, uint64_t* timeUs) {
  Lock();
  bool found = false;
  for (InFlight& f : gInFlight) {
    if (f.used && !f.taken && nowUs >= TicksToUs(f.timeUs) + longUs) {
      f.taken = true;
      *op = f.op;
      *timeUs = TicksToUs(f.timeUs);
      found = true;
      break;
    }
  }
  Unlock();
  return found;
}

uint32_t TakeLostCalls(uint64_t* firstUs) {
  Lock();
  const uint32_t lost = gLost;
  *firstUs = TicksToUs(gFirstLostUs);
  gLost = 0;
  Unlock();
  return lost;
}

void CallsAfterThreadsEnded() { gLocking = false; }
