#include "tools/support/report/flash_pages.h"

#include "tools/rigs/unit_model/unit_model.h"

std::vector<PageState> FlashPages(const Recording& r) {
  std::vector<PageState> pages(kUnitPages, PageState::NotReached);
  for (const Exchange& e : r.exchanges) {
    if (e.id.command != UnitCommand::WritePage || e.id.block == kAnyNumber ||
        e.id.block >= static_cast<int32_t>(kUnitBlocks) ||
        e.id.page >= static_cast<int32_t>(kUnitPagesPerBlock)) {
      continue;
    }
    PageState& page = pages[static_cast<uint32_t>(e.id.block) * kUnitPagesPerBlock +
                            static_cast<uint32_t>(e.id.page)];
    page = ReplyAccepts(e) ? PageState::Accepted
                           : ReplyRefuses(e) ? PageState::Refused : PageState::Unanswered;
  }
  return pages;
}
