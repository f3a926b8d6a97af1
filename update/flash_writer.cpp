#include "update/flash_writer.h"

#include <cstring>
#include <cwchar>

#include "device/command_set.h"
#include "platform/platform.h"
#include "platform/status_output.h"
#include "update/critical_error.h"
#include "update/firmware_image.h"

namespace {

static_assert(kWritePageBytes == kWritePageHeaderBytes + kPageBytes,
              "a WritePage packet carries exactly one page");

// The trailing spaces blank whatever longer text the row showed before.
const wchar_t kProgressFormat[] = L"Flash write:  %03.1f %c                                 ";

}  // namespace

// The index of the block just written, not the count of blocks done: the
// value lags one block, so the last row reads 99.6 and none 100.0.
void FormatProgressText(wchar_t (&text)[kProgressTextChars], uint32_t block) {
  // Every step is rounded to single precision. On x87 an intermediate would
  // otherwise keep extended precision, so each is stored through a volatile.
  volatile float value = static_cast<float>(block);
  value = value / 248.0f;
  value = value * 100.0f;
  std::swprintf(text, kProgressTextChars, kProgressFormat, static_cast<double>(value), L'%');
}

namespace {

// Formatting happens only here, on the way out.
void ReportRejectedPage(uint32_t block, uint32_t page) {
  wchar_t text[64];
  std::swprintf(text, sizeof text / sizeof text[0], L"ERROR writing flash page %u of block %u !",
                static_cast<unsigned>(page), static_cast<unsigned>(block));
  ShowMessageBox(text, kCriticalErrorCaption, MB_ICONWARNING);
}

}  // namespace

bool WriteFlashImage() {
  // The header is set once; each page only replaces the 16 data bytes.
  uint8_t pageCommand[kWritePageBytes] = {};
  std::memcpy(pageCommand, kWritePageHeader, kWritePageHeaderBytes);
  uint8_t blockCommand[kSetBlockIndexBytes];
  wchar_t progress[kProgressTextChars];

  WaitMs(kWriteStartDelayMs);
  uint32_t offset = 0;  // runs across all blocks
  for (uint32_t block = 0; block < kImageBlocks; ++block) {
    WaitMs(kBlockDelayMs);
    BuildSetBlockIndex(blockCommand, static_cast<uint8_t>(block));
    if (!SendCommand(blockCommand, sizeof blockCommand)) {
      // Tolerated: the block's pages follow as if it had been selected.
      ShowMessageBox(L"ERROR setting Block Index mode !", kCriticalErrorCaption, MB_ICONWARNING);
    }
    for (uint32_t page = 0; page < kPagesPerBlock; ++page) {
      std::memcpy(pageCommand + kWritePageHeaderBytes, FirmwareImage + offset, kPageBytes);
      if (!SendCommand(pageCommand, sizeof pageCommand)) {
        ReportRejectedPage(block, page);
        return false;
      }
      offset += kPageBytes;
    }
    FormatProgressText(progress, block);
    DrawStatusText(progress, StatusRowTop);
  }
  return true;
}
