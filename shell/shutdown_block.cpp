#include "shell/shutdown_block.h"

#include "shell/user32_lookup.h"

namespace {
// USER32 has these from Windows Vista on; Windows XP has neither.
using ReasonCreateFn = BOOL(WINAPI*)(HWND, LPCWSTR);
using ReasonDestroyFn = BOOL(WINAPI*)(HWND);
}  // namespace

void ShowShutdownBlockReason(HWND window, const wchar_t* reason) {
  auto create = reinterpret_cast<ReasonCreateFn>(FindUser32Function("ShutdownBlockReasonCreate"));
  if (create != nullptr) create(window, reason);
}

void ClearShutdownBlockReason(HWND window) {
  auto destroy = reinterpret_cast<ReasonDestroyFn>(FindUser32Function("ShutdownBlockReasonDestroy"));
  if (destroy != nullptr) destroy(window);
}
