// A recording read into what a support engineer asks about: the notes, the
// devices and their strings, and the update as a list of exchanges (one
// command write and the polls and reads that follow it). Lines are read by
// the recording format's one reader; packets are named by the program's own
// command set (packet_names.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/support/recording_format/recording_format.h"
#include "tools/support/report/packet_names.h"
#include "update/flash_writer.h"

struct DeviceStringAnswer {
  uint32_t line;
  uint32_t index;
  uint32_t selector;
  uint32_t status;
  std::string bytes;  // as answered, its NUL included
};

// One failing call: a status other than 0.
struct FailedCall {
  uint32_t line;
  LibraryOperation op;
  uint32_t status;
  uint32_t exchange;  // 0 before the first write
};

struct Exchange {
  uint32_t line;      // of the write
  PacketId id;       // writeNumber is the exchange's number, from 1
  uint64_t writeUs;
  uint32_t writeStatus;
  bool replied;       // a reply byte was seen waiting or was read
  uint64_t replyUs;   // the first of those
  uint32_t emptyPolls;
  uint64_t lastPollUs;  // 0: never polled
  bool read;
  uint32_t readStatus;
  uint32_t want;
  uint32_t got;
  uint8_t reply[2];   // the first two bytes read
  bool failed;        // one of its calls returned a status other than 0
  uint64_t endUs;     // its last call, or the last poll of its last run
};

// A run of empty polls, one recording line.
struct PollRun {
  uint32_t line;
  uint32_t exchange;  // 0 before the first write
  uint64_t firstUs;
  uint64_t lastUs;
  uint32_t polls;
};

// A stretch with no library call between two calls.
struct Silence {
  uint64_t fromUs;
  uint64_t toUs;
  uint32_t afterExchange;   // 0: before the first write
  uint32_t beforeExchange;  // 0: the next call is not a write
  LibraryOperation nextOp;
};

// A write of the recording that took long (a `slow-write` note): the disk
// was slow; the program was not held by it.
struct SlowWrite {
  uint32_t line;
  uint64_t us;   // when the write began
  uint32_t ms;   // how long it took
};

// A call that had not returned when the library wrote its `pending` note.
struct PendingCall {
  uint32_t line;
  uint64_t us;        // when it entered
  LibraryOperation op;
  uint32_t exchange;  // the exchange under way then; 0 before the first write
  bool returned;      // its own line followed
};

// An exchange as bytes, for comparing attempts by what was said, not when.
struct SentAndAnswered {
  std::string packet;  // the write's bytes
  std::string reply;   // the exchange's first read's bytes; empty: none read
};

struct Recording {
  uint32_t lines;
  uint32_t calls;
  bool hasStart;
  uint64_t startUs;
  std::string exe;            // the start note's path
  std::string vendorPath;     // the vendor note's; empty: no such note
  std::string recordingPath;  // the file note's: where the library wrote the recording
  bool hasEnd;
  uint64_t endUs;
  bool counted;
  uint32_t countStatus;
  uint32_t deviceCount;
  std::vector<DeviceStringAnswer> strings;
  bool opened;  // an OpenDevice call succeeded
  bool closeCalled;
  uint32_t closeStatus;
  uint64_t firstCallUs;
  uint64_t lastCallUs;
  std::vector<Exchange> exchanges;
  std::vector<SentAndAnswered> conversation;  // one per exchange, in order
  std::vector<PollRun> pollRuns;
  std::vector<FailedCall> failures;
  uint32_t lastGoodLine;  // the last call that succeeded; 0: none did
  std::vector<Silence> silences;  // every one longer than kSilenceKeptUs
  std::vector<SlowWrite> slowWrites;
  std::vector<PendingCall> pendingCalls;
  // Calls the library could not keep (its memory for them was full), by its
  // notes: the exchanges around them are incomplete.
  uint64_t lostCalls;
};

// A complete update's exchanges: BeginUpdate, each block's SetBlockIndex and
// its pages, ExitIspMode, ResetUnit.
constexpr uint32_t kCompleteUpdateExchanges = 1 + kFlashBlocks * (1 + kFlashPagesPerBlock) + 2;

// Silences shorter than this are kept by no one: well under the program's
// shortest wait between blocks.
constexpr uint64_t kSilenceKeptUs = uint64_t{kBlockDelayMs} * 1000 / 2;

// Reads a recording's text. False with `error` saying which line and why
// when the text is not a recording or a call line cannot be read.
bool ReadRecording(const char* text, size_t length, Recording* recording, std::string* error);

// The unit answered with a status other than accepted (ResetUnit's reply
// carries none).
bool ReplyRefuses(const Exchange& exchange);
// Sent, and answered with the accepted status.
bool ReplyAccepts(const Exchange& exchange);
// Sent, not failed, and never answered.
bool Unanswered(const Exchange& exchange);

// "BeginUpdate", "SetBlockIndex 17", "page 5 of block 100", ...
std::string ExchangeName(const Exchange& exchange);
// "exchange 36 (page 0 of block 1)": an exchange as the report's text names it.
std::string Named(const Exchange& exchange);

// "exchange 5 (BeginUpdate): the library call CheckRxQueue never returned".
std::string NeverReturned(const Recording& recording, const PendingCall& call);
