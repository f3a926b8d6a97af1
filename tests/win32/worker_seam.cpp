#include "worker_seam.h"

#include <atomic>
#include <mutex>

#include "update/update_sequence.h"

namespace {
std::mutex routineLock;
std::function<void()> workerRoutine;
std::atomic<int> started{0};
std::atomic<int> running{0};
}  // namespace

void SetWorkerRoutine(std::function<void()> routine) {
  std::lock_guard<std::mutex> hold(routineLock);
  workerRoutine = std::move(routine);
}

int WorkersStarted() { return started; }
int WorkersRunning() { return running; }

void ResetWorkerCounts() {
  started = 0;
  running = 0;
}

// Stands in for the update sequence, which this program does not link.
uint32_t GW_THREAD_START RunFirmwareUpdate(void*) {
  ++started;
  ++running;
  std::function<void()> routine;
  {
    std::lock_guard<std::mutex> hold(routineLock);
    routine = workerRoutine;
  }
  if (routine) routine();
  --running;
  return 0;
}
