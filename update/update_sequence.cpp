#include "update/update_sequence.h"

#include "device/command_set.h"
#include "device/unit_connection.h"
#include "platform/status_output.h"
#include "update/critical_error.h"
#include "update/flash_writer.h"
#include "update/update_abort.h"

namespace {

void RunUpdateSteps() {
  DrawStatusText(L"preparing...                          ", StatusRowTop);
  WaitMs(kPrepareDelayMs);

  OpenUnit();
  // OpenUnit has shown its own boxes; the program stays up for another try.
  if (DeviceHandle == kNoDevice) return;

  DrawStatusText(L"Updating Firmware                     ", StatusRowTop);
  DrawStatusText(L"Do NOT turn power OFF                 ", StatusRowBottom);
  if (!SendCommand(kBeginUpdate, sizeof kBeginUpdate)) {
    // Only noted: the write goes ahead all the same.
    ShowMessageBox(L"Updating Firmware", L"NOTICE", MB_ICONWARNING);
  }

  if (!WriteFlashImage()) AbortUpdate(kFailureChipWrite);  // does not return

  DrawStatusText(L"FLASH update ok           ", StatusRowTop);
  DrawStatusText(L"You must power cycle your unit            ", StatusRowBottom);
  ShowMessageBox(L"FLASH update ok ", L" ", MB_ICONINFORMATION);

  WaitMs(kCommandDelayMs);
  if (!SendCommand(kExitIspMode, sizeof kExitIspMode)) {
    ShowMessageBox(L"ERROR exit ISP mode !", kCriticalErrorCaption, MB_ICONWARNING);
    AbortUpdate(kFailureExitIspMode);  // does not return
  }

  WaitMs(kCommandDelayMs);
  if (!SendResetUnit()) {
    ShowMessageBox(L"Reset Tessaron Error !", kCriticalErrorCaption, MB_ICONWARNING);
  }

  CloseUnit();
  // The UI thread destroys the window and ends the program; no waiting here.
  RequestMainWindowClose();
}

}  // namespace

uint32_t GW_THREAD_START RunFirmwareUpdate(void* /*unused*/) {
  // Held for the whole run; the abort gives both back before the exit.
  KeepSystemAwake(true);
  UseExactWaits(true);
  RunUpdateSteps();
  UseExactWaits(false);
  KeepSystemAwake(false);
  return 0;
}
