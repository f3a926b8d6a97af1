#include "tools/support/replay/replay.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Entry {
  RecordedCall call;
  uint32_t line;
};

std::vector<Entry> gEntries;
size_t gNext = 0;
bool gStarted = false;
bool gDiverged = false;
char gDivergence[2 * kRecordedLineMax + 128] = "";
// The latest write, in the recording's time and in the caller's: delays
// are carried over relative to it.
uint64_t gRecordedWriteUs = 0;
uint64_t gReplayWriteUs = 0;

bool IsEmptyRun(const RecordedCall& call) {
  return call.op == LibraryOperation::CheckRxQueue && call.polls != 0;
}

// The call's arguments as a program makes them, for the divergence line.
void DescribeArguments(const RecordedCall& call, char* text, uint32_t textBytes) {
  const char* name = OperationName(call.op);
  int n = 0;
  // No default here nor in SameArguments: each operation's arguments are
  // named, so a new one fails to compile (-Wswitch) until it says its own.
  switch (call.op) {
    case LibraryOperation::CountDevices:
      n = std::snprintf(text, textBytes, "%s", name);
      break;
    case LibraryOperation::GetDeviceString:
      n = std::snprintf(text, textBytes, "%s index=%u selector=%u", name, call.index,
                        call.selector);
      break;
    case LibraryOperation::OpenDevice:
      n = std::snprintf(text, textBytes, "%s index=%u", name, call.index);
      break;
    case LibraryOperation::ReadDevice:
      n = std::snprintf(text, textBytes, "%s handle=%08x want=%u", name, call.handle, call.length);
      break;
    case LibraryOperation::WriteDevice:
      n = std::snprintf(text, textBytes, "%s handle=%08x len=%u data=", name, call.handle,
                        call.length);
      for (uint32_t i = 0; i < call.byteCount && n + 3 < static_cast<int>(textBytes); ++i) {
        n += std::snprintf(text + n, textBytes - n, "%02x", call.bytes[i]);
      }
      break;
    case LibraryOperation::FlushDevice:
      n = std::snprintf(text, textBytes, "%s handle=%08x send=%u receive=%u", name, call.handle,
                        call.flags[0], call.flags[1]);
      break;
    case LibraryOperation::CloseDevice:
    case LibraryOperation::CheckRxQueue:
      n = std::snprintf(text, textBytes, "%s handle=%08x", name, call.handle);
      break;
  }
  (void)n;
}

bool SameArguments(const RecordedCall& made, const RecordedCall& recorded) {
  if (made.op != recorded.op) return false;
  switch (made.op) {
    case LibraryOperation::CountDevices:
      return true;
    case LibraryOperation::GetDeviceString:
      return made.index == recorded.index && made.selector == recorded.selector;
    case LibraryOperation::OpenDevice:
      return made.index == recorded.index;
    case LibraryOperation::ReadDevice:
      return made.handle == recorded.handle && made.length == recorded.length;
    case LibraryOperation::WriteDevice:
      return made.handle == recorded.handle && made.length == recorded.length &&
             made.byteCount == recorded.byteCount &&
             std::memcmp(made.bytes, recorded.bytes, made.byteCount) == 0;
    case LibraryOperation::FlushDevice:
      return made.handle == recorded.handle && made.flags[0] == recorded.flags[0] &&
             made.flags[1] == recorded.flags[1];
    case LibraryOperation::CloseDevice:
    case LibraryOperation::CheckRxQueue:
      return made.handle == recorded.handle;
  }
  return false;
}

ReplayResult Diverge(const RecordedCall& made, RecordedCall* answer, const char* why) {
  char program[kRecordedLineMax];
  DescribeArguments(made, program, sizeof program);
  if (gNext < gEntries.size()) {
    char recorded[kRecordedLineMax];
    DescribeArguments(gEntries[gNext].call, recorded, sizeof recorded);
    std::snprintf(gDivergence, sizeof gDivergence, "line=%u %s; recorded: %s; program: %s",
                  gEntries[gNext].line, why, recorded, program);
  } else {
    std::snprintf(gDivergence, sizeof gDivergence, "line=end %s; program: %s", why, program);
  }
  gDiverged = true;
  answer->status = kReplayOffRecording;
  return kReplayDiverged;
}

// A recorded entry's time from its exchange's write, and the caller's.
uint64_t RecordedSinceWrite(const RecordedCall& call) {
  return call.timeUs > gRecordedWriteUs ? call.timeUs - gRecordedWriteUs : 0;
}
uint64_t ReplaySinceWrite(uint64_t nowUs) {
  return nowUs > gReplayWriteUs ? nowUs - gReplayWriteUs : 0;
}

void AnswerEmpty(const RecordedCall& run, RecordedCall* answer) {
  answer->status = 0;
  answer->count = 0;
  answer->flags[0] = run.flags[0];
}

// A queue poll: an empty run answers "nothing yet" until the entry after
// it is due; a single poll (bytes waiting, or a failure) answers when its
// time from the write has come.
ReplayResult AnswerPoll(const RecordedCall& made, RecordedCall* answer) {
  const uint64_t elapsed = ReplaySinceWrite(made.timeUs);
  for (;;) {
    const RecordedCall& expected = gEntries[gNext].call;
    if (IsEmptyRun(expected)) {
      const size_t after = gNext + 1;
      if (after < gEntries.size() && gEntries[after].call.op == LibraryOperation::CheckRxQueue &&
          elapsed >= RecordedSinceWrite(gEntries[after].call)) {
        gNext = after;
        continue;
      }
      AnswerEmpty(expected, answer);
      return kReplayMatched;
    }
    if (elapsed < RecordedSinceWrite(expected)) {
      AnswerEmpty(expected, answer);
      return kReplayMatched;
    }
    *answer = expected;
    ++gNext;
    return kReplayMatched;
  }
}

ReplayResult Answer(const RecordedCall& made, RecordedCall* answer) {
  std::memset(answer, 0, offsetof(RecordedCall, bytes));
  answer->byteCount = 0;
  answer->op = made.op;
  if (gDiverged) {
    answer->status = kReplayOffRecording;
    return kReplayOff;
  }
  if (!gStarted && !gEntries.empty()) {
    gStarted = true;
    gRecordedWriteUs = gEntries[0].call.timeUs;
    gReplayWriteUs = made.timeUs;
  }
  // Polls the program no longer makes: the recorded run was a wait that ended.
  if (made.op != LibraryOperation::CheckRxQueue) {
    while (gNext < gEntries.size() && IsEmptyRun(gEntries[gNext].call)) ++gNext;
  }
  if (gNext >= gEntries.size()) return Diverge(made, answer, "the recording has ended");
  const RecordedCall& expected = gEntries[gNext].call;
  if (!SameArguments(made, expected)) {
    return Diverge(made, answer, made.op == expected.op ? "other arguments" : "another call");
  }
  if (made.op == LibraryOperation::CheckRxQueue) return AnswerPoll(made, answer);
  if (made.op == LibraryOperation::WriteDevice) {
    gRecordedWriteUs = expected.timeUs;
    gReplayWriteUs = made.timeUs;
  }
  *answer = expected;
  ++gNext;
  return kReplayMatched;
}

}  // namespace

bool ReplayLoad(const char* text, uint32_t length, char* error, uint32_t errorBytes) {
  gEntries.clear();
  gNext = 0;
  gStarted = gDiverged = false;
  gDivergence[0] = '\0';
  if (length > kReplayTextMax) {
    std::snprintf(error, errorBytes, "the recording is longer than %u bytes", kReplayTextMax);
    return false;
  }
  uint32_t lineNumber = 0;
  size_t at = 0;
  const char* line = nullptr;
  uint32_t lineLength = 0;
  while (NextRecordingLine(text, length, &at, &line, &lineLength)) {
    ++lineNumber;
    Entry entry;
    RecordedNote note;
    char why[96];
    switch (ReadRecordingLine(line, lineLength, &entry.call, &note, why, sizeof why)) {
      case RecordedLineKind::Call:
        entry.line = lineNumber;
        gEntries.push_back(entry);
        break;
      case RecordedLineKind::Note:
        break;
      case RecordedLineKind::Broken:
        std::snprintf(error, errorBytes, "recording line %u: %s", lineNumber, why);
        gEntries.clear();  // nothing of a refused recording is played
        return false;
    }
  }
  if (gEntries.empty()) {
    std::snprintf(error, errorBytes, "the recording holds no call");
    return false;
  }
  return true;
}

ReplayResult ReplayCall(const RecordedCall& made, RecordedCall* answer) {
  const ReplayResult result = Answer(made, answer);
  // Whatever the recording holds, the program gets no more bytes than it
  // asked for: a read's want, a device string buffer's size.
  if (answer->byteCount > made.length) answer->byteCount = made.length;
  return result;
}

const char* ReplayDivergence() { return gDivergence; }

bool ReplayUpcomingReply(uint8_t* bytes, uint32_t bytesMax, uint32_t* count, uint64_t* readyUs) {
  bool ready = false;
  for (size_t i = gNext; i < gEntries.size(); ++i) {
    const RecordedCall& call = gEntries[i].call;
    if (call.op == LibraryOperation::WriteDevice) break;
    if (!ready && call.op == LibraryOperation::CheckRxQueue && call.polls == 0 &&
        call.status == 0 && call.count != 0) {
      ready = true;
      *readyUs = gReplayWriteUs + RecordedSinceWrite(call);
    }
    if (ready && call.op == LibraryOperation::ReadDevice && call.status == 0) {
      *count = call.byteCount < bytesMax ? call.byteCount : bytesMax;
      if (*count != 0) std::memcpy(bytes, call.bytes, *count);
      return true;
    }
  }
  return false;
}

void ReplayProgress(uint32_t* entries, uint32_t* unplayed) {
  *entries = static_cast<uint32_t>(gEntries.size());
  *unplayed = 0;
  for (size_t i = gNext; i < gEntries.size(); ++i) {
    if (!IsEmptyRun(gEntries[i].call)) ++*unplayed;
  }
}
