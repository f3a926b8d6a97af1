// Checks the simulated unit through the library's own import, by ordinal.
// Run without arguments it runs every case: for each, it writes the case's
// scenario, starts itself as a child with the simulator's variables set, and
// then checks the child's exit code, the trace and the flash dump. The child
// holds the conversation and checks what the calls return.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/device_library.h"
#include "tools/common/env_files/env_files.h"
#include "tools/rigs/unit_model/unit_commands.h"

namespace {

constexpr uint32_t kFlashBytes = 248 * 512;
constexpr DWORD kChildLimitMs = 30000;

int gFailures = 0;

#define CHECK_EQ(expected, actual)                                                        \
  do {                                                                                    \
    const unsigned long long e_ = (expected), a_ = (actual);                              \
    if (e_ != a_) {                                                                       \
      std::printf("  line %d: %s: expected %llu, saw %llu\n", __LINE__, #actual, e_, a_); \
      ++gFailures;                                                                        \
    }                                                                                     \
  } while (0)

#define CHECK(condition)                                          \
  do {                                                            \
    if (!(condition)) {                                           \
      std::printf("  line %d: not true: %s\n", __LINE__, #condition); \
      ++gFailures;                                                \
    }                                                             \
  } while (0)

// ---- the child's side: one conversation per case ----

// The packets as the unit model states them.
std::vector<uint8_t> UnitPacket(UnitCommand command) {
  const PacketShape shape = ShapeOf(command);
  std::vector<uint8_t> packet(shape.head, shape.head + shape.headBytes);
  packet.resize(shape.length, 0);
  return packet;
}
uint32_t Length(const std::vector<uint8_t>& packet) { return static_cast<uint32_t>(packet.size()); }
// The packet as a trace line's data field shows it.
std::string DataField(const std::vector<uint8_t>& packet) {
  std::string field = " data=";
  char hex[3];
  for (uint8_t byte : packet) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    field += hex;
  }
  return field;
}

const std::vector<uint8_t> kBegin = UnitPacket(UnitCommand::BeginUpdate);
const std::vector<uint8_t> kExit = UnitPacket(UnitCommand::ExitIspMode);
const std::vector<uint8_t> kReset = UnitPacket(UnitCommand::ResetUnit);

UsbHandle gHandle = nullptr;

uint64_t NowMs() { return NowUs() / 1000; }

void OpenFirst() {
  uint32_t count = 0;
  CHECK_EQ(kDeviceOk, CountDevices(&count));
  CHECK(count >= 1);
  CHECK_EQ(kDeviceOk, OpenDevice(0, &gHandle));
  CHECK_EQ(kDeviceOk, FlushDevice(gHandle, 1, 1));
}

std::vector<uint8_t> BuildBlock(uint8_t block) {
  std::vector<uint8_t> packet = UnitPacket(UnitCommand::SetBlockIndex);
  packet[kBlockIndexOffset] = block;
  return packet;
}

// The data of page p of block b that the cases write and the parent expects.
void PageData(uint32_t block, uint32_t page, uint8_t* data) {
  for (uint32_t i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(block * 7 + page * 16 + i);
}

std::vector<uint8_t> BuildPage(uint32_t block, uint32_t page) {
  std::vector<uint8_t> packet = UnitPacket(UnitCommand::WritePage);
  PageData(block, page, packet.data() + kPageDataOffset);
  return packet;
}

// Writes a packet, polls up to `waitMs` for a byte, then reads `want` bytes.
// Returns the count read; -1 when nothing came.
int Exchange(const uint8_t* packet, uint32_t length, uint8_t* reply, uint32_t want,
             DWORD waitMs = 2000) {
  uint32_t sent = 0;
  if (WriteDevice(gHandle, packet, length, &sent, nullptr) != kDeviceOk) return -2;
  CHECK_EQ(length, sent);
  uint32_t waiting = 0, queueStatus = 0;
  const uint64_t start = NowMs();
  while (NowMs() - start < waitMs) {
    if (CheckRxQueue(gHandle, &waiting, &queueStatus) == kDeviceOk && waiting > 0) break;
  }
  if (waiting == 0) return -1;
  uint32_t got = 0;
  CHECK_EQ(kDeviceOk, ReadDevice(gHandle, reply, want, &got, nullptr));
  return static_cast<int>(got);
}

// A full block 0, the first page of block 247, exit and reset, all accepted.
void ChildDefault() {
  uint32_t count = 0;
  CHECK_EQ(kDeviceOk, CountDevices(&count));
  CHECK_EQ(1u, count);
  uint8_t serial[kDeviceStringBytes];
  std::memset(serial, 0xCC, sizeof serial);
  CHECK_EQ(kDeviceOk, GetDeviceString(0, serial, kSerialStringSelector));
  CHECK(std::memcmp(serial, "2023", 5) == 0);
  CHECK_EQ(0xCCu, serial[5]);  // nothing written past the NUL
  uint8_t second[kDeviceStringBytes] = {};
  CHECK_EQ(kDeviceOk, GetDeviceString(0, second, kSecondStringSelector));
  CHECK(second[0] != 0 && std::memchr(second, 0, sizeof second) != nullptr);
  CHECK(GetDeviceString(1, serial, kSerialStringSelector) != kDeviceOk);

  CHECK_EQ(kDeviceOk, OpenDevice(0, &gHandle));
  CHECK(gHandle != nullptr && gHandle != reinterpret_cast<UsbHandle>(static_cast<intptr_t>(-1)));
  UsbHandle again = nullptr;
  CHECK(OpenDevice(0, &again) != kDeviceOk);  // one unit, already open
  CHECK_EQ(kDeviceOk, FlushDevice(gHandle, 1, 1));

  uint8_t reply[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  CHECK_EQ(2, Exchange(kBegin.data(), Length(kBegin), reply, 2));
  CHECK_EQ(0x00u, reply[0]);
  CHECK_EQ(0x01u, reply[1]);
  std::vector<uint8_t> block;
  std::vector<uint8_t> page;
  block = BuildBlock(0);
  CHECK_EQ(2, Exchange(block.data(), Length(block), reply, 2));
  CHECK_EQ(0x01u, reply[1]);
  for (uint32_t p = 0; p < 32; ++p) {
    page = BuildPage(0, p);
    reply[1] = 0xEE;
    CHECK_EQ(2, Exchange(page.data(), Length(page), reply, 2));
    CHECK_EQ(0x01u, reply[1]);
  }
  block = BuildBlock(247);
  CHECK_EQ(2, Exchange(block.data(), Length(block), reply, 2));
  page = BuildPage(247, 0);
  CHECK_EQ(2, Exchange(page.data(), Length(page), reply, 2));
  block = BuildBlock(248);  // no such block
  CHECK_EQ(2, Exchange(block.data(), Length(block), reply, 2));
  CHECK_EQ(0x00u, reply[1]);
  CHECK_EQ(2, Exchange(kExit.data(), Length(kExit), reply, 2));
  CHECK_EQ(0x01u, reply[1]);
  reply[0] = 0xEE;
  reply[1] = 0xEE;
  CHECK_EQ(1, Exchange(kReset.data(), Length(kReset), reply, 1));
  CHECK_EQ(0x00u, reply[0]);
  CHECK_EQ(0xEEu, reply[1]);
  // An unknown packet gets no answer.
  const uint8_t unknown[] = {0x22, 0x01};
  CHECK_EQ(-1, Exchange(unknown, 2, reply, 2, 50));
  CHECK_EQ(kDeviceOk, CloseDevice(gHandle));
  CHECK(CloseDevice(gHandle) != kDeviceOk);  // closed already
  uint32_t waiting = 0, queueStatus = 0;
  CHECK(CheckRxQueue(gHandle, &waiting, &queueStatus) != kDeviceOk);
}

void ChildDevices() {
  uint32_t count = 0;
  CHECK_EQ(kDeviceOk, CountDevices(&count));
  CHECK_EQ(5u, count);
  uint8_t serial[kDeviceStringBytes];
  std::memset(serial, 0xCC, sizeof serial);
  CHECK_EQ(kDeviceOk, GetDeviceString(0, serial, kSerialStringSelector));
  CHECK(std::memcmp(serial, "2023 \0", 6) == 0);
  CHECK_EQ(0xCCu, serial[6]);
  // A serial that fills the whole buffer without a NUL.
  std::memset(serial, 0, sizeof serial);
  CHECK_EQ(kDeviceOk, GetDeviceString(1, serial, kSerialStringSelector));
  CHECK(std::memcmp(serial, "2023", 4) == 0);
  CHECK(std::memchr(serial, 0, sizeof serial) == nullptr);
  CHECK_EQ(0x41u, serial[255]);
  CHECK(GetDeviceString(2, serial, kSerialStringSelector) != kDeviceOk);
  // The failing serial query leaves the second string alone.
  CHECK_EQ(kDeviceOk, GetDeviceString(2, serial, kSecondStringSelector));
  std::memset(serial, 0xCC, sizeof serial);
  CHECK_EQ(kDeviceOk, GetDeviceString(3, serial, kSerialStringSelector));
  CHECK_EQ(0x00u, serial[0]);
  CHECK_EQ(0xCCu, serial[1]);
  std::memset(serial, 0xCC, sizeof serial);
  CHECK_EQ(kDeviceOk, GetDeviceString(4, serial, kSerialStringSelector));
  CHECK_EQ(0x00u, serial[4]);
  CHECK_EQ(0x00u, serial[255]);
  CHECK(OpenDevice(5, &gHandle) != kDeviceOk);
}

void ChildNoDevices() {
  uint32_t count = 7;
  CHECK_EQ(kDeviceOk, CountDevices(&count));
  CHECK_EQ(0u, count);
  uint8_t serial[kDeviceStringBytes];
  CHECK(GetDeviceString(0, serial, kSerialStringSelector) != kDeviceOk);
  CHECK(OpenDevice(0, &gHandle) != kDeviceOk);
}

void ChildFailures() {
  uint32_t count = 0;
  CHECK(CountDevices(&count) != kDeviceOk);  // call 1 fails
  CHECK_EQ(kDeviceOk, CountDevices(&count));
  UsbHandle handle = reinterpret_cast<UsbHandle>(0x1234);
  CHECK(OpenDevice(0, &handle) != kDeviceOk);  // call 1 fails, handle untouched
  CHECK(handle == reinterpret_cast<UsbHandle>(0x1234));
  CHECK_EQ(kDeviceOk, OpenDevice(0, &gHandle));
  CHECK_EQ(kDeviceOk, FlushDevice(gHandle, 1, 1));

  uint32_t sent = 0, waiting = 99, queueStatus = 0, got = 0;
  CHECK_EQ(kDeviceOk, WriteDevice(gHandle, kBegin.data(), Length(kBegin), &sent, nullptr));
  CHECK_EQ(kDeviceOk, CheckRxQueue(gHandle, &waiting, &queueStatus));
  CHECK_EQ(2u, waiting);
  waiting = 99;
  CHECK(CheckRxQueue(gHandle, &waiting, &queueStatus) != kDeviceOk);  // call 2 fails
  CHECK_EQ(99u, waiting);
  CHECK_EQ(kDeviceOk, CheckRxQueue(gHandle, &waiting, &queueStatus));
  CHECK_EQ(2u, waiting);
  uint8_t reply[2] = {};
  CHECK(ReadDevice(gHandle, reply, 2, &got, nullptr) != kDeviceOk);  // read 1 fails
  CHECK_EQ(kDeviceOk, ReadDevice(gHandle, reply, 2, &got, nullptr));   // nothing lost
  CHECK_EQ(2u, got);
  CHECK_EQ(0x01u, reply[1]);
  // Write 2 goes through; from write 3 on the unit is gone.
  CHECK_EQ(kDeviceOk, WriteDevice(gHandle, kExit.data(), Length(kExit), &sent, nullptr));
  CHECK(WriteDevice(gHandle, kExit.data(), Length(kExit), &sent, nullptr) != kDeviceOk);
  CHECK(WriteDevice(gHandle, kExit.data(), Length(kExit), &sent, nullptr) != kDeviceOk);
  CHECK(FlushDevice(gHandle, 1, 1) != kDeviceOk);  // flush 2 fails
  CHECK(CloseDevice(gHandle) != kDeviceOk);        // close 1 fails
}

// The scenario rejects, withholds, shortens and replaces chosen replies.
void ChildReplies() {
  OpenFirst();
  uint8_t reply[4];
  auto exchange = [&](const uint8_t* packet, uint32_t length, uint32_t want) {
    std::memset(reply, 0xEE, sizeof reply);
    return Exchange(packet, length, reply, want, 100);
  };
  CHECK_EQ(2, exchange(kBegin.data(), Length(kBegin), 2));
  CHECK_EQ(0x00u, reply[1]);
  std::vector<uint8_t> block;
  std::vector<uint8_t> page;
  block = BuildBlock(0);
  CHECK_EQ(2, exchange(block.data(), Length(block), 2));
  CHECK_EQ(0x01u, reply[1]);
  page = BuildPage(0, 0);
  CHECK_EQ(2, exchange(page.data(), Length(page), 2));
  CHECK_EQ(0x01u, reply[1]);
  // Page 1 is rejected with status 05 and not written, so the unit still
  // waits for page 1: sent again, it is rejected again.
  page = BuildPage(0, 1);
  CHECK_EQ(2, exchange(page.data(), Length(page), 2));
  CHECK_EQ(0x05u, reply[1]);
  CHECK_EQ(2, exchange(page.data(), Length(page), 2));
  CHECK_EQ(0x05u, reply[1]);
  block = BuildBlock(1);
  CHECK_EQ(-1, exchange(block.data(), Length(block), 2));  // withheld
  CHECK_EQ(2, exchange(kExit.data(), Length(kExit), 2));
  CHECK_EQ(0x02u, reply[1]);
  CHECK_EQ(1, exchange(kExit.data(), Length(kExit), 2));  // short
  CHECK_EQ(0x00u, reply[0]);
  CHECK_EQ(0xEEu, reply[1]);
  CHECK_EQ(2, exchange(kExit.data(), Length(kExit), 2));  // no rule names exit 3
  CHECK_EQ(0x01u, reply[1]);
  // More bytes than asked: the rest waits for the next read.
  CHECK_EQ(1, exchange(kReset.data(), Length(kReset), 1));
  CHECK_EQ(0x7Fu, reply[0]);
  uint32_t waiting = 0, queueStatus = 0, got = 0;
  CHECK_EQ(kDeviceOk, CheckRxQueue(gHandle, &waiting, &queueStatus));
  CHECK_EQ(2u, waiting);
  CHECK_EQ(kDeviceOk, ReadDevice(gHandle, reply, 4, &got, nullptr));
  CHECK_EQ(2u, got);
  CHECK_EQ(0x7Eu, reply[0]);
  CHECK_EQ(0x7Du, reply[1]);
  CHECK_EQ(kDeviceOk, CloseDevice(gHandle));
}

// Replies become readable only after their delay; flush drops them.
void ChildDelays() {
  OpenFirst();
  uint32_t sent = 0, waiting = 0, queueStatus = 0, got = 0;
  uint8_t reply[4] = {};
  // begin has its own delay of 0 over the default of 30 ms.
  CHECK_EQ(kDeviceOk, WriteDevice(gHandle, kBegin.data(), Length(kBegin), &sent, nullptr));
  CHECK_EQ(kDeviceOk, CheckRxQueue(gHandle, &waiting, &queueStatus));
  CHECK_EQ(2u, waiting);
  CHECK_EQ(kDeviceOk, ReadDevice(gHandle, reply, 1, &got, nullptr));
  CHECK_EQ(1u, got);
  CHECK_EQ(kDeviceOk, ReadDevice(gHandle, reply, 5, &got, nullptr));
  CHECK_EQ(1u, got);
  CHECK_EQ(0x01u, reply[0]);

  std::vector<uint8_t> block;
  block = BuildBlock(0);
  const uint64_t start = NowMs();
  CHECK_EQ(kDeviceOk, WriteDevice(gHandle, block.data(), Length(block), &sent, nullptr));
  CHECK_EQ(kDeviceOk, ReadDevice(gHandle, reply, 2, &got, nullptr));
  CHECK_EQ(0u, got);  // not readable yet
  waiting = 0;
  while (waiting == 0 && NowMs() - start < 2000) {
    CHECK_EQ(kDeviceOk, CheckRxQueue(gHandle, &waiting, &queueStatus));
  }
  const uint64_t elapsed = NowMs() - start;
  CHECK(elapsed >= 140 && elapsed < 1000);
  if (elapsed < 140 || elapsed >= 1000) std::printf("  block 0 reply after %llu ms\n", elapsed);
  CHECK_EQ(kDeviceOk, ReadDevice(gHandle, reply, 2, &got, nullptr));
  CHECK_EQ(2u, got);

  // The default delay; flushed before it could be read.
  std::vector<uint8_t> page;
  page = BuildPage(0, 0);
  CHECK_EQ(kDeviceOk, WriteDevice(gHandle, page.data(), Length(page), &sent, nullptr));
  CHECK_EQ(kDeviceOk, CheckRxQueue(gHandle, &waiting, &queueStatus));
  CHECK_EQ(0u, waiting);
  CHECK_EQ(kDeviceOk, FlushDevice(gHandle, 1, 1));
  Sleep(60);
  CHECK_EQ(kDeviceOk, CheckRxQueue(gHandle, &waiting, &queueStatus));
  CHECK_EQ(0u, waiting);
  CHECK_EQ(kDeviceOk, CloseDevice(gHandle));
}

DWORD WINAPI ExitFromWorker(void*) {
  OpenFirst();
  uint8_t reply[2];
  CHECK_EQ(2, Exchange(kBegin.data(), Length(kBegin), reply, 2));
  std::vector<uint8_t> block;
  std::vector<uint8_t> page;
  block = BuildBlock(3);
  CHECK_EQ(2, Exchange(block.data(), Length(block), reply, 2));
  page = BuildPage(3, 0);
  CHECK_EQ(2, Exchange(page.data(), Length(page), reply, 2));
  // Ends the process from this thread with the unit still open, as an abort does.
  std::exit(gFailures == 0 ? 1 : 3);
}

void ChildExitFromWorker() {
  HANDLE worker = CreateThread(nullptr, 0, ExitFromWorker, nullptr, 0, nullptr);
  WaitForSingleObject(worker, kChildLimitMs);
  ++gFailures;  // never reached when the worker ends the process
}

void ChildNone() {}

// ---- the parent's side ----

std::string ReadWhole(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  std::fclose(file);
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The index of the first line from `from` that holds every fragment, or -1;
// -1 also when `from` is -1, so a chain of searches fails at its first miss.
int FindLine(const std::vector<std::string>& lines, std::initializer_list<const char*> fragments,
             int from = 0) {
  if (from < 0) return -1;
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    bool all = true;
    for (const char* fragment : fragments) all = all && lines[i].find(fragment) != std::string::npos;
    if (all) return i;
  }
  return -1;
}

// For a chain of lines that must come in order: the first line after line
// `after` (kChainStart: from the top) that holds every fragment. A miss is a
// failure, reported with what was looked for; the rest of the chain is skipped.
constexpr int kChainStart = -1;
constexpr int kChainBroken = -2;
int ExpectLine(const std::vector<std::string>& lines, int after,
               std::initializer_list<const char*> fragments, int sourceLine) {
  if (after == kChainBroken) return kChainBroken;
  const int at = FindLine(lines, fragments, after + 1);
  if (at >= 0) return at;
  std::printf("  line %d: no trace line after line %d holds:", sourceLine, after + 1);
  for (const char* fragment : fragments) std::printf(" [%s]", fragment);
  std::printf("\n");
  ++gFailures;
  return kChainBroken;
}
#define EXPECT_LINE(from, ...) ExpectLine(trace, (from), {__VA_ARGS__}, __LINE__)

unsigned long long FieldValue(const std::string& line, const char* key) {
  size_t at = line.find(key);
  return at == std::string::npos ? 0 : std::strtoull(line.c_str() + at + std::strlen(key), nullptr, 10);
}

// Every line starts with a timestamp, and they never go back.
void CheckTimestamps(const std::vector<std::string>& lines) {
  unsigned long long previous = 0;
  for (const std::string& line : lines) {
    unsigned long long time = std::strtoull(line.c_str(), nullptr, 10);
    if (time == 0 || time < previous) {
      std::printf("  trace time goes back or is missing: %s\n", line.c_str());
      ++gFailures;
      return;
    }
    previous = time;
  }
}

bool PageIs(const std::string& flash, uint32_t block, uint32_t page) {
  uint8_t data[16];
  PageData(block, page, data);
  return flash.size() == kFlashBytes &&
         std::memcmp(flash.data() + block * 512 + page * 16, data, 16) == 0;
}

bool IsErased(const std::string& flash, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    if (static_cast<uint8_t>(flash[i]) != 0xFF) return false;
  }
  return true;
}

void CheckDefault(const std::vector<std::string>& trace, const std::string& flash) {
  CHECK_EQ(kFlashBytes, flash.size());
  bool block0 = true;
  for (uint32_t p = 0; p < 32; ++p) block0 = block0 && PageIs(flash, 0, p);
  CHECK(block0);
  CHECK(PageIs(flash, 247, 0));
  CHECK(IsErased(flash, 512, 247 * 512));
  CHECK(IsErased(flash, 247 * 512 + 16, kFlashBytes));
  int at = EXPECT_LINE(kChainStart, " start ");
  at = EXPECT_LINE(at, " GetDeviceString call=1 index=0 selector=0 st=0 data=3230323300");
  at = EXPECT_LINE(at, " OpenDevice call=1 index=0 st=0 handle=");
  at = EXPECT_LINE(at, " WriteDevice call=1 ", (" len=" + std::to_string(kBegin.size()) + " st=0 cmd=begin reply=0001 ready=").c_str(),
                        DataField(kBegin).c_str());
  const int begin = at;
  at = EXPECT_LINE(at, " CheckRxQueue calls=1-", " waiting=2 st=0");
  at = EXPECT_LINE(at, " ReadDevice call=1 ", " want=2 st=0 got=2 left=0 data=0001");
  at = EXPECT_LINE(at, " cmd=block:0 reply=0001", DataField(BuildBlock(0)).c_str());
  at = EXPECT_LINE(at, " cmd=page:0:31 reply=0001");
  at = EXPECT_LINE(at, " cmd=block:247 ");
  at = EXPECT_LINE(at, " cmd=page:247:0 ");
  at = EXPECT_LINE(at, " cmd=block:248 reply=0000", " note=no-such-block");
  at = EXPECT_LINE(at, " cmd=exit:1 reply=0001");
  at = EXPECT_LINE(at, " cmd=reset:1 reply=00 ", DataField(kReset).c_str());
  at = EXPECT_LINE(at, " cmd=other reply=none ready=none note=unknown-packet data=2201");
  at = EXPECT_LINE(at, " CloseDevice call=1 ", " st=0");
  at = EXPECT_LINE(at, " flash at=close st=0 bytes=126976");
  at = EXPECT_LINE(at, " CloseDevice call=2 ", " st=1");
  at = EXPECT_LINE(at, " flash at=exit st=0");
  at = EXPECT_LINE(at, " end");
  // The reply of a command without delay is readable when it is written.
  if (begin >= 0) {
    CHECK_EQ(std::strtoull(trace[begin].c_str(), nullptr, 10), FieldValue(trace[begin], "ready="));
  }
  CheckTimestamps(trace);
}

void CheckDevices(const std::vector<std::string>& trace, const std::string&) {
  // The failing serial query writes nothing.
  const int failed = EXPECT_LINE(kChainStart, " GetDeviceString call=3 index=2 selector=0 st=255");
  if (failed >= 0) CHECK(trace[failed].size() >= 5 && trace[failed].substr(trace[failed].size() - 5) == "data=");
  EXPECT_LINE(kChainStart, " GetDeviceString call=2 index=1 selector=0 st=0 data=32303233414141");
  CHECK(FindLine(trace, {" start ", " devices=5 "}) >= 0);
}

void CheckNoFile(const std::vector<std::string>& trace, const std::string& flash) {
  CHECK(FindLine(trace, {" start ", " devices=0 "}) >= 0);
  CHECK_EQ(kFlashBytes, flash.size());
  CHECK(IsErased(flash, 0, kFlashBytes));
}

void CheckFailures(const std::vector<std::string>& trace, const std::string&) {
  int at = EXPECT_LINE(kChainStart, " CountDevices call=1 st=255");
  at = EXPECT_LINE(at, " CountDevices call=2 st=0 count=1");
  at = EXPECT_LINE(at, " OpenDevice call=1 index=0 st=255");
  at = EXPECT_LINE(at, " CheckRxQueue calls=1-1 polls=1 ");
  at = EXPECT_LINE(at, " CheckRxQueue call=2 ", " st=255");
  at = EXPECT_LINE(at, " CheckRxQueue calls=3-3 polls=1 ");
  at = EXPECT_LINE(at, " ReadDevice call=1 ", " st=255 got=0");
  at = EXPECT_LINE(at, " WriteDevice call=3 ", " st=255", DataField(kExit).c_str());
  at = EXPECT_LINE(at, " WriteDevice call=4 ", " st=255");
  at = EXPECT_LINE(at, " CloseDevice call=1 ", " st=255");
}

void CheckReplies(const std::vector<std::string>& trace, const std::string& flash) {
  CHECK(PageIs(flash, 0, 0));
  CHECK(IsErased(flash, 16, kFlashBytes));
  int at = EXPECT_LINE(kChainStart, " cmd=begin reply=0000 ", " note=rejected");
  // The queue check right after the block's write fails, and only that one.
  at = EXPECT_LINE(at, " cmd=block:0 reply=0001 ");
  if (at >= 0 && at + 2 < static_cast<int>(trace.size())) {
    CHECK(trace[at + 1].find(" CheckRxQueue call=") != std::string::npos &&
          trace[at + 1].find(" st=255") != std::string::npos);
    CHECK(trace[at + 2].find(" CheckRxQueue calls=") != std::string::npos &&
          trace[at + 2].find(" waiting=2 st=0") != std::string::npos);
  }
  at = EXPECT_LINE(at, " cmd=page:0:0 reply=0001 ");
  at = EXPECT_LINE(at, " cmd=page:0:1 reply=0005 ", " note=rejected");
  at = EXPECT_LINE(at, " cmd=page:0:1 reply=0005 ", " note=rejected");
  at = EXPECT_LINE(at, " cmd=block:1 reply=none ready=none ");
  at = EXPECT_LINE(at, " cmd=exit:1 reply=0002 ");
  at = EXPECT_LINE(at, " cmd=exit:2 reply=00 ");
  at = EXPECT_LINE(at, " cmd=exit:3 reply=0001 ");
  at = EXPECT_LINE(at, " cmd=reset:1 reply=7f7e7d ");
}

void CheckDelays(const std::vector<std::string>& trace, const std::string&) {
  int at = EXPECT_LINE(kChainStart, " cmd=block:0 ");
  if (at >= 0) {
    const unsigned long long written = std::strtoull(trace[at].c_str(), nullptr, 10);
    CHECK_EQ(written + 150000, FieldValue(trace[at], "ready="));
  }
  at = EXPECT_LINE(kChainStart, " cmd=page:0:0 ");
  if (at >= 0) {
    const unsigned long long written = std::strtoull(trace[at].c_str(), nullptr, 10);
    CHECK_EQ(written + 30000, FieldValue(trace[at], "ready="));
  }
  CHECK(FindLine(trace, {" FlushDevice call=2 ", " dropped=2"}) >= 0);
}

void CheckExitFromWorker(const std::vector<std::string>& trace, const std::string& flash) {
  CHECK(PageIs(flash, 3, 0));
  int at = EXPECT_LINE(kChainStart, " cmd=page:3:0 ");
  at = EXPECT_LINE(at, " ReadDevice call=3 ");
  at = EXPECT_LINE(at, " flash at=exit st=0");
  at = EXPECT_LINE(at, " end");
  CHECK(FindLine(trace, {" CloseDevice "}) < 0);
}

void CheckRefused(const std::vector<std::string>& trace, const std::string&) {
  CHECK(FindLine(trace, {" scenario-error ", "line 3: ", "frobnicate"}) >= 0);
  CHECK(FindLine(trace, {" start "}) < 0);
}

// A recording whose read reply holds more bytes than the read wanted: a
// replay that trusted it would write past the program's two-byte buffer.
const char kOverlongReply[] =
    "1000 CountDevices st=0 count=1\n"
    "1010 OpenDevice index=0 st=0 handle=00ab0001\n"
    "2000 WriteDevice handle=00ab0001 len=5 st=0 sent=5 data=1005c80f40\n"
    "2010 CheckRxQueue handle=00ab0001 st=0 waiting=2 qstatus=0\n"
    "2020 ReadDevice handle=00ab0001 want=2 st=0 got=2 data=000102030405060708090a0b0c0d0e0f\n";

void CheckReplayRefused(const std::vector<std::string>& trace, const std::string&) {
  CHECK(FindLine(trace, {" scenario-error ", "recording line 5: data longer than want"}) >= 0);
  CHECK(FindLine(trace, {" start "}) < 0);
}

void CheckNothing(const std::vector<std::string>&, const std::string&) {}

void CheckReplayTooLong(const std::vector<std::string>& trace, const std::string&) {
  CHECK(FindLine(trace, {" scenario-error ", "GW_SIM_REPLAY is longer than "}) >= 0);
  CHECK(FindLine(trace, {" start "}) < 0);
}

struct Case {
  const char* name;
  const char* scenario;  // nullptr: no scenario file at all
  void (*child)();
  void (*check)(const std::vector<std::string>& trace, const std::string& flash);
  DWORD exitCode;  // what the child must end with
  const char* tracePath = nullptr;  // instead of the case folder's trace file
  const char* replay = nullptr;     // a recording to replay (GW_SIM_REPLAY)
  // With a replay: the file is made this long, a sparse run of NULs after
  // the text, as a copy gone wrong may be.
  uint64_t replayBytes = 0;
};

// STATUS_DLL_INIT_FAILED: the loader's answer to a DLL that refuses to load.
constexpr DWORD kDllInitFailed = 0xC0000142;

const Case kCases[] = {
    {"default unit accepts everything", nullptr, ChildDefault, CheckDefault, 0},
    {"device list",
     "# serial strings of every shape\n"
     "device \"2023 \"\n"
     "device 2023 fill 41\n"
     "device 2023 failing\n"
     "device \"\"\n"
     "device 2023 fill 00\n",
     ChildDevices, CheckDevices, 0},
    {"no device", "devices none\n", ChildNoDevices, CheckNoFile, 0},
    {"failing calls",
     "fail CountDevices call 1\n"
     "fail OpenDevice call 1\n"
     "fail checkrxqueue call 2   # names are not case sensitive\n"
     "fail ReadDevice call 1\n"
     "fail WriteDevice from 3\n"
     "fail FlushDevice call 2\n"
     "fail CloseDevice call 1\n",
     ChildFailures, CheckFailures, 0},
    {"chosen replies",
     "reject begin\n"
     "reject page 0 1 05\n"
     "withhold block 1\n"
     "reject exit 1 02\n"
     "short exit 2\n"
     "reply reset 7f 7e 7d\n"
     "fail CheckRxQueue after block 0\n",
     ChildReplies, CheckReplies, 0},
    {"reply delays",
     "reply-delay 30\n"
     "delay begin 0\n"
     "delay block 0 150\n",
     ChildDelays, CheckDelays, 0},
    {"exit from a worker thread", nullptr, ChildExitFromWorker, CheckExitFromWorker, 1},
    // The refusing children complain on their stderr: those lines are expected.
    {"unreadable scenario refused", "device 2023\n\nfrobnicate page 1 2\n", ChildNone, CheckRefused,
     kDllInitFailed},
    {"uncreatable trace refused", nullptr, ChildNone, CheckNothing, kDllInitFailed,
     "C:\\no-such-folder-for-the-trace\\trace.txt"},
    {"recording with an overlong reply refused", nullptr, ChildNone, CheckReplayRefused,
     kDllInitFailed, nullptr, kOverlongReply},
    // 4 GiB and 16 bytes: its size's low word alone would pass as 16 bytes.
    {"recording of 4 GiB refused by its size", nullptr, ChildNone, CheckReplayTooLong,
     kDllInitFailed, nullptr, kOverlongReply, (1ull << 32) + 16},
};
constexpr int kCaseCount = sizeof kCases / sizeof kCases[0];

int RunChild(int index) {
  kCases[index].child();
  return gFailures == 0 ? 0 : 3;
}

bool WriteWhole(const std::string& path, const char* text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  std::fputs(text, file);
  std::fclose(file);
  return true;
}

// Makes the file `bytes` long without writing them: the file system keeps
// the run of NULs sparse.
bool Extend(const std::string& path, uint64_t bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(bytes);
  const bool done = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return done;
}

void RunCase(int index, const std::string& folder, const char* self) {
  const Case& c = kCases[index];
  std::printf("case %d: %s\n", index, c.name);
  const int before = gFailures;
  const std::string scenario = folder + "scenario.txt";
  const std::string trace = folder + "trace.txt";
  const std::string flash = folder + "flash.bin";
  const std::string replay = folder + "replay.txt";
  DeleteFileA(trace.c_str());
  DeleteFileA(flash.c_str());
  if (c.scenario) {
    CHECK(WriteWhole(scenario, c.scenario));
    SetEnvironmentVariableA("GW_SIM_SCENARIO", scenario.c_str());
  } else {
    SetEnvironmentVariableA("GW_SIM_SCENARIO", nullptr);
  }
  SetEnvironmentVariableA("GW_SIM_TRACE", c.tracePath ? c.tracePath : trace.c_str());
  SetEnvironmentVariableA("GW_SIM_FLASH", flash.c_str());
  if (c.replay) {
    CHECK(WriteWhole(replay, c.replay));
    if (c.replayBytes != 0) CHECK(Extend(replay, c.replayBytes));
    SetEnvironmentVariableA("GW_SIM_REPLAY", replay.c_str());
  }

  char commandLine[MAX_PATH + 32];
  std::snprintf(commandLine, sizeof commandLine, "\"%s\" child %d", self, index);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::printf("  cannot start the child: error %lu\n", GetLastError());
    ++gFailures;
    return;
  }
  if (WaitForSingleObject(process.hProcess, kChildLimitMs) != WAIT_OBJECT_0) {
    std::printf("  child still running after %lu ms\n", kChildLimitMs);
    TerminateProcess(process.hProcess, 9);
    ++gFailures;
  }
  DWORD exitCode = 0;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  SetEnvironmentVariableA("GW_SIM_SCENARIO", nullptr);
  SetEnvironmentVariableA("GW_SIM_TRACE", nullptr);
  SetEnvironmentVariableA("GW_SIM_FLASH", nullptr);
  SetEnvironmentVariableA("GW_SIM_REPLAY", nullptr);

  if (exitCode != c.exitCode) {
    std::printf("  child exit code: expected 0x%lx, saw 0x%lx\n", c.exitCode, exitCode);
    ++gFailures;
  }
  const std::vector<std::string> traceLines = Lines(ReadWhole(trace));
  c.check(traceLines, ReadWhole(flash));
  if (gFailures != before) {
    std::printf("  trace (%u lines):\n", static_cast<unsigned>(traceLines.size()));
    for (size_t i = 0; i < traceLines.size() && i < 60; ++i) {
      std::printf("    %s\n", traceLines[i].c_str());
    }
  }
  DeleteFileA(scenario.c_str());
  DeleteFileA(trace.c_str());
  DeleteFileA(flash.c_str());
  DeleteFileA(replay.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc == 3 && std::strcmp(argv[1], "child") == 0) {
    const int index = std::atoi(argv[2]);
    if (index < 0 || index >= kCaseCount) return 2;
    return RunChild(index);
  }

  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  char folder[MAX_PATH + 64];
  std::snprintf(folder, sizeof folder, "%sgw-sim-selftest-%lu\\", temp, GetCurrentProcessId());
  CreateDirectoryA(folder, nullptr);
  for (int i = 0; i < kCaseCount; ++i) RunCase(i, folder, self);
  RemoveDirectoryA(folder);
  std::printf(gFailures == 0 ? "all %d cases passed\n" : "%d failed checks\n",
              gFailures == 0 ? kCaseCount : gFailures);
  return gFailures == 0 ? 0 : 1;
}
