#include "tools/rigs/unit_model/unit_model.h"

#include <cstring>

namespace {

Scenario gScenario;
ReplyHook gReplyHook = nullptr;
uint32_t gCalls[kLibraryOperationCount];
// Commands the unit has received so far, by kind, for ordinals.
int32_t gReceived[kUnitCommandCount];

uint8_t gFlash[kUnitFlashBytes];
uint32_t gPageWrites[kUnitPages];
int32_t gBlock = kAnyNumber;
uint32_t gNextPage = 0;

bool gOpen = false;
UsbHandle gHandle = nullptr;
uint32_t gOpenCount = 0;

struct QueuedByte {
  uint8_t value;
  uint64_t readyUs;
};
// Far more than a well-behaved host ever leaves unread.
constexpr uint32_t kQueueCapacity = 4096;
QueuedByte gQueue[kQueueCapacity];
uint32_t gQueueHead = 0;
uint32_t gQueueCount = 0;

// `fail OP after COMMAND` rules whose command came and whose call has not.
bool gArmed[kMaxRules];

bool HandleIsOpen(UsbHandle handle) { return gOpen && handle == gHandle; }

// What a call on an open unit answers before its own arguments are looked
// at: a failure the scenario asks for, then a handle that is not the open one.
DeviceStatus UnitCallStatus(const CallFault& fault, UsbHandle handle) {
  if (fault.fails && !fault.carriedOut) return kFailScenario;
  if (!HandleIsOpen(handle)) return kFailBadHandle;
  return kDeviceOk;
}

// A carried-out failure still reports failure once the work is done.
DeviceStatus Reported(const CallFault& fault, DeviceStatus status) {
  return status == kDeviceOk && fault.fails ? kFailScenario : status;
}

// The unit's own answer before the scenario has its say.
void DefaultReply(const CommandId& id, bool statusReply, PacketOutcome* outcome) {
  outcome->replyBytes = 0;
  if (id.command == UnitCommand::ResetUnit) {
    outcome->reply[0] = 0x00;
    outcome->replyBytes = 1;
  } else if (statusReply) {
    bool blockExists =
        id.command != UnitCommand::SetBlockIndex || id.block < static_cast<int32_t>(kUnitBlocks);
    outcome->reply[0] = 0x00;
    outcome->reply[1] = blockExists ? kStatusAccepted : kStatusRejected;
    outcome->replyBytes = 2;
  }
}

// Applies the scenario's rules in file order; for the reply and for the
// delay, the last rule that names the command wins.
uint32_t ApplyRules(const CommandId& id, PacketOutcome* outcome) {
  uint32_t delayMs = gScenario.replyDelayMs;
  for (uint32_t i = 0; i < gScenario.replyRuleCount; ++i) {
    const ReplyRule& rule = gScenario.replyRules[i];
    if (!SelectorMatches(rule.selector, id)) continue;
    switch (rule.action) {
      case ReplyAction::Reject:
        if (id.command == UnitCommand::ResetUnit) {
          outcome->reply[0] = rule.bytes[0];
          outcome->replyBytes = 1;
        } else {
          outcome->reply[0] = 0x00;
          outcome->reply[1] = rule.bytes[0];
          outcome->replyBytes = 2;
        }
        break;
      case ReplyAction::Withhold:
        outcome->replyBytes = 0;
        break;
      case ReplyAction::Short:
        if (outcome->replyBytes > 1) outcome->replyBytes = 1;
        break;
      case ReplyAction::Reply:
        std::memcpy(outcome->reply, rule.bytes, rule.byteCount);
        outcome->replyBytes = rule.byteCount;
        break;
      case ReplyAction::Delay:
        delayMs = rule.delayMs;
        break;
    }
  }
  return delayMs;
}

// A command whose reply carries a status other than accepted was not
// carried out; a short, late or missing reply does not undo it.
bool ReplyRejects(const PacketOutcome& outcome) {
  return outcome.id.command != UnitCommand::ResetUnit && outcome.replyBytes >= 2 &&
         outcome.reply[1] != kStatusAccepted;
}

const char* CarryOut(const CommandId& id, const uint8_t* packet) {
  switch (id.command) {
    case UnitCommand::SetBlockIndex:
      gNextPage = 0;
      gBlock = id.block < static_cast<int32_t>(kUnitBlocks) ? id.block : kAnyNumber;
      return gBlock == kAnyNumber ? "no-such-block" : nullptr;
    case UnitCommand::WritePage: {
      if (gBlock == kAnyNumber) return "no-block-selected";
      if (gNextPage >= kUnitPagesPerBlock) return "page-beyond-block";
      const uint32_t page = static_cast<uint32_t>(gBlock) * kUnitPagesPerBlock + gNextPage;
      std::memcpy(gFlash + page * kUnitPageBytes, packet + kPageDataOffset, kUnitPageBytes);
      ++gPageWrites[page];
      ++gNextPage;
      return nullptr;
    }
    case UnitCommand::ResetUnit:
      gBlock = kAnyNumber;
      gNextPage = 0;
      return nullptr;
    case UnitCommand::Other:
      return packet[0] == kStatusReplyLead ? nullptr : "unknown-packet";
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

// Takes one packet: names it, answers it, carries it out unless its reply
// rejects it, and queues the reply.
PacketOutcome TakePacket(const uint8_t* packet, uint32_t length, uint32_t writeNumber,
                         uint64_t nowUs) {
  PacketOutcome outcome = {};
  outcome.id = PeekCommand(packet, length, writeNumber);
  ++gReceived[static_cast<int>(outcome.id.command)];
  DefaultReply(outcome.id, packet[0] == kStatusReplyLead, &outcome);
  uint32_t delayMs = ApplyRules(outcome.id, &outcome);
  if (gReplyHook != nullptr) gReplyHook(packet, length, &outcome, &delayMs);
  if (ReplyRejects(outcome)) {
    const bool noSuchBlock = outcome.id.command == UnitCommand::SetBlockIndex &&
                             outcome.id.block >= static_cast<int32_t>(kUnitBlocks);
    outcome.note = noSuchBlock ? "no-such-block" : "rejected";
  } else {
    outcome.note = CarryOut(outcome.id, packet);
  }
  outcome.readyUs = nowUs + static_cast<uint64_t>(delayMs) * 1000u;
  Enqueue(outcome.reply, outcome.replyBytes, outcome.readyUs);
  // `fail OP after COMMAND`: the next call of OP fails.
  for (uint32_t i = 0; i < gScenario.failRuleCount; ++i) {
    const FailRule& rule = gScenario.failRules[i];
    if (rule.mode == FailMode::After && SelectorMatches(rule.selector, outcome.id)) gArmed[i] = true;
  }
  return outcome;
}

}  // namespace

void LoadUnit(const Scenario& scenario) {
  gScenario = scenario;
  std::memset(gCalls, 0, sizeof gCalls);
  std::memset(gReceived, 0, sizeof gReceived);
  std::memset(gFlash, kErasedByte, sizeof gFlash);
  std::memset(gPageWrites, 0, sizeof gPageWrites);
  std::memset(gArmed, 0, sizeof gArmed);
  gBlock = kAnyNumber;
  gNextPage = 0;
  gOpen = false;
  gHandle = nullptr;
  gOpenCount = 0;
  gQueueHead = gQueueCount = 0;
}

const Scenario& UnitScenario() { return gScenario; }

void SetReplyHook(ReplyHook hook) { gReplyHook = hook; }

uint32_t BeginUnitCall(LibraryOperation operation) { return ++gCalls[static_cast<int>(operation)]; }

CallFault ScenarioFault(LibraryOperation operation, uint32_t call) {
  CallFault fault = {false, false};
  for (uint32_t i = 0; i < gScenario.failRuleCount; ++i) {
    const FailRule& rule = gScenario.failRules[i];
    if (rule.operation != operation) continue;
    bool hit = false;
    switch (rule.mode) {
      case FailMode::Call:
        hit = call == rule.call;
        break;
      case FailMode::From:
        hit = call >= rule.call;
        break;
      case FailMode::After:
        hit = gArmed[i];
        gArmed[i] = false;
        break;
    }
    if (hit) {
      // A rule that changes nothing wins over one that carries the call out.
      fault.carriedOut = fault.fails ? fault.carriedOut && rule.carriedOut : rule.carriedOut;
      fault.fails = true;
    }
  }
  return fault;
}

CommandId PeekCommand(const uint8_t* packet, uint32_t length, uint32_t writeNumber) {
  CommandId id = {UnitCommand::Other, 0, kAnyNumber, kAnyNumber, writeNumber};
  id.command = RecognisePacket(packet, length);
  id.ordinal = gReceived[static_cast<int>(id.command)] + 1;
  if (id.command == UnitCommand::SetBlockIndex) id.block = packet[kBlockIndexOffset];
  if (id.command == UnitCommand::WritePage) {
    id.block = gBlock;
    id.page = static_cast<int32_t>(gNextPage);
  }
  return id;
}

DeviceStatus UnitCountDevices(uint32_t call, uint32_t* deviceCount) {
  const CallFault fault = ScenarioFault(LibraryOperation::CountDevices, call);
  if (fault.fails && !fault.carriedOut) return kFailScenario;
  if (deviceCount == nullptr) return kFailBadArgument;
  *deviceCount = gScenario.deviceCount;
  return Reported(fault, kDeviceOk);
}

DeviceStatus UnitGetDeviceString(uint32_t call, uint32_t deviceIndex, void* buffer,
                                 uint32_t selector, uint32_t* written) {
  if (written != nullptr) *written = 0;
  const CallFault fault = ScenarioFault(LibraryOperation::GetDeviceString, call);
  if (fault.fails && !fault.carriedOut) return kFailScenario;
  if (buffer == nullptr || deviceIndex >= gScenario.deviceCount) return kFailBadArgument;
  const uint8_t* text = nullptr;
  uint32_t textBytes = 0;
  if (selector == kSerialStringSelector) {
    const ScenarioDevice& device = gScenario.devices[deviceIndex];
    if (device.serialQueryFails) return kFailScenario;
    text = device.serial;
    textBytes = device.serialBytes;
  } else if (selector == kSecondStringSelector) {
    text = reinterpret_cast<const uint8_t*>(kUnitSecondString);
    textBytes = sizeof kUnitSecondString;
  } else {
    return kFailBadArgument;
  }
  std::memcpy(buffer, text, textBytes);
  if (written != nullptr) *written = textBytes;
  return Reported(fault, kDeviceOk);
}

DeviceStatus UnitOpenDevice(uint32_t call, uint32_t deviceIndex, UsbHandle* handle) {
  const CallFault fault = ScenarioFault(LibraryOperation::OpenDevice, call);
  if (fault.fails && !fault.carriedOut) return kFailScenario;
  if (handle == nullptr || deviceIndex >= gScenario.deviceCount) return kFailBadArgument;
  if (gOpen) return kFailAlreadyOpen;
  // Every attached device leads to the one simulated unit.
  gOpen = true;
  gHandle = reinterpret_cast<UsbHandle>(static_cast<uintptr_t>(0x00AB0000u + ++gOpenCount));
  *handle = gHandle;
  return Reported(fault, kDeviceOk);
}

DeviceStatus UnitCloseDevice(uint32_t call, UsbHandle handle) {
  const CallFault fault = ScenarioFault(LibraryOperation::CloseDevice, call);
  DeviceStatus status = UnitCallStatus(fault, handle);
  if (status == kDeviceOk) gOpen = false;
  return Reported(fault, status);
}

DeviceStatus UnitReadDevice(uint32_t call, UsbHandle handle, void* buffer, uint32_t bytesWanted,
                            uint32_t* bytesRead, uint64_t nowUs) {
  const CallFault fault = ScenarioFault(LibraryOperation::ReadDevice, call);
  DeviceStatus status = UnitCallStatus(fault, handle);
  if (status == kDeviceOk && (buffer == nullptr || bytesRead == nullptr)) {
    status = kFailBadArgument;
  }
  if (status != kDeviceOk) return status;
  uint32_t count = UnitReadableBytes(nowUs);
  if (count > bytesWanted) count = bytesWanted;
  for (uint32_t i = 0; i < count; ++i) {
    static_cast<uint8_t*>(buffer)[i] = gQueue[gQueueHead].value;
    gQueueHead = (gQueueHead + 1) % kQueueCapacity;
    --gQueueCount;
  }
  *bytesRead = count;
  return Reported(fault, kDeviceOk);
}

DeviceStatus UnitWriteDevice(uint32_t call, UsbHandle handle, const void* buffer,
                             uint32_t bytesToSend, uint32_t* bytesSent, uint64_t nowUs,
                             PacketOutcome* outcome) {
  if (outcome != nullptr) {
    *outcome = PacketOutcome{};
    outcome->id = {UnitCommand::Other, 0, kAnyNumber, kAnyNumber, call};
  }
  const CallFault fault = ScenarioFault(LibraryOperation::WriteDevice, call);
  DeviceStatus status = UnitCallStatus(fault, handle);
  if (status == kDeviceOk && (buffer == nullptr || bytesSent == nullptr || bytesToSend == 0)) {
    status = kFailBadArgument;
  }
  if (status != kDeviceOk) return status;
  *bytesSent = bytesToSend;
  const PacketOutcome taken =
      TakePacket(static_cast<const uint8_t*>(buffer), bytesToSend, call, nowUs);
  if (outcome != nullptr) *outcome = taken;
  return Reported(fault, kDeviceOk);
}

DeviceStatus UnitFlushDevice(uint32_t call, UsbHandle handle, uint8_t /*flushSend*/,
                             uint8_t flushReceive, uint32_t* dropped) {
  if (dropped != nullptr) *dropped = 0;
  const CallFault fault = ScenarioFault(LibraryOperation::FlushDevice, call);
  DeviceStatus status = UnitCallStatus(fault, handle);
  if (status != kDeviceOk) return status;
  if (flushReceive) {
    if (dropped != nullptr) *dropped = gQueueCount;
    gQueueHead = gQueueCount = 0;
  }
  return Reported(fault, kDeviceOk);
}

DeviceStatus UnitCheckRxQueue(uint32_t call, UsbHandle handle, uint32_t* bytesWaiting,
                              uint32_t* queueStatus, uint64_t nowUs) {
  const CallFault fault = ScenarioFault(LibraryOperation::CheckRxQueue, call);
  DeviceStatus status = UnitCallStatus(fault, handle);
  if (status == kDeviceOk && (bytesWaiting == nullptr || queueStatus == nullptr)) {
    status = kFailBadArgument;
  }
  if (status != kDeviceOk) return status;
  *bytesWaiting = UnitReadableBytes(nowUs);
  *queueStatus = 0;
  return Reported(fault, kDeviceOk);
}

const uint8_t* UnitFlash() { return gFlash; }
const uint32_t* UnitPageWrites() { return gPageWrites; }
uint32_t UnitQueuedBytes() { return gQueueCount; }
bool UnitIsOpen() { return gOpen; }

uint32_t UnitReadableBytes(uint64_t nowUs) {
  // Replies leave in the order they were queued, so a late reply holds back
  // the ones behind it.
  uint32_t count = 0;
  while (count < gQueueCount && gQueue[(gQueueHead + count) % kQueueCapacity].readyUs <= nowUs) {
    ++count;
  }
  return count;
}
