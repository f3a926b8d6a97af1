#include "user32_seam.h"

#include <mutex>

#include "shell/user32_lookup.h"

namespace {

std::mutex lock;
std::vector<ShutdownBlockCall> calls;
std::vector<std::string> namesLookedUp;
bool present = true;

BOOL WINAPI RecordReasonCreate(HWND window, LPCWSTR reason) {
  std::lock_guard<std::mutex> hold(lock);
  calls.push_back({'C', window, reason == nullptr ? L"(null)" : reason, GetCurrentThreadId()});
  return TRUE;
}

BOOL WINAPI RecordReasonDestroy(HWND window) {
  std::lock_guard<std::mutex> hold(lock);
  calls.push_back({'D', window, L"", GetCurrentThreadId()});
  return TRUE;
}

}  // namespace

// Stands in for the shell's lookup (shell/user32_lookup.cpp), which this
// program does not link. Any other name is not found.
AnyFunction FindUser32Function(const char* name) {
  std::lock_guard<std::mutex> hold(lock);
  namesLookedUp.push_back(name);
  if (!present) return nullptr;
  const std::string wanted = name;
  if (wanted == "ShutdownBlockReasonCreate") {
    return reinterpret_cast<AnyFunction>(RecordReasonCreate);
  }
  if (wanted == "ShutdownBlockReasonDestroy") {
    return reinterpret_cast<AnyFunction>(RecordReasonDestroy);
  }
  return nullptr;
}

void SetShutdownBlockCallsPresent(bool callsPresent) {
  std::lock_guard<std::mutex> hold(lock);
  present = callsPresent;
}

std::vector<ShutdownBlockCall> ShutdownBlockCalls() {
  std::lock_guard<std::mutex> hold(lock);
  return calls;
}

std::vector<std::string> User32NamesLookedUp() {
  std::lock_guard<std::mutex> hold(lock);
  return namesLookedUp;
}

void ResetShutdownBlockCalls() {
  std::lock_guard<std::mutex> hold(lock);
  calls.clear();
  namesLookedUp.clear();
}
