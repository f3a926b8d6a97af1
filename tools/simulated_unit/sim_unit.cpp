#include <windows.h>

#include "tools/simulated_unit/sim_unit.h"

#include <cstdio>
#include <cstring>

#include "tools/simulated_unit/sim_files.h"

namespace {

uint8_t gFlash[kFlashBytes];
constexpr int32_t kNoBlock = -1;
int32_t gBlock = kNoBlock;
uint32_t gNextPage = 0;
// Occurrences delivered so far, from 1, for `exit K` and the trace.
uint32_t gBeginCount = 0;
uint32_t gExitCount = 0;
uint32_t gResetCount = 0;

struct QueuedByte {
  uint8_t value;
  uint64_t readyUs;
};
// Far more than a well-behaved host ever leaves unread.
constexpr uint32_t kQueueCapacity = 4096;
QueuedByte gQueue[kQueueCapacity];
uint32_t gQueueHead = 0;
uint32_t gQueueCount = 0;

constexpr uint8_t kStatusAccepted = 0x01;
constexpr uint8_t kStatusRejected = 0x00;

bool StartsWith(const uint8_t* packet, uint32_t length, const uint8_t* prefix,
                uint32_t prefixLength) {
  return length >= prefixLength && std::memcmp(packet, prefix, prefixLength) == 0;
}

CommandId Classify(const uint8_t* packet, uint32_t length, uint32_t writeNumber) {
  static const uint8_t kBegin[] = {0x10, 0x05, 0xC8, 0x0F, 0x40};
  static const uint8_t kBlockHeader[] = {0x10, 0x05, 0x50, 0x01};
  static const uint8_t kPageHeader[] = {0x10, 0x15, 0x50, 0x41, 0x10};
  static const uint8_t kExit[] = {0x10, 0x05, 0x50, 0x02, 0x00};
  static const uint8_t kReset[] = {0x11, 0x01, 0xDC};
  CommandId id = {kCmdOther, kAnyNumber, kAnyNumber, writeNumber};
  if (length == sizeof kBegin && StartsWith(packet, length, kBegin, sizeof kBegin)) {
    id.kind = kCmdBegin;
    id.first = static_cast<int32_t>(++gBeginCount);
  } else if (length == 5 && StartsWith(packet, length, kBlockHeader, sizeof kBlockHeader)) {
    id.kind = kCmdBlock;
    id.first = packet[4];
  } else if (length == 21 && StartsWith(packet, length, kPageHeader, sizeof kPageHeader)) {
    id.kind = kCmdPage;
    id.first = gBlock;
    id.second = static_cast<int32_t>(gNextPage);
  } else if (length == sizeof kExit && StartsWith(packet, length, kExit, sizeof kExit)) {
    id.kind = kCmdExit;
    id.first = static_cast<int32_t>(++gExitCount);
  } else if (length == sizeof kReset && StartsWith(packet, length, kReset, sizeof kReset)) {
    id.kind = kCmdReset;
    id.first = static_cast<int32_t>(++gResetCount);
  }
  return id;
}

// The unit's own answer before the scenario has its say.
void DefaultReply(const CommandId& command, bool leadByteIs10, CommandOutcome* outcome) {
  outcome->replyBytes = 0;
  if (command.kind == kCmdReset) {
    outcome->reply[0] = 0x00;
    outcome->replyBytes = 1;
  } else if (leadByteIs10) {
    bool blockExists = command.kind != kCmdBlock || command.first < static_cast<int32_t>(kFlashBlocks);
    outcome->reply[0] = 0x00;
    outcome->reply[1] = blockExists ? kStatusAccepted : kStatusRejected;
    outcome->replyBytes = 2;
  }
}

// Applies the scenario's rules in file order; for the reply and for the
// delay, the last rule that names the command wins.
uint32_t ApplyRules(const CommandId& command, CommandOutcome* outcome) {
  uint32_t delayMs = SimReplyDelayMs;
  for (uint32_t i = 0; i < SimReplyRuleCount; ++i) {
    const ReplyRule& rule = SimReplyRules[i];
    if (!SelectorMatches(rule.selector, command)) continue;
    switch (rule.action) {
      case kActReject:
        if (command.kind == kCmdReset) {
          outcome->reply[0] = rule.bytes[0];
          outcome->replyBytes = 1;
        } else {
          outcome->reply[0] = 0x00;
          outcome->reply[1] = rule.bytes[0];
          outcome->replyBytes = 2;
        }
        break;
      case kActWithhold:
        outcome->replyBytes = 0;
        break;
      case kActShort:
        if (outcome->replyBytes > 1) outcome->replyBytes = 1;
        break;
      case kActReply:
        std::memcpy(outcome->reply, rule.bytes, rule.byteCount);
        outcome->replyBytes = rule.byteCount;
        break;
      case kActDelay:
        delayMs = rule.delayMs;
        break;
    }
  }
  return delayMs;
}

// A command whose reply carries a status other than accepted was not
// carried out; a short, late or missing reply does not undo it.
bool ReplyRejects(const CommandOutcome& outcome) {
  return outcome.command.kind != kCmdReset && outcome.replyBytes >= 2 &&
         outcome.reply[1] != kStatusAccepted;
}

const char* CarryOut(const CommandId& command, const uint8_t* packet) {
  switch (command.kind) {
    case kCmdBlock:
      gNextPage = 0;
      gBlock = command.first < static_cast<int32_t>(kFlashBlocks) ? command.first : kNoBlock;
      return gBlock == kNoBlock ? "no-such-block" : nullptr;
    case kCmdPage:
      if (gBlock == kNoBlock) return "no-block-selected";
      if (gNextPage >= kBlockBytes / kPageBytes) return "page-beyond-block";
      std::memcpy(gFlash + static_cast<uint32_t>(gBlock) * kBlockBytes + gNextPage * kPageBytes,
                  packet + 5, kPageBytes);
      ++gNextPage;
      return nullptr;
    case kCmdReset:
      gBlock = kNoBlock;
      gNextPage = 0;
      return nullptr;
    case kCmdOther:
      return packet[0] == 0x10 ? nullptr : "unknown-packet";
    default:
      return nullptr;
  }
}

void Enqueue(const uint8_t* bytes, uint32_t count, uint64_t readyUs) {
  for (uint32_t i = 0; i < count && gQueueCount < kQueueCapacity; ++i) {
    gQueue[(gQueueHead + gQueueCount) % kQueueCapacity] = QueuedByte{bytes[i], readyUs};
    ++gQueueCount;
  }
}

}  // namespace

void ResetUnitState() {
  std::memset(gFlash, 0xFF, sizeof gFlash);
  gBlock = kNoBlock;
  gNextPage = 0;
  gBeginCount = gExitCount = gResetCount = 0;
  gQueueHead = gQueueCount = 0;
}

CommandOutcome HandlePacket(const uint8_t* packet, uint32_t length, uint32_t writeNumber,
                            uint64_t timeUs) {
  CommandOutcome outcome = {};
  outcome.command = Classify(packet, length, writeNumber);
  DefaultReply(outcome.command, length > 0 && packet[0] == 0x10, &outcome);
  const uint32_t delayMs = ApplyRules(outcome.command, &outcome);
  if (ReplyRejects(outcome)) {
    const bool noSuchBlock = outcome.command.kind == kCmdBlock &&
                             outcome.command.first >= static_cast<int32_t>(kFlashBlocks);
    outcome.note = noSuchBlock ? "no-such-block" : "rejected";
  } else if (length > 0) {
    outcome.note = CarryOut(outcome.command, packet);
  }
  outcome.readyUs = timeUs + static_cast<uint64_t>(delayMs) * 1000u;
  Enqueue(outcome.reply, outcome.replyBytes, outcome.readyUs);
  return outcome;
}

uint32_t ReadableBytes(uint64_t timeUs) {
  uint32_t count = 0;
  while (count < gQueueCount && gQueue[(gQueueHead + count) % kQueueCapacity].readyUs <= timeUs) {
    ++count;
  }
  return count;
}

uint32_t TakeReadableBytes(uint64_t timeUs, uint8_t* buffer, uint32_t wanted) {
  uint32_t count = ReadableBytes(timeUs);
  if (count > wanted) count = wanted;
  for (uint32_t i = 0; i < count; ++i) {
    buffer[i] = gQueue[gQueueHead].value;
    gQueueHead = (gQueueHead + 1) % kQueueCapacity;
    --gQueueCount;
  }
  return count;
}

uint32_t FlushReplies() {
  uint32_t dropped = gQueueCount;
  gQueueHead = gQueueCount = 0;
  return dropped;
}

uint32_t QueuedBytes() { return gQueueCount; }

bool DumpFlash() {
  HANDLE file = OpenFileFromEnv("GW_SIM_FLASH", true);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, gFlash, sizeof gFlash, &written, nullptr);
  CloseHandle(file);
  return ok && written == sizeof gFlash;
}

const char* DescribeCommand(const CommandId& command, char* text, uint32_t textBytes) {
  switch (command.kind) {
    case kCmdBegin:
      std::snprintf(text, textBytes, "begin");
      break;
    case kCmdBlock:
      std::snprintf(text, textBytes, "block:%d", command.first);
      break;
    case kCmdPage:
      if (command.first == kAnyNumber) {
        std::snprintf(text, textBytes, "page:none:%d", command.second);
      } else {
        std::snprintf(text, textBytes, "page:%d:%d", command.first, command.second);
      }
      break;
    case kCmdExit:
      std::snprintf(text, textBytes, "exit:%d", command.first);
      break;
    case kCmdReset:
      std::snprintf(text, textBytes, "reset:%d", command.first);
      break;
    default:
      std::snprintf(text, textBytes, "other");
      break;
  }
  return text;
}
