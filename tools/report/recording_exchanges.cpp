#include "tools/report/recording_exchanges.h"

#include <cstdio>
#include <cstring>

namespace {

// Notes carry paths, which may be long; anything far beyond is not a recording.

// Where the unit stands between packets: the selected block and the page
// the next WritePage lands on, as the unit counts them.
struct UnitPosition {
  int32_t block = kAnyNumber;
  uint32_t nextPage = 0;
  int32_t received[kUnitCommandCount] = {};
};

CommandId NamePacket(const UnitPosition& unit, const RecordedCall& write, uint32_t number) {
  CommandId id = {UnitCommand::Other, 0, kAnyNumber, kAnyNumber, number};
  id.command = RecognisePacket(write.bytes, write.byteCount);
  id.ordinal = unit.received[static_cast<int>(id.command)] + 1;
  if (id.command == UnitCommand::SetBlockIndex) id.block = write.bytes[kBlockIndexOffset];
  if (id.command == UnitCommand::WritePage) {
    id.block = unit.block;
    id.page = static_cast<int32_t>(unit.nextPage);
  }
  return id;
}

// What the packet did to the unit, once its reply is known: a packet that
// never arrived or was rejected changes nothing.
void Settle(const Exchange& e, UnitPosition* unit) {
  if (e.writeStatus != 0 || ReplyRefuses(e)) return;
  ++unit->received[static_cast<int>(e.id.command)];
  switch (e.id.command) {
    case UnitCommand::SetBlockIndex:
      unit->block = e.id.block;
      unit->nextPage = 0;
      break;
    case UnitCommand::WritePage:
      ++unit->nextPage;
      break;
    case UnitCommand::ResetUnit:
      unit->block = kAnyNumber;
      unit->nextPage = 0;
      break;
    default:
      break;
  }
}

bool IsText(const char* line, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 && c != '\t') return false;
    if (c == 0x7F) return false;
  }
  return true;
}

// The line as a reader may see it in an error: printable, cut short.
std::string Shown(const char* line, size_t length) {
  std::string shown;
  for (size_t i = 0; i < length && shown.size() < 80; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      shown += hex;
    }
  }
  if (length > 80) shown += "...";
  return shown;
}

std::string LineError(uint32_t number, const std::string& why, const char* line, size_t length) {
  return "line " + std::to_string(number) + ": " + why + ": " + Shown(line, length);
}

// A note: "<us> start ... exe=<path>", "<us> vendor loaded path=...",
// "<us> vendor-missing ...", "<us> end"; anything else is kept by no one.
void ReadNote(const char* line, size_t length, Recording* r) {
  size_t i = 0;
  uint64_t us = 0;
  while (i < length && line[i] >= '0' && line[i] <= '9' && i < 20) {
    us = us * 10 + static_cast<uint64_t>(line[i] - '0');
    ++i;
  }
  if (i == 0 || i >= length || line[i] != ' ') return;
  const std::string rest(line + i + 1, length - i - 1);
  if (rest.compare(0, 6, "start ") == 0 && !r->hasStart) {
    r->hasStart = true;
    r->startUs = us;
    r->startNote = rest;
    const size_t exe = rest.find(" exe=");
    if (exe != std::string::npos) r->exe = rest.substr(exe + 5);
  } else if (rest.compare(0, 6, "vendor") == 0 && r->vendorNote.empty()) {
    r->vendorNote = rest;
    r->vendorMissing = rest.compare(0, 14, "vendor-missing") == 0;
  } else if (rest == "end") {
    r->hasEnd = true;
    r->endUs = us;
  }
}

}  // namespace

bool ReplyRefuses(const Exchange& e) {
  return e.id.command != UnitCommand::ResetUnit && e.read && e.readStatus == 0 && e.got >= 2 &&
         e.reply[1] != kStatusAccepted;
}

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

bool ReadRecording(const char* text, size_t length, Recording* r, std::string* error) {
  *r = Recording();
  UnitPosition unit;
  bool anyCall = false;
  uint64_t quietSinceUs = 0;  // the end of the last call, or of its poll run
  RecordedCall call;
  size_t at = ByteOrderMarkBytes(text, length);
  while (at < length) {
    const char* line = text + at;
    const void* newline = std::memchr(line, '\n', length - at);
    size_t lineLength = newline ? static_cast<size_t>(static_cast<const char*>(newline) - line)
                                : length - at;
    at += lineLength + (newline ? 1 : 0);
    const uint32_t number = ++r->lines;
    if (lineLength >= kRecordedNoteMax) {
      *error = LineError(number, "longer than any recording line", line, lineLength);
      return false;
    }
    if (lineLength > 0 && line[lineLength - 1] == '\r') --lineLength;
    if (lineLength == 0) continue;
    if (!IsText(line, lineLength)) {
      *error = LineError(number, "not text", line, lineLength);
      return false;
    }
    bool isNote = false;
    char why[128];
    if (!ReadRecordedCall(line, static_cast<uint32_t>(lineLength), &call, &isNote, why,
                          sizeof why)) {
      if (!isNote) {
        *error = LineError(number, std::string("a call that cannot be read (") + why + ")", line,
                           lineLength);
        return false;
      }
      ReadNote(line, lineLength, r);
      continue;
    }
    ++r->calls;
    if (!anyCall) r->firstCallUs = call.timeUs;
    if (anyCall && call.timeUs > quietSinceUs + kSilenceKeptUs) {
      const uint32_t written = static_cast<uint32_t>(r->exchanges.size());
      const bool write = call.op == LibraryOperation::WriteDevice;
      r->silences.push_back({quietSinceUs, call.timeUs, written, write ? written + 1 : 0, call.op});
    }
    anyCall = true;
    const uint64_t callEndUs = call.polls != 0 && call.lastUs > call.timeUs ? call.lastUs
                                                                             : call.timeUs;
    if (callEndUs > quietSinceUs) quietSinceUs = callEndUs;
    if (callEndUs > r->lastCallUs) r->lastCallUs = callEndUs;

    if (call.status == 0) r->lastGoodLine = number;
    Exchange* current = r->exchanges.empty() ? nullptr : &r->exchanges.back();
    const uint32_t exchangeNumber = static_cast<uint32_t>(r->exchanges.size());
    if (call.status != 0 && call.op != LibraryOperation::WriteDevice) {
      r->failures.push_back({number, call.op, call.status, exchangeNumber});
    }
    switch (call.op) {
      case LibraryOperation::CountDevices:
        if (!r->counted) {
          r->counted = true;
          r->countStatus = call.status;
          r->deviceCount = call.count;
        }
        break;
      case LibraryOperation::GetDeviceString:
        r->strings.push_back({number, call.index, call.selector, call.status,
                              std::string(reinterpret_cast<const char*>(call.bytes),
                                          call.byteCount)});
        break;
      case LibraryOperation::OpenDevice:
        if (call.status == 0) r->opened = true;
        break;
      case LibraryOperation::CloseDevice:
        r->closeCalled = true;
        r->closeStatus = call.status;
        break;
      case LibraryOperation::WriteDevice: {
        if (current != nullptr) Settle(*current, &unit);
        Exchange e = {};
        e.line = number;
        e.id = NamePacket(unit, call, exchangeNumber + 1);
        e.writeUs = call.timeUs;
        e.writeStatus = call.status;
        e.failed = call.status != 0;
        e.endUs = call.timeUs;
        r->exchanges.push_back(e);
        if (call.status != 0) {
          r->failures.push_back({number, call.op, call.status, exchangeNumber + 1});
        }
        break;
      }
      case LibraryOperation::CheckRxQueue:
        if (call.polls != 0) {
          r->pollRuns.push_back({number, exchangeNumber, call.timeUs, call.lastUs, call.polls});
        }
        if (current == nullptr) break;
        current->endUs = callEndUs > current->endUs ? callEndUs : current->endUs;
        if (call.status != 0) {
          current->failed = true;
        } else if (call.count > 0) {
          if (!current->replied) {
            current->replied = true;
            current->replyUs = call.timeUs;
          }
        } else {
          current->emptyPolls += call.polls != 0 ? call.polls : 1;
          current->lastPollUs = callEndUs;
        }
        break;
      case LibraryOperation::ReadDevice:
        if (current == nullptr) break;
        current->endUs = call.timeUs > current->endUs ? call.timeUs : current->endUs;
        if (current->read) break;
        current->read = true;
        current->readStatus = call.status;
        current->want = call.length;
        current->got = call.count;
        for (uint32_t i = 0; i < 2 && i < call.byteCount; ++i) current->reply[i] = call.bytes[i];
        if (call.status != 0) {
          current->failed = true;
        } else if (call.count > 0 && !current->replied) {
          current->replied = true;
          current->replyUs = call.timeUs;
        }
        break;
      case LibraryOperation::FlushDevice:
        break;
    }
  }
  if (!r->hasStart && r->calls == 0) {
    char why[96];
    std::snprintf(why, sizeof why, "not a recording: no start note and no library call in %u lines",
                  r->lines);
    *error = why;
    return false;
  }
  return true;
}
