#include "update/update_abort.h"

#include "device/command_set.h"
#include "device/unit_connection.h"
#include "platform/platform.h"
#include "platform/status_output.h"
#include "update/critical_error.h"

namespace {

constexpr UpdateFailure kFirstFailure = 1;
constexpr UpdateFailure kLastFailure = 10;

// Padded to 35 characters (codes 1 to 7) or 37 (8 to 10) so that each blanks
// what a longer earlier text left on the row. Codes 6 and 8 share the words.
const wchar_t* const kFailureTexts[kLastFailure] = {
    L"ERROR setting ISP mode             ",    // 1
    L"ERROR exit ISP mode                ",    // 2
    L"Boot error                         ",    // 3
    L"Flash Read error                   ",    // 4
    L"Select Flash error                 ",    // 5
    L"Chip Erase error                   ",    // 6
    L"Chip Write error                   ",    // 7
    L"Chip Erase error                     ",  // 8
    L"SPI Open error                       ",  // 9
    L"SPI Close error                      ",  // 10
};

}  // namespace

void AbortUpdate(UpdateFailure code) {
  if (code < kFirstFailure || code > kLastFailure) return;

  DrawStatusText(kFailureTexts[code - kFirstFailure], StatusRowTop);
  // The row names the failure; the box only stops the user.
  ShowMessageBox(L" ", kCriticalErrorCaption, MB_ICONWARNING);
  WaitMs(kCommandDelayMs);
  // One attempt to leave programming mode; the abort goes on either way.
  if (!SendCommand(kExitIspMode, sizeof kExitIspMode)) {
    ShowMessageBox(L"ERROR exit ISP mode !", kCriticalErrorCaption, MB_ICONWARNING);
  }
  CloseUnit();
  // The run that called us never gets to give these back.
  UseExactWaits(false);
  KeepSystemAwake(false);
  ExitProcessWithCode(1);
}
