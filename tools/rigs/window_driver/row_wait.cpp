#include <windows.h>

#include "row_wait.h"

#include "driver_output.h"
#include "poll_until.h"
#include "window_pixels.h"

namespace {
const int kRowY[] = {10, 40};
// Short enough to see a row within a few milliseconds of its drawing, long
// enough to leave the starting program the CPU.
const DWORD kPollMs = 1;
}  // namespace

int CmdWaitRow(const std::wstring& row, const std::wstring& text, const std::wstring& className,
               DWORD timeoutMs) {
  if (row != L"top" && row != L"bottom") return Fail("row is top or bottom");
  const int y = kRowY[row == L"top" ? 0 : 1];
  // Said first, so a harness knows the watch is on before it starts the program.
  Fact("watching").Str("row", row).Str("candidate", text).Int("t_us", NowUs()).Emit();
  int64_t windowSeen = 0;
  long polls = 0;
  const bool seen = PollUntil(timeoutMs, kPollMs, [&] {
    // FindWindow asks the program nothing: a window still being set up is
    // found without waiting for its thread to take messages.
    HWND window = FindWindowW(className.c_str(), nullptr);
    if (window == nullptr || !IsWindowVisible(window)) return false;
    const int64_t before = NowUs();
    if (windowSeen == 0) windowSeen = before;
    RowReading reading;
    ++polls;
    if (!ReadRow(window, y, text, &reading) || reading.result[0] != 'm') return false;
    Fact("row seen")
        .Str("row", row)
        .Str("candidate", text)
        .Int("window_us", windowSeen)
        .Int("t_us", before)
        .Int("done_us", NowUs())
        .Int("polls", polls)
        .Emit();
    return true;
  });
  if (seen) return 0;
  Fact("timeout").Str("waiting_for", "row").Int("polls", polls).Int("t_us", NowUs()).Emit();
  return 1;
}
