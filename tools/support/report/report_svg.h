// The report's two pictures, as inline SVG: the reply time of every
// exchange against the reply limit, and the flash page by page.
#pragma once

#include <string>
#include <vector>

#include "tools/support/report/recording_exchanges.h"
#include "tools/support/report/report_summary.h"

// How many of the slowest exchanges the plot marks and the page lists.
constexpr uint32_t kSlowestMarked = 5;

// The program stops at the first command left without an answer and at
// the first page refused, so its recording has a few such marks; only a
// damaged or made-up file has more, and they are counted, not drawn.
constexpr uint32_t kUnansweredMarked = 64;
constexpr uint32_t kPagesRinged = 64;

// Reply times on a log scale, 1 us to 10 s: a healthy unit's microseconds
// and the 2 s limit both stay readable.
constexpr double kPlotMinMs = 0.001;
constexpr double kPlotMaxMs = 10000.0;
// "1 µs", "10 µs", ... "10 s": a decade of that scale.
const char* TickLabel(double ms);

std::string ReplyTimePlot(const Recording& recording);
std::string FlashMap(const Recording& recording);

// The same map with each page (block * 32 + page) in a colour of the
// caller's and `marks` drawn over it; a mark finds its page's cell with
// PageCentre. `label` names the picture for a reader that cannot see it.
std::string FlashMapOf(const std::vector<const char*>& colours, const std::string& marks,
                       const char* label);
void PageCentre(uint32_t page, double* x, double* y);

// The colours a page's state is drawn in, for the legend beside the map.
const char* PageColour(PageState state);
