// Every sentence the support kit shows, exactly as the user reads it; %1 and
// %2 stand for the paths filled in (FillText, kit_paths.h). The customer page
// (kit_page.html) quotes each refusal with what to do about it.
#pragma once

const wchar_t kKitCaption[] = L"Gatewright support kit";

const wchar_t kIntroText[] =
    L"Gatewright now starts from a copy that records everything it says to the unit; "
    L"the Gatewright in %1 is not changed.\n\n"
    L"Do the update that failed, answer the boxes as usual, then close Gatewright.";

const wchar_t kDoneText[] =
    L"Please send this one file back to your Gatewright contact:\n\n%1";

const wchar_t kNoGatewrightText[] =
    L"Gatewright.exe was not found beside the support kit, in Program Files or in the "
    L"folder you picked, so there is nothing to record.";

const wchar_t kInsideText[] =
    L"The support kit lies inside Gatewright's folder %1: unzip it into a folder of its "
    L"own, for example on the desktop, and start it from there.";

const wchar_t kNoVendorText[] =
    L"There is no SiUSBXp.dll beside Gatewright.exe in %1: put the unit's USB library there "
    L"as Gatewright's guide says, then start the support kit again.";

const wchar_t kRunningText[] =
    L"Gatewright is running: close it, then start the support kit again.";

const wchar_t kUnwritableText[] =
    L"The support kit cannot make its working folder, neither in %1 nor in %2: free some "
    L"disk space there, then start it again.";

const wchar_t kCopyFailedText[] =
    L"The support kit could not copy %1 into its working folder, so it removed that folder "
    L"again: unzip the whole kit anew and start it again.";

const wchar_t kStartFailedText[] =
    L"The copy of Gatewright in %1 did not start, so nothing was recorded.";

const wchar_t kNoRecordingText[] =
    L"Gatewright ended without leaving a recording in %1, so there is nothing to send.";

const wchar_t kPackFailedText[] =
    L"The recording %1 could not be compressed: please send that file as it is.";

// The title of the folder picker, the last place Gatewright is looked for.
const wchar_t kPickFolderTitle[] = L"Pick the folder that holds Gatewright.exe";
