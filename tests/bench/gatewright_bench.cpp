// What the program itself spends on an update, with a unit that answers at
// once and waits that cost nothing. Run with --check-allocations to fail
// when the flash write allocates at all.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/command_set.h"
#include "device/unit_connection.h"
#include "platform/status_output.h"
#include "tests/bench/quiet_platform.h"
#include "tests/fakes/update_facts.h"
#include "update/flash_writer.h"

// Every heap allocation of the process goes through these while counting is on.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
volatile bool g_counting = false;
volatile size_t g_allocations = 0;
}  // namespace

extern "C" void* malloc(size_t size) {
  if (g_counting) g_allocations = g_allocations + 1;
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  if (g_counting) g_allocations = g_allocations + 1;
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
  if (g_counting) g_allocations = g_allocations + 1;
  return __libc_realloc(block, size);
}

namespace {

void OpenQuietUnit() {
  if (DeviceHandle != kNoDevice) return;
  quiet::AttachUnit();
  OpenUnit();
  if (DeviceHandle == kNoDevice) std::abort();
}

void BM_SendCommandRoundTrip(benchmark::State& state) {
  OpenQuietUnit();
  for (auto _ : state) benchmark::DoNotOptimize(SendCommand(kBeginUpdate, sizeof kBeginUpdate));
}
BENCHMARK(BM_SendCommandRoundTrip);

void BM_WriteFlashImage(benchmark::State& state) {
  OpenQuietUnit();
  for (auto _ : state) {
    if (!WriteFlashImage()) state.SkipWithError("the quiet unit rejected a page");
  }
  const double pages = facts::CountOf(UnitCommand::WritePage);
  state.counters["pages"] =
      benchmark::Counter(pages * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteFlashImage)->Unit(benchmark::kMillisecond);

void BM_ProgressTextFormatAndDraw(benchmark::State& state) {
  wchar_t text[kProgressTextChars];
  uint32_t block = 0;
  for (auto _ : state) {
    FormatProgressText(text, block);
    DrawStatusText(text, StatusRowTop);
    block = (block + 1) % 248;
  }
}
BENCHMARK(BM_ProgressTextFormatAndDraw);

// One whole flash write with allocation counting on; the first call warms up
// whatever the C library sets up once per process.
int CheckAllocations() {
  OpenQuietUnit();
  WriteFlashImage();
  uint64_t writesBefore = quiet::writes;
  g_allocations = 0;
  g_counting = true;
  bool written = WriteFlashImage();
  g_counting = false;
  uint64_t writes = quiet::writes - writesBefore;
  std::printf("heap allocations during WriteFlashImage: %zu (%llu commands sent, %s)\n",
              static_cast<size_t>(g_allocations), static_cast<unsigned long long>(writes),
              written ? "all accepted" : "a page was rejected");
  const uint64_t flashWrite =
      facts::CountOf(UnitCommand::SetBlockIndex) + facts::CountOf(UnitCommand::WritePage);
  return g_allocations == 0 && written && writes == flashWrite ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check-allocations") == 0) return CheckAllocations();
  }
  if (CheckAllocations() != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
