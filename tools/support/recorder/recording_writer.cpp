#include "tools/support/recorder/recording_writer.h"

#include <cstring>

#include "tools/common/env_files/env_files.h"
#include "tools/support/recorder/recording_calls.h"
#include "tools/support/recorder/recording_ring.h"

namespace {

HANDLE gFile = INVALID_HANDLE_VALUE;
HANDLE gWake = nullptr;
CRITICAL_SECTION gWriteLock;
void (*gOnStart)() = nullptr;

// The lines of one pass, written with one WriteFile when full or at the end.
constexpr uint32_t kOutBytes = 64u << 10;
char gOut[kOutBytes];
uint32_t gOutLength = 0;
// Set while WriteFile runs: a writer that died there wrote its lines, or
// part of them, and they are not written twice.
volatile bool gInWrite = false;

// Test seam, GW_RECORD_TEST_STALL=<n>: every disk write holding a line of
// the n-th exchange (from the n-th WriteDevice to the next) stalls 3 s, as a
// disk behind a virus scanner or a network share may.
constexpr DWORD kTestStallMs = 3000;
uint32_t gStallExchange = 0;
uint32_t gExchange = 0;
bool gStallDue = false;

// A note whose line is long enough for a whole long path; static, as DllMain
// runs on whatever stack the loader gives it.
char gNoteLine[kRecordedNoteMax];

void WriteToFile(const char* text, uint32_t length) {
  DWORD written = 0;
  gInWrite = true;
  WriteFile(gFile, text, length, &written, nullptr);
  gInWrite = false;
}

void WriteOut();

void AddNote(const RecordedNote& note) {
  char line[128];
  const uint32_t length = FormatRecordedNote(note, line, sizeof line);
  if (kOutBytes - gOutLength < length) WriteOut();
  std::memcpy(gOut + gOutLength, line, length);
  gOutLength += length;
}

void WriteOut() {
  if (gOutLength == 0) return;
  const uint64_t began = NowUs();
  if (gStallDue) {
    gStallDue = false;
    Sleep(kTestStallMs);
  }
  WriteToFile(gOut, gOutLength);
  gOutLength = 0;
  const uint64_t took = NowUs() - began;
  if (took >= kSlowWriteUs) {
    RecordedNote slow = MakeNote(NoteKind::SlowWrite, began);
    slow.number = static_cast<uint32_t>(took / 1000);
    AddNote(slow);
  }
}

// `call` as the ring holds it, stamped in the clock's ticks.
void AddCall(RecordedCall* call) {
  call->timeUs = TicksToUs(call->timeUs);
  if (call->polls != 0) call->lastUs = TicksToUs(call->lastUs);
  if (kOutBytes - gOutLength < kRecordedLineMax) WriteOut();
  if (call->op == LibraryOperation::WriteDevice) ++gExchange;
  if (gStallExchange != 0 && gExchange == gStallExchange) gStallDue = true;
  gOutLength += FormatRecordedCall(*call, gOut + gOutLength);
}

// One pass: everything due, in the order it happened as far as it can be
// known here.
void WritePass(uint64_t nowUs, uint64_t quietUs, uint64_t longUs) {
  PutStoppedRun(nowUs, quietUs);
  RecordedCall call;
  while (RingTake(&call)) AddCall(&call);
  uint64_t firstLostUs = 0;
  const uint32_t lost = TakeLostCalls(&firstLostUs);
  if (lost != 0) {
    RecordedNote note = MakeNote(NoteKind::Lost, firstLostUs);
    note.number = lost;
    AddNote(note);
  }
  RecordedNote pending = MakeNote(NoteKind::Pending, 0);
  while (TakeLongCall(nowUs, longUs, &pending.op, &pending.timeUs)) AddNote(pending);
  WriteOut();
  // The note of a write that took long, written behind it.
  WriteOut();
}

DWORD WINAPI WriterThread(void*) {
  if (gOnStart != nullptr) gOnStart();
  if (gFile == INVALID_HANDLE_VALUE) return 0;
  for (;;) {
    WaitForSingleObject(gWake, kFlushEveryMs);
    EnterCriticalSection(&gWriteLock);
    if (gFile != INVALID_HANDLE_VALUE) WritePass(NowUs(), kRunStoppedUs, kPendingAfterUs);
    const bool open = gFile != INVALID_HANDLE_VALUE;
    LeaveCriticalSection(&gWriteLock);
    if (!open) return 0;
  }
}

}  // namespace

void WriterBegin(HANDLE file, uint32_t stallExchange) {
  InitializeCriticalSection(&gWriteLock);
  gFile = file;
  gStallExchange = stallExchange;
}

void WriteNoteNow(const RecordedNote& note) {
  if (gFile == INVALID_HANDLE_VALUE) return;
  const uint32_t length = FormatRecordedNote(note, gNoteLine, sizeof gNoteLine);
  if (length != 0) WriteToFile(gNoteLine, length);
}

void StartWriter(void (*onStart)()) {
  gOnStart = onStart;
  gWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // The thread runs this library's code until the process ends: the library
  // stays loaded as long, so its unload is always the process's exit.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&WriterThread), &self);
  // Not waited for: under the loader lock it starts only once DllMain returns.
  HANDLE thread = CreateThread(nullptr, 0, WriterThread, nullptr, 0, nullptr);
  if (thread == nullptr) return;
  // On a busy machine the program's thread goes first; the ring holds what
  // the writer has not reached.
  SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
  CloseHandle(thread);
}

void WakeWriter() {
  if (gWake != nullptr) SetEvent(gWake);
}

void WriterFinish(uint64_t timeUs, bool threadsEnded) {
  if (threadsEnded) {
    CallsAfterThreadsEnded();
    // The writer died wherever it was: lines it was writing are on disk.
    if (gInWrite) gOutLength = 0;
  } else {
    EnterCriticalSection(&gWriteLock);
  }
  if (gFile != INVALID_HANDLE_VALUE) {
    // Every run has stopped and every call still in flight will not return.
    WritePass(~0ull, 0, 0);
    AddNote(MakeNote(NoteKind::End, timeUs));
    WriteOut();
    CloseHandle(gFile);
    gFile = INVALID_HANDLE_VALUE;
  }
  if (!threadsEnded) LeaveCriticalSection(&gWriteLock);
}
