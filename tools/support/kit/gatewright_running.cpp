#include "tools/support/kit/gatewright_running.h"

#include <windows.h>

namespace {
// The class of Gatewright's main window (ResClassName in
// resources/gatewright.rc). Any Gatewright, installed or a copy, makes one
// for as long as it runs; FindWindow sees it on every Windows from XP on,
// with no rights over the other process.
const wchar_t kGatewrightWindowClass[] = L"GATEWRIGHT";
}  // namespace

bool GatewrightIsRunning() {
  return FindWindowW(kGatewrightWindowClass, nullptr) != nullptr;
}
