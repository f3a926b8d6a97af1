// Streams the embedded firmware image into the unit's flash, block by block
// and page by page, showing the progress on the top status row.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kWriteStartDelayMs = 10;
constexpr uint32_t kBlockDelayMs = 50;
// Room for the progress text, terminator included; it never needs more than 54.
constexpr size_t kProgressTextChars = 80;

// Expects the unit open and BeginUpdate sent. True when every block went out
// and every page was accepted; false at the first rejected page, after its
// box, with nothing more sent. A rejected block index is reported and the
// block's pages still go out.
bool WriteFlashImage();

// The progress row after the given block, formatted into the buffer.
void FormatProgressText(wchar_t (&text)[kProgressTextChars], uint32_t block);
