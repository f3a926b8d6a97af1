#include <windows.h>

#include "shell/user32_lookup.h"

AnyFunction FindUser32Function(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<AnyFunction>(GetProcAddress(user32, name));
}
