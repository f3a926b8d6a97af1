#include "tools/support/report/flash_pages.h"


std::vector<PageState> FlashPages(const Recording& r) {
  std::vector<PageState> pages(kFlashPages, PageState::NotReached);
  for (const Exchange& e : r.exchanges) {
    if (e.id.command != PacketKind::WritePage || e.id.block == kNoNumber ||
        e.id.block >= static_cast<int32_t>(kFlashBlocks) ||
        e.id.page >= static_cast<int32_t>(kFlashPagesPerBlock)) {
      continue;
    }
    PageState& page = pages[static_cast<uint32_t>(e.id.block) * kFlashPagesPerBlock +
                            static_cast<uint32_t>(e.id.page)];
    page = ReplyAccepts(e) ? PageState::Accepted
                           : ReplyRefuses(e) ? PageState::Refused : PageState::Unanswered;
  }
  return pages;
}
