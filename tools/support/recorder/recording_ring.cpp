#include "tools/support/recorder/recording_ring.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {

static_assert((kRingBytes & (kRingBytes - 1)) == 0, "positions wrap by masking");

// A call as kept: its length, its fields before the bytes, its bytes.
constexpr uint32_t kFieldBytes = offsetof(RecordedCall, bytes);
constexpr uint32_t kLengthBytes = sizeof(uint32_t);

uint8_t gRing[kRingBytes];
// Free-running byte positions: the putter moves the head, the taker the tail.
std::atomic<uint32_t> gHead{0};
std::atomic<uint32_t> gTail{0};

void CopyIn(uint32_t at, const void* from, uint32_t bytes) {
  const uint32_t start = at & (kRingBytes - 1);
  const uint32_t first = bytes < kRingBytes - start ? bytes : kRingBytes - start;
  std::memcpy(gRing + start, from, first);
  std::memcpy(gRing, static_cast<const uint8_t*>(from) + first, bytes - first);
}

void CopyOut(uint32_t at, void* to, uint32_t bytes) {
  const uint32_t start = at & (kRingBytes - 1);
  const uint32_t first = bytes < kRingBytes - start ? bytes : kRingBytes - start;
  std::memcpy(to, gRing + start, first);
  std::memcpy(static_cast<uint8_t*>(to) + first, gRing, bytes - first);
}

// Kept lengths are rounded to four bytes, so each length stays aligned.
uint32_t Kept(uint32_t payload) { return (kLengthBytes + payload + 3u) & ~3u; }

}  // namespace

void RingPrepare() { std::memset(gRing, 0, sizeof gRing); }

bool RingPut(const RecordedCall& call) {
  const uint32_t byteCount = call.byteCount < kRecordedBytesMax ? call.byteCount
                                                                 : kRecordedBytesMax;
  const uint32_t payload = kFieldBytes + byteCount;
  const uint32_t head = gHead.load(std::memory_order_relaxed);
  const uint32_t tail = gTail.load(std::memory_order_acquire);
  if (kRingBytes - (head - tail) < Kept(payload)) return false;
  CopyIn(head, &payload, kLengthBytes);
  CopyIn(head + kLengthBytes, &call, kFieldBytes);
  CopyIn(head + kLengthBytes + kFieldBytes, call.bytes, byteCount);
  gHead.store(head + Kept(payload), std::memory_order_release);
  return true;
}

bool RingTake(RecordedCall* call) {
  const uint32_t tail = gTail.load(std::memory_order_relaxed);
  const uint32_t head = gHead.load(std::memory_order_acquire);
  if (head == tail) return false;
  uint32_t payload = 0;
  CopyOut(tail, &payload, kLengthBytes);
  CopyOut(tail + kLengthBytes, call, kFieldBytes);
  call->byteCount = payload - kFieldBytes;
  CopyOut(tail + kLengthBytes + kFieldBytes, call->bytes, call->byteCount);
  gTail.store(tail + Kept(payload), std::memory_order_release);
  return true;
}

uint32_t RingUsedBytes() {
  return gHead.load(std::memory_order_acquire) - gTail.load(std::memory_order_acquire);
}
