#include "update/flash_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/unit_connection.h"
#include "tests/fakes/conversation.h"
#include "tests/fakes/fake_world.h"
#include "tests/fakes/update_script.h"
#include "update/firmware_image.h"

namespace {

using fake::Op;
using fake::Script;

constexpr uint32_t kBoxStandMs = 250;

class FlashWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::OpenFreshUnit(kBoxStandMs); }
  void TearDown() override { fake::Reset(); }


  static int WritePages() { return int(fake::TheWorld().Writes(fake::Command::WritePage).size()); }
};

TEST_F(FlashWriterTest, AcceptingUnitReceivesTheWholeImageInOrder) {
  EXPECT_TRUE(WriteFlashImage());

  Script expected(0, kBoxStandMs);
  fake::FlashWrite(expected);
  EXPECT_TRUE(fake::SameConversation(expected.lines, fake::Conversation()));

  const fake::World& w = fake::TheWorld();
  EXPECT_EQ(w.Writes(fake::Command::SetBlockIndex).size(), facts::CountOf(UnitCommand::SetBlockIndex));
  EXPECT_EQ(WritePages(), static_cast<int>(facts::CountOf(UnitCommand::WritePage)));
  EXPECT_TRUE(std::equal(w.flash.begin(), w.flash.end(), FirmwareImage))
      << "the unit's flash differs from the image";
  for (size_t page = 0; page < w.pageWrites.size(); ++page)
    ASSERT_EQ(w.pageWrites[page], 1) << "page " << page % 32 << " of block " << page / 32;
}

TEST_F(FlashWriterTest, ProgressRowAfterEveryBlock) {
  ASSERT_TRUE(WriteFlashImage());
  std::vector<fake::Event> rows = fake::TheWorld().Rows();
  ASSERT_EQ(rows.size(), 248u);
  for (int block = 0; block < 248; ++block) {
    const fake::Event& row = rows[block];
    EXPECT_EQ(row.row, StatusRowTop);
    EXPECT_EQ(row.text, fake::ProgressText(block)) << "after block " << block;
    EXPECT_EQ(row.text.size(), block <= 24 ? 52u : 53u) << "after block " << block;
    EXPECT_EQ(row.text.find(L"100.0"), std::wstring::npos) << "after block " << block;
  }

  // The values as the user reads them at a few points of the write.
  struct Point {
    int block;
    const wchar_t* shown;
    size_t length;
  } const points[] = {
      {0, L"0.0", 52},    {1, L"0.4", 52},    {24, L"9.7", 52},  {25, L"10.1", 53},
      {31, L"12.5", 53},  {124, L"50.0", 53}, {247, L"99.6", 53},
  };
  for (const Point& p : points) {
    std::wstring text = L"Flash write:  " + std::wstring(p.shown) + L" %" + std::wstring(33, L' ');
    EXPECT_EQ(rows[p.block].text, text) << "after block " << p.block;
    EXPECT_EQ(rows[p.block].text.size(), p.length) << "after block " << p.block;
  }
}

// A rejected block index is reported and tolerated: the block's pages and
// its progress row follow, and the write goes on to the end.
TEST_F(FlashWriterTest, RejectedBlockIndexIsReportedAndItsPagesStillGoOut) {
  for (int rejected : {0, 100, 247}) {
    SCOPED_TRACE("SetBlockIndex rejected for block " + std::to_string(rejected));
    fake::OpenFreshUnit(kBoxStandMs);
    fake::TheWorld().reply = fake::RejectWhen([rejected](const fake::Event& e) {
      return e.command == fake::Command::SetBlockIndex && e.block == rejected;
    });

    EXPECT_TRUE(WriteFlashImage());

    Script expected(0, kBoxStandMs);
    fake::FlashWrite(expected, [rejected](const facts::Exchange& e) {
      return e.command == UnitCommand::SetBlockIndex && e.block == rejected;
    });
    EXPECT_TRUE(fake::SameConversation(expected.lines, fake::Conversation()));
  }
}

// A rejected page ends the write at once: no further page or block, no
// progress row for its block, and a box that says which page failed.
TEST_F(FlashWriterTest, RejectedPageEndsTheWrite) {
  struct Case {
    int block, page;
    bool sendFails;  // the exchange itself failed rather than the unit saying no
  } const cases[] = {
      {0, 0, false}, {0, 31, false}, {1, 0, false}, {17, 5, false}, {247, 31, false}, {3, 9, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("page " + std::to_string(c.page) + " of block " + std::to_string(c.block) +
                 (c.sendFails ? ", send fails" : ", rejected"));
    fake::OpenFreshUnit(kBoxStandMs);
    auto isThePage = [c](const fake::Event& e) {
      return e.command == fake::Command::WritePage && e.block == c.block && e.page == c.page;
    };
    if (c.sendFails) {
      fake::TheWorld().failCall = [isThePage](const fake::Event& e) {
        return e.op == Op::WriteDevice && isThePage(e);
      };
    } else {
      fake::TheWorld().reply = fake::RejectWhen(isThePage);
    }

    EXPECT_FALSE(WriteFlashImage());

    Script expected(0, kBoxStandMs);
    const facts::Exchange& page = *facts::FindExchange(UnitCommand::WritePage, c.block, c.page);
    if (c.sendFails) {
      fake::Exchanges(expected, facts::ExchangeNumber(UnitCommand::SetBlockIndex, 0),
                      page.number - 1);
      expected.Send(facts::PacketOf(page), 1);
      expected.Box(L"Error Sending Code", L" ", MB_ICONWARNING);
      expected.Box(facts::RefusalText(page), facts::kCriticalCaption, MB_ICONWARNING);
    } else {
      fake::FlashWrite(expected, [&page](const facts::Exchange& e) { return &e == &page; });
    }
    EXPECT_TRUE(fake::SameConversation(expected.lines, fake::Conversation()));

    EXPECT_EQ(WritePages(), c.block * static_cast<int>(kPagesPerBlock) + c.page + 1);
    std::vector<fake::Event> rows = fake::TheWorld().Rows();
    if (c.block == 0) {
      EXPECT_TRUE(rows.empty());
    } else {
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(rows.back().text, fake::ProgressText(c.block - 1));
    }
  }
}

TEST_F(FlashWriterTest, UnitRejectingEverythingStopsAfterOneCommandOfEachKind) {
  fake::TheWorld().reply = fake::RejectWhen([](const fake::Event&) { return true; });

  EXPECT_FALSE(WriteFlashImage());

  Script expected(0, kBoxStandMs);
  fake::FlashWrite(expected, [](const facts::Exchange&) { return true; });
  EXPECT_TRUE(fake::SameConversation(expected.lines, fake::Conversation()));
}

}  // namespace
