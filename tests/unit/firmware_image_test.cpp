#include "update/firmware_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace {

TEST(FirmwareImageTest, LayoutAndSize) {
  EXPECT_EQ(kImageBlocks, 248u);
  EXPECT_EQ(kPagesPerBlock, 32u);
  EXPECT_EQ(kPageBytes, 16u);
  EXPECT_EQ(kBlockBytes, 512u);
  EXPECT_EQ(kImageBytes, 0x1F000u);
  EXPECT_EQ(sizeof FirmwareImage, 126976u);
}

// The embedding itself is checked against the file it was made from, so a
// shifted, cut or padded copy shows at its first wrong byte.
TEST(FirmwareImageTest, IsTheImageFileByteForByte) {
  std::ifstream file(GATEWRIGHT_IMAGE_FILE, std::ios::binary);
  ASSERT_TRUE(file) << "cannot read " << GATEWRIGHT_IMAGE_FILE;
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                   std::istreambuf_iterator<char>()};
  ASSERT_EQ(bytes.size(), sizeof FirmwareImage);
  const auto differ = std::mismatch(bytes.begin(), bytes.end(), FirmwareImage);
  EXPECT_TRUE(differ.first == bytes.end())
      << "the embedded image differs from " << GATEWRIGHT_IMAGE_FILE << " first at byte "
      << differ.first - bytes.begin();
}

#if defined(GATEWRIGHT_EMBEDS_SAMPLE_IMAGE)

using Page = std::array<uint8_t, 16>;

bool AllBytesAre(const Page& page, uint8_t value) {
  return std::all_of(page.begin(), page.end(), [value](uint8_t b) { return b == value; });
}

// The shipped sample makes a misplaced, repeated or lost page show: apart
// from a few blank pages (all FF or all 00), no two pages are alike.
TEST(SampleImageTest, EveryPageIsDistinctApartFromTheBlankOnes) {
  std::map<Page, int> firstSeenAt;  // page contents -> page number in the image
  int allFf = 0;
  int allZero = 0;
  for (int index = 0; index < int(kImageBlocks * kPagesPerBlock); ++index) {
    Page page;
    std::copy_n(FirmwareImage + index * kPageBytes, kPageBytes, page.begin());
    if (AllBytesAre(page, 0xFF)) {
      ++allFf;
    } else if (AllBytesAre(page, 0x00)) {
      ++allZero;
    } else {
      auto [where, inserted] = firstSeenAt.emplace(page, index);
      EXPECT_TRUE(inserted) << "page " << index % 32 << " of block " << index / 32
                            << " repeats page " << where->second % 32 << " of block "
                            << where->second / 32;
    }
  }
  EXPECT_GE(allFf, 1) << "the sample has no page of all FF";
  EXPECT_GE(allZero, 1) << "the sample has no page of all 00";
}

#else

TEST(SampleImageTest, EveryPageIsDistinctApartFromTheBlankOnes) {
  GTEST_SKIP() << "a supplied image is embedded, not the sample";
}

#endif

}  // namespace
