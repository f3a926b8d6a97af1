// The calls on their way to the disk: a ring of bytes in memory between the
// program's threads, which put each call in as it returns, and the writer
// thread, which takes them out and writes them. Putting a call copies its
// fields and only the bytes it moved; it never waits and never allocates.
#pragma once

#include <cstdint>

#include "tools/support/recording_format/recording_format.h"

// Big enough for a whole update's calls (about 1.6 MB as the ring keeps them,
// 1.9 MB as text), so a disk that stalls for the length of an update still
// loses nothing.
constexpr uint32_t kRingBytes = 4u << 20;

// Touches every page of the ring, before any call: the first write to a page
// costs a page fault, which the program's calls should not pay.
void RingPrepare();
// One producer at a time (the callers serialise the puts); one taker, the
// writer. False, with nothing put, when the ring has no room for the call.
bool RingPut(const RecordedCall& call);
// The oldest call; false when the ring is empty.
bool RingTake(RecordedCall* call);
// Bytes in the ring, for waking the writer before it fills.
uint32_t RingUsedBytes();
