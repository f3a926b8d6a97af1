#include <windows.h>

#include "window_wait.h"

#include "driver_output.h"
#include "poll_until.h"

namespace {
// One FindWindow a millisecond: a few wineserver requests, no message to
// the program, so the watch costs it nothing while it works.
const DWORD kPollMs = 1;
}  // namespace

int CmdWaitShown(const std::wstring& className, const std::wstring* caption, DWORD timeoutMs) {
  // Said first, so a harness knows the watch is on before it goes on.
  Fact("watching").Str("class", className).Int("t_us", NowUs()).Emit();
  long polls = 0;
  const bool shown = PollUntil(timeoutMs, kPollMs, [&] {
    const int64_t before = NowUs();
    ++polls;
    HWND window = FindWindowW(className.c_str(), caption == nullptr ? nullptr : caption->c_str());
    if (window == nullptr || !IsWindowVisible(window)) return false;
    Fact("shown")
        .Hex("hwnd", (uintptr_t)window)
        .Str("class", className)
        .Int("t_us", before)
        .Int("polls", polls)
        .Emit();
    return true;
  });
  if (shown) return 0;
  Fact("timeout").Str("waiting_for", "shown").Int("polls", polls).Int("t_us", NowUs()).Emit();
  return 1;
}
