// The recording run: the copy of Gatewright in the working folder, started
// with GW_RECORD_FILE naming the recording, waited for until it ends.
#pragma once

#include <string>

// The recording's path in the working folder: the recording library's dated
// name, gatewright-recording-YYYYMMDD-HHMMSS.txt, whose date the report shows.
std::wstring RecordingPathIn(const std::wstring& workingFolder);

// Starts the copy and waits for it; false when it could not be started.
bool RunRecordingCopy(const std::wstring& workingFolder, const std::wstring& recording);
