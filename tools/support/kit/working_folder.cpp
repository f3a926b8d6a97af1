#include "tools/support/kit/working_folder.h"

#include <windows.h>
#include <shlobj.h>

#include "tools/support/kit/kit_paths.h"

const wchar_t kKitRecorderName[] = L"Gatewright-recording-library.dll";

namespace {
// The copies, by the folder each comes from, in order. The recording
// library last: it is the one the kit brings, so a kit that lost it shows
// the removal of a half-made folder.
enum Source { kFromGatewright, kVendorLibrary, kFromKit };
struct CopiedFile {
  Source source;
  const wchar_t* name;    // in its folder (kVendorLibrary: given whole)
  const wchar_t* target;  // in the working folder
};
const CopiedFile kCopies[] = {
    {kFromGatewright, L"Gatewright.exe", L"Gatewright.exe"},
    {kVendorLibrary, nullptr, L"SiUSBXp.vendor.dll"},
    {kFromKit, kKitRecorderName, L"SiUSBXp.dll"},
};

// Creates `folder` and every missing folder above it; true when it exists.
bool MakeFolders(const std::wstring& folder) {
  if (CreateDirectoryW(folder.c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS) {
    return (GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  const std::wstring parent = ParentOf(folder);
  if (error != ERROR_PATH_NOT_FOUND || parent.empty() || !MakeFolders(parent)) return false;
  return CreateDirectoryW(folder.c_str(), nullptr) != 0;
}

// A new dated folder under `root`; a second start in the same second gets
// -2, -3 and so on. Empty when the root refuses it.
std::wstring MakeDatedFolder(const std::wstring& root) {
  if (root.empty() || !MakeFolders(root)) return std::wstring();
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t stamp[32];
  wsprintfW(stamp, L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
            now.wMinute, now.wSecond);
  for (int attempt = 1; attempt < 100; ++attempt) {
    std::wstring folder = Join(root, stamp);
    if (attempt > 1) {
      wchar_t suffix[8];
      wsprintfW(suffix, L"-%d", attempt);
      folder += suffix;
    }
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::wstring();
  }
  return std::wstring();
}
}  // namespace

std::wstring LocalAppDataRoot() {
  wchar_t path[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) {
    return std::wstring();
  }
  return Join(Join(path, L"Gatewright"), L"support-kit");
}

std::wstring TempRoot() {
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, path);
  if (length == 0 || length > MAX_PATH) return std::wstring();
  return Join(path, L"Gatewright-support-kit");
}

std::wstring MakeWorkingFolder() {
  const std::wstring folder = MakeDatedFolder(LocalAppDataRoot());
  return folder.empty() ? MakeDatedFolder(TempRoot()) : folder;
}

bool CopyIntoWorkingFolder(const std::wstring& gatewrightFolder,
                           const std::wstring& vendorLibrary, const std::wstring& kitFolder,
                           const std::wstring& workingFolder, std::wstring* failed) {
  for (const CopiedFile& file : kCopies) {
    const std::wstring source =
        file.source == kVendorLibrary ? vendorLibrary
        : Join(file.source == kFromKit ? kitFolder : gatewrightFolder, file.name);
    const std::wstring target = Join(workingFolder, file.target);
    if (!CopyFileW(source.c_str(), target.c_str(), TRUE)) {
      *failed = source;
      RemoveWorkingFolder(workingFolder);
      return false;
    }
    // A copy of a read-only file is read-only, and would refuse its deletion.
    SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  return true;
}

void RemoveWorkingFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Join(folder, L"*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(Join(folder, found.cFileName).c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

void RemoveCopies(const std::wstring& workingFolder) {
  for (const CopiedFile& file : kCopies) {
    DeleteFileW(Join(workingFolder, file.target).c_str());
  }
}
