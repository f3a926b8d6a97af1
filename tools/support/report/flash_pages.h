// The unit's flash page by page, as the recording's WritePage exchanges left it.
#pragma once

#include <vector>

#include "tools/support/report/recording_exchanges.h"

// The pages in flash order, block * 32 + page.
enum class PageState { NotReached, Accepted, Refused, Unanswered };
std::vector<PageState> FlashPages(const Recording& recording);
