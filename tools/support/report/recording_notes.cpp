#include "tools/support/report/recording_notes.h"

#include <string>
#include <utility>

void ReadNote(const RecordedNote& note, uint32_t line, NoteReading* reading, Recording* r) {
  switch (note.kind) {
    case NoteKind::Start:
      if (r->hasStart) break;
      r->hasStart = true;
      r->startUs = note.timeUs;
      r->exe.assign(note.path, note.pathBytes);
      break;
    case NoteKind::File:
      if (r->recordingPath.empty()) r->recordingPath.assign(note.path, note.pathBytes);
      break;
    case NoteKind::Vendor:
      if (r->vendorPath.empty()) r->vendorPath.assign(note.path, note.pathBytes);
      break;
    case NoteKind::SlowWrite:
      r->slowWrites.push_back({line, note.timeUs, note.number});
      break;
    case NoteKind::Pending:
      reading->open.emplace(std::make_pair(static_cast<int>(note.op), note.timeUs),
                            static_cast<uint32_t>(r->pendingCalls.size()));
      r->pendingCalls.push_back({line, note.timeUs, note.op,
                                 static_cast<uint32_t>(r->exchanges.size()), false});
      break;
    case NoteKind::End:
      r->hasEnd = true;
      r->endUs = note.timeUs;
      break;
    case NoteKind::Lost:
      r->lostCalls += note.number;
      break;
    case NoteKind::FileRefused:
    case NoteKind::TestStall:
    case NoteKind::Other:
      break;
  }
}

void SettlePending(const RecordedCall& call, NoteReading* reading, Recording* r) {
  if (reading->open.empty()) return;
  const uint64_t lastUs = call.polls != 0 && call.lastUs > call.timeUs ? call.lastUs : call.timeUs;
  // The earliest open call of this operation in the line's time; one line
  // returns one call.
  const int op = static_cast<int>(call.op);
  const auto at = reading->open.lower_bound(std::make_pair(op, call.timeUs));
  if (at == reading->open.end() || at->first.first != op || at->first.second > lastUs) return;
  r->pendingCalls[at->second].returned = true;
  reading->open.erase(at);
}
