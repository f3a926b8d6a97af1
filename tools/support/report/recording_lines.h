// A recording's text cut into lines, each checked to be text and read as a
// call or a note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/support/recording_format/recording_format.h"

struct TextLine {
  const char* start;
  size_t length;      // without its newline, nor a CR before it
  size_t fullLength;  // with that CR
};
// The line at `at`; moves `at` past its newline.
TextLine NextLine(const char* text, size_t length, size_t* at);

enum class LineKind { Blank, Call, Note, Broken };
// A call line read into `call`; Broken with `error` naming line `number`
// and why it is no recording line.
LineKind ReadLine(const TextLine& line, uint32_t number, RecordedCall* call, std::string* error);
