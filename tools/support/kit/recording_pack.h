// The recording, gzipped for sending: a full update's 1.9 MB become about
// 250 KB. The report (tools/support/report) reads the .gz as it is.
#pragma once

#include <string>

// Writes `recording`.gz and deletes `recording`; returns the .gz's path, or
// empty (and no .gz) when it could not be written.
std::wstring PackRecording(const std::wstring& recording);
