// Replay of a recording: the calls of a program are answered as the
// recorded library answered them, in the recorded order, with the recorded
// delays counted from each write. The first call that differs from the
// recording (another operation, other arguments, another packet) is the
// divergence; from there on every call fails, since the recording holds no
// answer for it. Portable: the caller brings the clock and the file's text.
#pragma once

#include <cstdint>

#include "tools/support/recording_format/recording_format.h"

// Status of every call after the divergence.
constexpr uint32_t kReplayOffRecording = 0xFE;

// The longest recording read: the format's bound, under the name the
// simulated unit checks a file's size by.
constexpr uint32_t kReplayTextMax = kRecordingBytesMax;

// Reads a recording; false with `error` set ("recording line N: why") when
// a line cannot be read or the text is longer than kReplayTextMax, and then
// nothing of it is played.
bool ReplayLoad(const char* text, uint32_t length, char* error, uint32_t errorBytes);

enum ReplayResult {
  kReplayMatched,   // `answer` holds the recorded results
  kReplayDiverged,  // this call is the first divergence: see ReplayDivergence
  kReplayOff,       // a call after the divergence
};

// Answers one call. `made` holds the operation, the time and the arguments
// (handle, index, selector, length, flags; a write's packet in bytes);
// `length` is also the room the program gave for bytes: a read's want, a
// device string buffer's size. The answer never carries more bytes.
// `answer` gets the results: status, count, handle, flags[0] (queue status
// word) and bytes. Results are the program's to take only with status 0,
// except OpenDevice's handle and ReadDevice's count, which the library
// leaves in every case.
ReplayResult ReplayCall(const RecordedCall& made, RecordedCall* answer);

// The first divergence, one line of text; empty while there is none.
const char* ReplayDivergence();

// After a matched WriteDevice: the reply the recording will deliver to the
// reads of this exchange and when, on the caller's clock, it becomes
// readable, at most `bytesMax` of its bytes. False when the recording holds
// no reply for it.
bool ReplayUpcomingReply(uint8_t* bytes, uint32_t bytesMax, uint32_t* count, uint64_t* readyUs);

// How far the replay got: entries in all, and recorded calls not yet made
// (a run of empty polls that was not needed counts as made).
void ReplayProgress(uint32_t* entries, uint32_t* unplayed);
