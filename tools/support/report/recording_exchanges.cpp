#include "tools/support/report/recording_exchanges.h"

#include <cstdio>

#include "tools/support/report/recording_calls.h"
#include "tools/support/report/recording_lines.h"
#include "tools/support/report/recording_notes.h"

bool ReplyRefuses(const Exchange& e) {
  return e.id.command != PacketKind::ResetUnit && e.read && e.readStatus == 0 && e.got >= 2 &&
         e.reply[1] != kReplyAccepted;
}

bool ReplyAccepts(const Exchange& e) {
  return e.writeStatus == 0 && e.read && e.readStatus == 0 && e.got >= 2 &&
         e.reply[1] == kReplyAccepted;
}

bool Unanswered(const Exchange& e) { return !e.failed && !e.replied; }

std::string ExchangeName(const Exchange& e) {
  char text[64];
  switch (e.id.command) {
    case PacketKind::SetBlockIndex:
      std::snprintf(text, sizeof text, "SetBlockIndex %d", e.id.block);
      break;
    case PacketKind::WritePage:
      if (e.id.block == kNoNumber) {
        std::snprintf(text, sizeof text, "page %d (no block selected)", e.id.page);
      } else {
        std::snprintf(text, sizeof text, "page %d of block %d", e.id.page, e.id.block);
      }
      break;
    case PacketKind::Other:
      std::snprintf(text, sizeof text, "unknown packet");
      break;
    default:
      std::snprintf(text, sizeof text, "%s", PacketName(e.id.command));
      break;
  }
  return text;
}

std::string Named(const Exchange& e) {
  return "exchange " + std::to_string(e.id.writeNumber) + " (" + ExchangeName(e) + ")";
}

std::string NeverReturned(const Recording& r, const PendingCall& p) {
  const std::string what =
      std::string("the library call ") + OperationName(p.op) + " never returned";
  if (p.exchange == 0) return "before any exchange: " + what;
  const std::string named = Named(r.exchanges[p.exchange - 1]);
  // A write that never returned has no line: the exchange is the one before.
  return (p.op == LibraryOperation::WriteDevice ? "after " + named : named) + ": " + what;
}

bool ReadRecording(const char* text, size_t length, Recording* r, std::string* error) {
  *r = Recording();
  CallFolding folding;
  NoteReading notes;
  RecordedCall call;
  RecordedNote note;
  size_t at = 0;
  const char* line = nullptr;
  uint32_t lineLength = 0;
  while (NextRecordingLine(text, length, &at, &line, &lineLength)) {
    const uint32_t number = ++r->lines;
    char why[128];
    switch (ReadRecordingLine(line, lineLength, &call, &note, why, sizeof why)) {
      case RecordedLineKind::Broken:
        *error = RefusedLine(number, why, line, lineLength);
        return false;
      case RecordedLineKind::Note:
        ReadNote(note, number, &notes, r);
        break;
      case RecordedLineKind::Call:
        SettlePending(call, &notes, r);
        FoldCall(call, number, &folding, r);
        break;
    }
  }
  if (!r->hasStart && r->calls == 0) {
    *error = "not a recording: no start note and no library call in " +
             std::to_string(r->lines) + " lines";
    return false;
  }
  return true;
}
