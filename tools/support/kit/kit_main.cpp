// The support kit's launcher: records a run of the customer's Gatewright
// without touching its folder. It finds Gatewright, copies it with the
// vendor's library and the kit's recording library into a working folder of
// its own, runs the copy with the recording going to a known file, and
// gzips that file for sending. Every refusal is one sentence in a box, and
// a refused or failed step leaves nothing behind.
//
// Exit codes: 0 the recording is packed and named to the user; 1 refused or
// failed (the box said why); 2 the user cancelled before anything was made.
//
// Test seams (environment variables; a customer sets none of them):
//   GW_KIT_PICK_FOLDER  stands for the folder picker's answer (gatewright_folder.h)
//   GW_KIT_NO_EXPLORER  no Explorer window at the end (kit_boxes.h)
#include <windows.h>

#include <string>

#include "tools/support/kit/gatewright_folder.h"
#include "tools/support/kit/gatewright_running.h"
#include "tools/support/kit/kit_boxes.h"
#include "tools/support/kit/kit_paths.h"
#include "tools/support/kit/kit_texts.h"
#include "tools/support/kit/recording_pack.h"
#include "tools/support/kit/recording_run.h"
#include "tools/support/kit/working_folder.h"

namespace {
const int kRecorded = 0;
const int kRefused = 1;
const int kCancelled = 2;

int Refuse(const std::wstring& sentence) {
  ShowRefusal(sentence);
  return kRefused;
}

int RunKit() {
  const std::wstring kitFolder = KitFolder();
  // Looked at before the search, which would otherwise go on to Program
  // Files and record another Gatewright than the one the kit sits in.
  const std::wstring around = GatewrightAboveKit(kitFolder);
  if (!around.empty()) return Refuse(FillText(kInsideText, around));
  const std::wstring gatewright = FindGatewrightFolder(kitFolder);
  if (gatewright.empty()) return Refuse(kNoGatewrightText);
  const std::wstring vendorLibrary = VendorLibraryIn(gatewright);
  if (vendorLibrary.empty()) return Refuse(FillText(kNoVendorText, gatewright));
  if (GatewrightIsRunning()) return Refuse(kRunningText);
  // Made before the question, so that every refusal comes before it.
  const std::wstring working = MakeWorkingFolder();
  if (working.empty()) return Refuse(FillText(kUnwritableText, LocalAppDataRoot(), TempRoot()));
  if (!AskToStart(gatewright)) {
    RemoveWorkingFolder(working);
    return kCancelled;
  }
  // Asked again: Gatewright may have been started while the box stood.
  if (GatewrightIsRunning()) {
    RemoveWorkingFolder(working);
    return Refuse(kRunningText);
  }
  std::wstring notCopied;
  if (!CopyIntoWorkingFolder(gatewright, vendorLibrary, kitFolder, working, &notCopied)) {
    return Refuse(FillText(kCopyFailedText, notCopied));
  }
  const std::wstring recording = RecordingPathIn(working);
  if (!RunRecordingCopy(working, recording)) {
    RemoveWorkingFolder(working);
    return Refuse(FillText(kStartFailedText, working));
  }
  if (!FileExists(recording)) {
    RemoveWorkingFolder(working);
    return Refuse(FillText(kNoRecordingText, working));
  }
  const std::wstring packed = PackRecording(recording);
  RemoveCopies(working);
  if (packed.empty()) return Refuse(FillText(kPackFailedText, recording));
  ShowFileToSend(packed);
  return kRecorded;
}
}  // namespace

// The Unicode GUI entry; the command line is not used.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  return RunKit();
}
