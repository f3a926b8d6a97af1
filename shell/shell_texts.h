// What the shell itself shows, exactly as the user reads it: the banners the
// window starts with and the reason Windows gives for a held-off shutdown.
// The menus, the title and the About box are in resources/gatewright.rc.
// Portable, so that the checks of the guide and the docs see these too.
#pragma once

inline constexpr wchar_t kBannerTopText[] = L"Tessaron FPGA Update";
inline constexpr wchar_t kBannerBottomText[] = L"Version: 31";
inline constexpr wchar_t kShutdownBlockReasonText[] =
    L"Firmware update in progress. Do not turn power off.";
