#include "tools/support/report/recording_calls.h"

#include <string>

namespace {

PacketId NamePacket(const UnitPosition& unit, const RecordedCall& write, uint32_t number) {
  PacketId id = {PacketKind::Other, 0, kNoNumber, kNoNumber, number};
  id.command = PacketKindOf(write.bytes, write.byteCount);
  id.ordinal = unit.received[static_cast<int>(id.command)] + 1;
  if (id.command == PacketKind::SetBlockIndex) id.block = write.bytes[kBlockIndexByte];
  if (id.command == PacketKind::WritePage) {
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
    case PacketKind::SetBlockIndex:
      unit->block = e.id.block;
      unit->nextPage = 0;
      break;
    case PacketKind::WritePage:
      ++unit->nextPage;
      break;
    case PacketKind::ResetUnit:
      unit->block = kNoNumber;
      unit->nextPage = 0;
      break;
    default:
      break;
  }
}

// Its last moment: a poll run's last poll, or the call itself.
uint64_t CallEndUs(const RecordedCall& call) {
  return call.polls != 0 && call.lastUs > call.timeUs ? call.lastUs : call.timeUs;
}

// The recording's first and last call, and the silence before this one
// when it is long enough to keep.
void KeepSilence(const RecordedCall& call, CallFolding* f, Recording* r) {
  if (!f->anyCall) r->firstCallUs = call.timeUs;
  if (f->anyCall && call.timeUs > f->quietSinceUs + kSilenceKeptUs) {
    const uint32_t written = static_cast<uint32_t>(r->exchanges.size());
    const bool write = call.op == LibraryOperation::WriteDevice;
    r->silences.push_back(
        {f->quietSinceUs, call.timeUs, written, write ? written + 1 : 0, call.op});
  }
  f->anyCall = true;
  const uint64_t endUs = CallEndUs(call);
  if (endUs > f->quietSinceUs) f->quietSinceUs = endUs;
  if (endUs > r->lastCallUs) r->lastCallUs = endUs;
}

// A write's failure is kept with the exchange it opens.
void KeepStatus(const RecordedCall& call, uint32_t line, Recording* r) {
  if (call.status == 0) r->lastGoodLine = line;
  if (call.status != 0 && call.op != LibraryOperation::WriteDevice) {
    r->failures.push_back(
        {line, call.op, call.status, static_cast<uint32_t>(r->exchanges.size())});
  }
}

void FoldWrite(const RecordedCall& call, uint32_t line, UnitPosition* unit, Recording* r) {
  if (!r->exchanges.empty()) Settle(r->exchanges.back(), unit);
  const uint32_t number = static_cast<uint32_t>(r->exchanges.size()) + 1;
  Exchange e = {};
  e.line = line;
  e.id = NamePacket(*unit, call, number);
  e.writeUs = call.timeUs;
  e.writeStatus = call.status;
  e.failed = call.status != 0;
  e.endUs = call.timeUs;
  r->exchanges.push_back(e);
  r->conversation.push_back(
      {std::string(reinterpret_cast<const char*>(call.bytes), call.byteCount), std::string()});
  if (call.status != 0) r->failures.push_back({line, call.op, call.status, number});
}

void FoldPoll(const RecordedCall& call, uint32_t line, Recording* r) {
  if (call.polls != 0) {
    r->pollRuns.push_back({line, static_cast<uint32_t>(r->exchanges.size()), call.timeUs,
                           call.lastUs, call.polls});
  }
  if (r->exchanges.empty()) return;
  Exchange& current = r->exchanges.back();
  const uint64_t endUs = CallEndUs(call);
  current.endUs = endUs > current.endUs ? endUs : current.endUs;
  if (call.status != 0) {
    current.failed = true;
  } else if (call.count > 0) {
    if (!current.replied) {
      current.replied = true;
      current.replyUs = call.timeUs;
    }
  } else {
    current.emptyPolls += call.polls != 0 ? call.polls : 1;
    current.lastPollUs = endUs;
  }
}

// Only the exchange's first read is its reply.
void FoldRead(const RecordedCall& call, Recording* r) {
  if (r->exchanges.empty()) return;
  Exchange& current = r->exchanges.back();
  current.endUs = call.timeUs > current.endUs ? call.timeUs : current.endUs;
  if (current.read) return;
  current.read = true;
  current.readStatus = call.status;
  current.want = call.length;
  current.got = call.count;
  for (uint32_t i = 0; i < 2 && i < call.byteCount; ++i) current.reply[i] = call.bytes[i];
  r->conversation.back().reply.assign(reinterpret_cast<const char*>(call.bytes), call.byteCount);
  if (call.status != 0) {
    current.failed = true;
  } else if (call.count > 0 && !current.replied) {
    current.replied = true;
    current.replyUs = call.timeUs;
  }
}

// The calls before and after an update: counting, asking and opening, closing.
void FoldDeviceCall(const RecordedCall& call, uint32_t line, Recording* r) {
  switch (call.op) {
    case LibraryOperation::CountDevices:
      if (!r->counted) {
        r->counted = true;
        r->countStatus = call.status;
        r->deviceCount = call.count;
      }
      break;
    case LibraryOperation::GetDeviceString:
      r->strings.push_back({line, call.index, call.selector, call.status,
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
    default:
      break;
  }
}

}  // namespace

void FoldCall(const RecordedCall& call, uint32_t line, CallFolding* f, Recording* r) {
  ++r->calls;
  KeepSilence(call, f, r);
  KeepStatus(call, line, r);
  switch (call.op) {
    case LibraryOperation::WriteDevice:
      FoldWrite(call, line, &f->unit, r);
      break;
    case LibraryOperation::CheckRxQueue:
      FoldPoll(call, line, r);
      break;
    case LibraryOperation::ReadDevice:
      FoldRead(call, r);
      break;
    default:
      FoldDeviceCall(call, line, r);
      break;
  }
}
