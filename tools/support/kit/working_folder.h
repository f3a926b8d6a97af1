// The kit's working folder: a dated folder of its own that the user can
// write to, holding the copy of Gatewright that records and, at the end, the
// one file to send back. The installed folder is only ever read.
#pragma once

#include <string>

// The two places a working folder may go, in the order they are tried:
// %LOCALAPPDATA%\Gatewright\support-kit (XP: Local Settings\Application
// Data), then %TEMP%\Gatewright-support-kit.
std::wstring LocalAppDataRoot();
std::wstring TempRoot();

// Makes a new dated folder YYYYMMDD-HHMMSS under the first root that takes
// it, the root's missing folders included; empty when neither does.
std::wstring MakeWorkingFolder();

// Copies the three files the recording run needs: Gatewright.exe from
// Gatewright's folder, the vendor's library (`vendorLibrary`) as
// SiUSBXp.vendor.dll, and the kit's recording library as SiUSBXp.dll.
// On a failure removes the working folder again and sets `failed` to the
// file that could not be copied.
bool CopyIntoWorkingFolder(const std::wstring& gatewrightFolder,
                           const std::wstring& vendorLibrary, const std::wstring& kitFolder,
                           const std::wstring& workingFolder, std::wstring* failed);

// Deletes the files of `folder` (it has no subfolders), then the folder.
void RemoveWorkingFolder(const std::wstring& folder);

// Deletes the copies once the recording is packed: the one file to send
// stays alone in the folder.
void RemoveCopies(const std::wstring& workingFolder);

// The recording library's name in the kit: not SiUSBXp.dll, so that it
// cannot be taken for the vendor's file wherever the kit is unzipped.
extern const wchar_t kKitRecorderName[];
