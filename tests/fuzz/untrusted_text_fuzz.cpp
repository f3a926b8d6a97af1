// libFuzzer target: the texts the tools take from outside, read as a
// scenario, line by line as recording lines, and as a recording that is
// then replayed to a program and read by the report. Whatever the text, no
// call hands the program more bytes than it asked for, every refusal names
// its line, and the replay and the report take the same lines as calls and
// refuse the same line for the same reason; the target aborts otherwise
// (and ASan catches a write past a buffer sized as the program sized it).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/support/recording_format/recording_format.h"
#include "tools/support/replay/replay.h"
#include "tools/support/report/recording_exchanges.h"
#include "tools/rigs/unit_model/unit_scenario.h"

namespace {

void Violated(const char* what, const char* detail) {
  std::fprintf(stderr, "invariant violated: %s: %s\n", what, detail);
  std::abort();
}

uint32_t LineCount(const char* text, uint32_t length) {
  uint32_t lines = 0;
  for (uint32_t start = 0; start < length; ++lines) {
    const char* newline = static_cast<const char*>(std::memchr(text + start, '\n', length - start));
    start = newline ? static_cast<uint32_t>(newline - text) + 1 : length;
  }
  return lines;
}

// "PREFIX N: ..." with N from 1 to `lines`.
bool NamesALine(const char* error, const char* prefix, uint32_t lines) {
  const size_t prefixLength = std::strlen(prefix);
  if (std::strncmp(error, prefix, prefixLength) != 0) return false;
  char* end = nullptr;
  const unsigned long line = std::strtoul(error + prefixLength, &end, 10);
  return end != error + prefixLength && *end == ':' && line >= 1 && line <= lines;
}

void CheckScenario(const char* text, uint32_t length, uint32_t lines) {
  static Scenario scenario;
  SetDefaultScenario(&scenario);
  char error[512] = "";
  if (!ParseScenario(text, length, "fuzz", &scenario, error, sizeof error)) {
    if (!NamesALine(error, "scenario fuzz line ", lines)) Violated("scenario refusal", error);
    return;
  }
  if (scenario.deviceCount > kMaxDevices || scenario.replyRuleCount > kMaxRules ||
      scenario.failRuleCount > kMaxRules) {
    Violated("scenario", "more entries than it holds");
  }
  for (uint32_t i = 0; i < scenario.deviceCount; ++i) {
    if (scenario.devices[i].serialBytes > kDeviceStringBufferBytes) {
      Violated("scenario", "a serial longer than the string buffer");
    }
  }
  for (uint32_t i = 0; i < scenario.replyRuleCount; ++i) {
    if (scenario.replyRules[i].byteCount > kMaxReplyBytes) Violated("scenario", "a long reply");
  }
}

bool SameCall(const RecordedCall& a, const RecordedCall& b) {
  return a.op == b.op && a.timeUs == b.timeUs && a.handle == b.handle && a.index == b.index &&
         a.selector == b.selector && a.status == b.status && a.count == b.count &&
         a.length == b.length && a.flags[0] == b.flags[0] && a.flags[1] == b.flags[1] &&
         a.polls == b.polls && a.lastUs == b.lastUs && a.byteCount == b.byteCount &&
         std::memcmp(a.bytes, b.bytes, a.byteCount) == 0;
}

// Every line as a recording line; what is read is sound and writes back
// as a line that reads the same.
void CheckLines(const char* text, uint32_t length, std::vector<RecordedCall>* calls) {
  for (uint32_t start = 0; start < length;) {
    uint32_t end = start;
    while (end < length && text[end] != '\n') ++end;
    RecordedCall call;
    bool isNote = false;
    char why[96] = "";
    if (ReadRecordedCall(text + start, end - start, &call, &isNote, why, sizeof why)) {
      if (call.byteCount > kRecordedBytesMax) Violated("line", "more bytes than it holds");
      if (call.op == LibraryOperation::ReadDevice &&
          (call.byteCount > call.length || call.byteCount > call.count)) {
        Violated("line", "a read with more data than it wanted or got");
      }
      if (call.op == LibraryOperation::WriteDevice && call.byteCount > call.length) {
        Violated("line", "a write with more data than its length");
      }
      char line[kRecordedLineMax];
      const uint32_t written = FormatRecordedCall(call, line);
      RecordedCall back;
      bool backIsNote = false;
      if (written == 0 || written > kRecordedLineMax - 1 ||
          !ParseRecordedCall(line, written - 1, &back, &backIsNote) || !SameCall(call, back)) {
        Violated("line", "a call read does not read back as written");
      }
      calls->push_back(call);
    } else if (!isNote && why[0] == '\0') {
      Violated("line", "refused without a reason");
    }
    start = end + 1;
  }
}

// A program's buffer of exactly the room it gave (bounded, so a huge want
// costs nothing: no answer carries more than kRecordedBytesMax anyway).
void TakeAnswer(const RecordedCall& made, const RecordedCall& answer) {
  if (answer.byteCount > made.length) Violated("replay", "more bytes than the program asked for");
  const uint32_t room = made.length < 2 * kRecordedBytesMax ? made.length : 2 * kRecordedBytesMax;
  std::vector<uint8_t> buffer(room);
  if (answer.byteCount != 0) std::memcpy(buffer.data(), answer.bytes, answer.byteCount);
}

// The program's calls: the recording's own, each one as it was made or,
// when the script bytes say so, with less room, another time, or an
// unexpected read with a small buffer.
void Replay(const char* text, uint32_t length, uint32_t lines,
            const std::vector<RecordedCall>& recorded, const uint8_t* script,
            size_t scriptBytes) {
  char error[256] = "";
  if (!ReplayLoad(text, length, error, sizeof error)) {
    if (!NamesALine(error, "recording line ", lines) &&
        std::strcmp(error, "the recording holds no call") != 0) {
      Violated("replay refusal", error);
    }
    return;
  }
  size_t next = 0;
  uint64_t late = 0;  // how far the program runs behind the recorded times
  bool diverged = false;
  for (const RecordedCall& call : recorded) {
    const uint8_t s = next < scriptBytes ? script[next++] : 0;
    RecordedCall made;
    std::memset(&made, 0, sizeof made);
    made.op = call.op;
    made.handle = call.handle;
    made.index = call.index;
    made.selector = call.selector;
    made.flags[0] = call.flags[0];
    made.flags[1] = call.flags[1];
    made.length = call.length;
    if (call.op == LibraryOperation::WriteDevice) {
      made.byteCount = call.byteCount;
      std::memcpy(made.bytes, call.bytes, call.byteCount);
    }
    if (call.op == LibraryOperation::GetDeviceString) made.length = kDeviceStringBufferBytes;
    switch (s & 3) {
      case 1:  // a smaller buffer, or another read
        if (call.op == LibraryOperation::GetDeviceString) made.length = s >> 2;
        if (call.op == LibraryOperation::ReadDevice) made.length = s >> 2;
        break;
      case 2:  // later than recorded
        late += static_cast<uint64_t>(s) << 12;
        break;
      case 3:  // a read the recording may not hold, into a small buffer
        made.op = LibraryOperation::ReadDevice;
        made.length = s >> 4;
        break;
      default:
        break;
    }
    made.timeUs = call.timeUs + late;
    RecordedCall answer;
    const ReplayResult result = ReplayCall(made, &answer);
    TakeAnswer(made, answer);
    if (result != kReplayMatched) {
      const char* divergence = ReplayDivergence();
      if (std::strncmp(divergence, "line=", 5) != 0) Violated("divergence", divergence);
      if (answer.status != kReplayOffRecording) Violated("divergence", "a call answered");
      diverged = true;
    } else if (diverged) {
      Violated("replay", "a call matched after the divergence");
    }
    if (result == kReplayMatched && made.op == LibraryOperation::WriteDevice) {
      const uint32_t room = s % 9;  // a reply is a few bytes: rooms of 0 to 8
      std::vector<uint8_t> exact(room);
      uint32_t count = 0;
      uint64_t readyUs = 0;
      if (ReplayUpcomingReply(exact.data(), room, &count, &readyUs) && count > room) {
        Violated("upcoming reply", "more bytes than the room given");
      }
    }
  }
  uint32_t entries = 0, unplayed = 0;
  ReplayProgress(&entries, &unplayed);
  if (unplayed > entries) Violated("progress", "more unplayed than entries");
}

// The replay and the report read the same text alike: both refuse it at the
// same line for the same reason, or both take the same calls (the report
// may still find no recording in it: no start note and no call).
void CheckReadersAgree(const char* text, uint32_t length) {
  char replayError[256] = "";
  const bool replayed = ReplayLoad(text, length, replayError, sizeof replayError);
  uint32_t entries = 0, unplayed = 0;
  ReplayProgress(&entries, &unplayed);
  Recording recording;
  std::string reportError;
  const bool reported = ReadRecording(text, length, &recording, &reportError);
  const std::string replayPrefix = "recording line ";
  const bool replayRefusedALine =
      !replayed && std::strncmp(replayError, replayPrefix.c_str(), replayPrefix.size()) == 0;
  const bool reportRefusedALine = !reported && reportError.compare(0, 5, "line ") == 0;
  if (replayRefusedALine != reportRefusedALine) {
    Violated("readers", (std::string(replayError) + " | " + reportError).c_str());
  }
  if (replayRefusedALine) {
    // "recording line N: why" and "line N: why: the line".
    const std::string refusal = replayError + std::strlen("recording ");
    if (reportError.compare(0, refusal.size(), refusal) != 0 ||
        reportError.compare(refusal.size(), 2, ": ") != 0) {
      Violated("readers refuse alike", (refusal + " | " + reportError).c_str());
    }
    return;
  }
  // The replay holds every call line; the report counts them.
  const uint32_t replayCalls = replayed ? entries : 0;
  if (reported ? recording.calls != replayCalls : replayCalls != 0) {
    Violated("readers take the same calls", reportError.c_str());
  }
}

// Every line cut as both readers cut it and read by their one reader: a
// refused line has a reason, a call is sound.
void CheckRecordingLines(const char* text, uint32_t length) {
  size_t at = 0;
  const char* line = nullptr;
  uint32_t lineLength = 0;
  while (NextRecordingLine(text, length, &at, &line, &lineLength)) {
    if (line < text || line + lineLength > text + length) Violated("lines", "outside the text");
    RecordedCall call;
    RecordedNote note;
    char why[128] = "";
    switch (ReadRecordingLine(line, lineLength, &call, &note, why, sizeof why)) {
      case RecordedLineKind::Broken:
        if (why[0] == '\0') Violated("line", "broken without a reason");
        break;
      case RecordedLineKind::Note:
        if (note.pathBytes != 0 &&
            (note.path < line || note.path + note.pathBytes > line + lineLength)) {
          Violated("note", "a path outside its line");
        }
        break;
      case RecordedLineKind::Call:
        if (call.byteCount > kRecordedBytesMax) Violated("line", "more bytes than it holds");
        break;
    }
  }
}

}  // namespace

// The input: a text, then, after its first NUL byte if it has one, the
// script of how the program departs from the recording.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const uint32_t length = static_cast<uint32_t>(nul ? nul - data : size);
  const char* text = reinterpret_cast<const char*>(data);
  const uint8_t* script = nul ? nul + 1 : nullptr;
  const size_t scriptBytes = nul ? size - (nul - data) - 1 : 0;
  // The parsers see all of it, NUL bytes included; the replay the text.
  const char* whole = reinterpret_cast<const char*>(data);
  const uint32_t wholeLength = static_cast<uint32_t>(size);
  CheckScenario(whole, wholeLength, LineCount(whole, wholeLength));
  std::vector<RecordedCall> recorded;
  if (nul != nullptr) {
    CheckLines(whole, wholeLength, &recorded);
    recorded.clear();
  }
  CheckLines(text, length, &recorded);
  CheckRecordingLines(whole, wholeLength);
  CheckReadersAgree(whole, wholeLength);
  Replay(text, length, LineCount(text, length), recorded, script, scriptBytes);
  return 0;
}
