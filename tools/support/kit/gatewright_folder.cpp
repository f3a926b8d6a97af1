#include "tools/support/kit/gatewright_folder.h"

#include <windows.h>
#include <shlobj.h>

#include "tools/support/kit/kit_paths.h"
#include "tools/support/kit/kit_texts.h"

namespace {
// The install places: a 32-bit program on a 64-bit Windows sees the 32-bit
// Program Files as %ProgramFiles%, the 64-bit one as %ProgramW6432%.
const wchar_t* const kProgramFilesVariables[] = {L"ProgramFiles", L"ProgramFiles(x86)",
                                                 L"ProgramW6432"};

// SHBrowseForFolder is on every Windows from XP on; the new dialog style,
// with its edit box, wants OLE on the calling thread.
std::wstring AskForFolder() {
  if (EnvIsSet(L"GW_KIT_PICK_FOLDER")) return EnvValue(L"GW_KIT_PICK_FOLDER");
  OleInitialize(nullptr);
  BROWSEINFOW browse = {};
  browse.lpszTitle = kPickFolderTitle;
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  std::wstring picked;
  LPITEMIDLIST item = SHBrowseForFolderW(&browse);
  if (item != nullptr) {
    wchar_t path[MAX_PATH];
    if (SHGetPathFromIDListW(item, path)) picked = path;
    CoTaskMemFree(item);
  }
  OleUninitialize();
  return picked;
}
}  // namespace

bool HoldsGatewright(const std::wstring& folder) {
  return !folder.empty() && FileExists(Join(folder, L"Gatewright.exe"));
}

std::wstring VendorLibraryIn(const std::wstring& gatewrightFolder) {
  const std::wstring renamed = Join(gatewrightFolder, L"SiUSBXp.vendor.dll");
  if (FileExists(renamed)) return renamed;
  const std::wstring plain = Join(gatewrightFolder, L"SiUSBXp.dll");
  return FileExists(plain) ? plain : std::wstring();
}

std::wstring GatewrightAboveKit(const std::wstring& kitFolder) {
  for (std::wstring folder = ParentOf(kitFolder); !folder.empty(); folder = ParentOf(folder)) {
    if (HoldsGatewright(folder)) return folder;
  }
  return std::wstring();
}

std::wstring FindGatewrightFolder(const std::wstring& kitFolder) {
  if (HoldsGatewright(kitFolder)) return kitFolder;
  for (const wchar_t* variable : kProgramFilesVariables) {
    const std::wstring programFiles = EnvValue(variable);
    if (programFiles.empty()) continue;
    const std::wstring folder = Join(programFiles, L"Gatewright");
    if (HoldsGatewright(folder)) return folder;
  }
  const std::wstring picked = AskForFolder();
  return HoldsGatewright(picked) ? picked : std::wstring();
}
