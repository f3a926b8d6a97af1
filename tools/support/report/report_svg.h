// The report's two pictures, as inline SVG: the reply time of every
// exchange against the reply limit, and the flash page by page.
#pragma once

#include <string>

#include "tools/support/report/recording_exchanges.h"
#include "tools/support/report/report_summary.h"

// How many of the slowest exchanges the plot marks and the page lists.
constexpr uint32_t kSlowestMarked = 5;

// The program stops at the first command left without an answer and at
// the first page refused, so its recording has a few such marks; only a
// damaged or made-up file has more, and they are counted, not drawn.
constexpr uint32_t kUnansweredMarked = 64;
constexpr uint32_t kPagesRinged = 64;

std::string ReplyTimePlot(const Recording& recording);
std::string FlashMap(const Recording& recording);

// The colours a page's state is drawn in, for the legend beside the map.
const char* PageColour(PageState state);
