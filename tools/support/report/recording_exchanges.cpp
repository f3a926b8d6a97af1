#include "tools/support/report/recording_exchanges.h"

#include <cstdio>

#include "tools/support/report/recording_calls.h"
#include "tools/support/report/recording_lines.h"
#include "tools/support/report/recording_notes.h"

bool ReplyRefuses(const Exchange& e) {
  return e.id.command != UnitCommand::ResetUnit && e.read && e.readStatus == 0 && e.got >= 2 &&
         e.reply[1] != kStatusAccepted;
}

bool ReplyAccepts(const Exchange& e) {
  return e.writeStatus == 0 && e.read && e.readStatus == 0 && e.got >= 2 &&
         e.reply[1] == kStatusAccepted;
}

bool Unanswered(const Exchange& e) { return !e.failed && !e.replied; }

std::string ExchangeName(const Exchange& e) {
  char text[64];
  switch (e.id.command) {
    case UnitCommand::SetBlockIndex:
      std::snprintf(text, sizeof text, "SetBlockIndex %d", e.id.block);
      break;
    case UnitCommand::WritePage:
      if (e.id.block == kAnyNumber) {
        std::snprintf(text, sizeof text, "page %d (no block selected)", e.id.page);
      } else {
        std::snprintf(text, sizeof text, "page %d of block %d", e.id.page, e.id.block);
      }
      break;
    case UnitCommand::Other:
      std::snprintf(text, sizeof text, "unknown packet");
      break;
    default:
      std::snprintf(text, sizeof text, "%s", CommandName(e.id.command));
      break;
  }
  return text;
}

std::string Named(const Exchange& e) {
  return "exchange " + std::to_string(e.id.writeNumber) + " (" + ExchangeName(e) + ")";
}

bool ReadRecording(const char* text, size_t length, Recording* r, std::string* error) {
  *r = Recording();
  CallFolding folding;
  RecordedCall call;
  size_t at = ByteOrderMarkBytes(text, length);
  while (at < length) {
    const TextLine line = NextLine(text, length, &at);
    const uint32_t number = ++r->lines;
    switch (ReadLine(line, number, &call, error)) {
      case LineKind::Broken:
        return false;
      case LineKind::Blank:
        break;
      case LineKind::Note:
        ReadNote(line.start, line.length, r);
        break;
      case LineKind::Call:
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
