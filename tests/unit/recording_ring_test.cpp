// The ring between the program's calls and the recording's writer: every
// call comes out whole and in order, across the ring's end, and a call that
// does not fit is refused, never put in part.
#include "tools/support/recorder/recording_ring.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Call n: its own stamp, handle and byte count (0 to the most a call keeps,
// so the kept lengths fall on every offset of the ring's end).
RecordedCall Numbered(uint32_t n) {
  RecordedCall call;
  std::memset(&call, 0, sizeof call);
  call.op = static_cast<LibraryOperation>(n % kLibraryOperationCount);
  call.timeUs = 1000000000000ull + n;
  call.handle = n * 7u;
  call.polls = n % 3;
  call.lastUs = call.timeUs + 5;
  call.byteCount = n % (kRecordedBytesMax + 1);
  for (uint32_t i = 0; i < call.byteCount; ++i) call.bytes[i] = static_cast<uint8_t>(n + i);
  return call;
}

void ExpectCall(uint32_t n, const RecordedCall& got) {
  const RecordedCall want = Numbered(n);
  EXPECT_EQ(got.op, want.op) << "call " << n;
  EXPECT_EQ(got.timeUs, want.timeUs) << "call " << n;
  EXPECT_EQ(got.handle, want.handle) << "call " << n;
  EXPECT_EQ(got.polls, want.polls) << "call " << n;
  EXPECT_EQ(got.lastUs, want.lastUs) << "call " << n;
  ASSERT_EQ(got.byteCount, want.byteCount) << "call " << n;
  EXPECT_EQ(std::memcmp(got.bytes, want.bytes, want.byteCount), 0) << "call " << n << "'s bytes";
}

TEST(RecordingRing, CallsComeOutWholeAndInOrderAcrossTheEndAndAFullRingRefuses) {
  RecordedCall got;
  EXPECT_FALSE(RingTake(&got));
  uint32_t put = 0;
  while (RingPut(Numbered(put))) ++put;
  // About 200 bytes a call on average: thousands fit, none in part.
  EXPECT_GT(put, kRingBytes / 512);
  EXPECT_GT(RingUsedBytes(), kRingBytes - 512);

  uint32_t taken = 0;
  for (; taken < put / 2; ++taken) {
    ASSERT_TRUE(RingTake(&got));
    ExpectCall(taken, got);
  }
  // The room taken out is filled again, past the ring's end.
  uint32_t more = put;
  while (RingPut(Numbered(more))) ++more;
  EXPECT_GT(more - put, put / 3);
  for (; taken < more; ++taken) {
    ASSERT_TRUE(RingTake(&got)) << "call " << taken << " of " << more;
    ExpectCall(taken, got);
  }
  EXPECT_FALSE(RingTake(&got));
  EXPECT_EQ(RingUsedBytes(), 0u);
}

}  // namespace
