// Where the support kit finds the Gatewright it records.
#pragma once

#include <string>

// True when `folder` holds Gatewright.exe.
bool HoldsGatewright(const std::wstring& folder);

// The nearest folder above the kit's own that holds Gatewright.exe (the kit
// unzipped inside Gatewright's folder); empty when there is none.
std::wstring GatewrightAboveKit(const std::wstring& kitFolder);

// The vendor's library beside Gatewright.exe: SiUSBXp.vendor.dll when the
// recording library was put in place by hand before (it then stands as
// SiUSBXp.dll, and copying it as the vendor's would make it forward to
// itself), else SiUSBXp.dll. Empty when there is neither.
std::wstring VendorLibraryIn(const std::wstring& gatewrightFolder);

// Gatewright's folder: the kit's own when Gatewright.exe is beside it, else
// the usual install places (%ProgramFiles%\Gatewright, then the 32-bit and
// 64-bit Program Files of a 64-bit Windows), else the folder the user picks.
// Empty when none of them holds Gatewright.exe or the user cancelled.
//
// Test seam: GW_KIT_PICK_FOLDER, when set, is the picked folder instead of
// the picker's answer (set but empty: the user cancelled), so a test needs
// no dialog.
std::wstring FindGatewrightFolder(const std::wstring& kitFolder);
