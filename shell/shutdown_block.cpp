#include "shell/shutdown_block.h"

namespace {

// USER32 has these from Windows Vista on. Imported by name they would keep
// the program from loading at all on Windows XP, so they are looked up here.
using ReasonCreateFn = BOOL(WINAPI*)(HWND, LPCWSTR);
using ReasonDestroyFn = BOOL(WINAPI*)(HWND);

// As the one pointer type that converts to any other without a warning.
using AnyFunction = void (*)();

AnyFunction User32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<AnyFunction>(GetProcAddress(user32, name));
}

}  // namespace

void ShowShutdownBlockReason(HWND window, const wchar_t* reason) {
  auto create = reinterpret_cast<ReasonCreateFn>(User32Function("ShutdownBlockReasonCreate"));
  if (create != nullptr) create(window, reason);
}

void ClearShutdownBlockReason(HWND window) {
  auto destroy = reinterpret_cast<ReasonDestroyFn>(User32Function("ShutdownBlockReasonDestroy"));
  if (destroy != nullptr) destroy(window);
}
