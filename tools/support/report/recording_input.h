// A recording's text from its file, plain or gzipped as support receives it.
#pragma once

#include <string>

// Reads and, when the file is gzip, unpacks it. False with `error` saying
// why (missing, unreadable, damaged or truncated, larger than any recording).
bool ReadRecordingFile(const char* path, std::string* text, std::string* error);

// The same for bytes already in memory; `name` is for the error.
bool UnpackRecording(const std::string& bytes, const char* name, std::string* text,
                     std::string* error);
