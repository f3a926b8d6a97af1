#include "tools/support/report/compare_svg.h"

#include <algorithm>
#include <cmath>

#include "tools/support/report/packet_names.h"
#include "tools/support/report/attempt_stops.h"
#include "tools/support/report/reply_spread.h"
#include "tools/support/report/reply_times.h"
#include "tools/support/report/report_svg.h"
#include "tools/support/report/report_text.h"

namespace {

// The histograms: ten bins a decade, one row per attempt.
constexpr int kBinsPerDecade = 10;
constexpr int kHistLeft = 96, kHistTop = 46, kHistWidth = 940, kRowHeight = 48, kRowGap = 10;
constexpr int kHistSvgWidth = kHistLeft + kHistWidth + 30;

int Decades() { return static_cast<int>(std::lround(std::log10(kPlotMaxMs / kPlotMinMs))); }

double MsX(double ms) {
  ms = std::min(std::max(ms, kPlotMinMs), kPlotMaxMs);
  return kHistLeft + kHistWidth * std::log10(ms / kPlotMinMs) / Decades();
}

double UsX(uint64_t us) { return MsX(static_cast<double>(us) / 1000.0); }

std::vector<uint32_t> Bins(const std::vector<uint64_t>& sortedUs) {
  const int bins = Decades() * kBinsPerDecade;
  std::vector<uint32_t> counts(bins, 0);
  for (uint64_t us : sortedUs) {
    const double ms = std::max(static_cast<double>(us) / 1000.0, kPlotMinMs);
    const int bin = static_cast<int>(std::floor(std::log10(ms / kPlotMinMs) * kBinsPerDecade));
    ++counts[std::min(std::max(bin, 0), bins - 1)];
  }
  return counts;
}

int RowTop(size_t row) { return kHistTop + static_cast<int>(row) * (kRowHeight + kRowGap); }

// Under the decade lines, which the bars then cover.
std::string RowFrame(size_t row) {
  return Printf("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#fbfbfb\" "
                "stroke=\"#999\"/>\n",
                kHistLeft, RowTop(row), kHistWidth, kRowHeight);
}

std::string HistogramRow(size_t row, const std::vector<uint64_t>& sortedUs, uint32_t mostInABin) {
  const int top = RowTop(row);
  std::string svg = Printf("<text x=\"%d\" y=\"%d\" text-anchor=\"end\" font-weight=\"bold\" "
                "font-size=\"15\" fill=\"#222\">%s</text>",
                kHistLeft - 8, top + kRowHeight / 2 - 2, AttemptLetter(row).c_str());
  svg += Printf("<text x=\"%d\" y=\"%d\" text-anchor=\"end\" fill=\"#555\" font-size=\"11\">"
                "%s replies</text>\n",
                kHistLeft - 8, top + kRowHeight / 2 + 14, Thousands(sortedUs.size()).c_str());
  if (sortedUs.empty()) {
    return svg + Printf("<text x=\"%d\" y=\"%d\" fill=\"#555\">no reply</text>\n",
                        kHistLeft + 8, top + kRowHeight / 2 + 4);
  }
  const std::vector<uint32_t> counts = Bins(sortedUs);
  const double binWidth = static_cast<double>(kHistWidth) / static_cast<double>(counts.size());
  // Counts on a log scale: a few late replies stand beside thousands of quick ones.
  const double scale = std::log10(1.0 + mostInABin);
  svg += "<path fill=\"#2a6fb0\" d=\"";
  for (size_t bin = 0; bin < counts.size(); ++bin) {
    if (counts[bin] == 0) continue;
    const double height =
        std::max(2.0, (kRowHeight - 4) * std::log10(1.0 + counts[bin]) / scale);
    svg += Printf("M%.1f %dh%.1fv%.1fh%.1fz", kHistLeft + binWidth * static_cast<double>(bin),
                  top + kRowHeight, binWidth - 1, -height, -(binWidth - 1));
  }
  svg += "\"/>\n";
  const ReplySpread spread = SpreadOf(sortedUs);
  svg += Printf("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#000\" "
                "stroke-width=\"2\"/>",
                UsX(spread.medianUs), top - 3, UsX(spread.medianUs), top + kRowHeight + 3);
  svg += Printf("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#000\" "
                "stroke-width=\"1.5\" stroke-dasharray=\"3 2\"/>\n",
                UsX(spread.p99Us), top - 3, UsX(spread.p99Us), top + kRowHeight + 3);
  return svg;
}

// Decades along the bottom, lines across every row, the late and limit lines.
std::string HistogramAxes(int bottom) {
  std::string svg;
  for (double ms = kPlotMinMs; ms <= kPlotMaxMs * 1.01; ms *= 10) {
    const double x = MsX(ms);
    svg += Printf("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#ddd\"/>"
                  "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" fill=\"#444\">%s</text>\n",
                  x, kHistTop, x, bottom, x, bottom + 16, TickLabel(ms));
  }
  // Their labels one above the other, each ending at its line: the two
  // lie too close on this scale to stand side by side.
  const double late = UsX(kLateReplyUs), limit = UsX(kReplyLimitUs);
  svg += Printf("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#e07b00\" "
                "stroke-width=\"1.5\" stroke-dasharray=\"2 3\"/>"
                "<text x=\"%.1f\" y=\"%d\" text-anchor=\"end\" fill=\"#b35f00\">late %s</text>\n",
                late, kHistTop - 14, late, bottom, late - 4, kHistTop - 6,
                FormatMs(kLateReplyUs).c_str());
  svg += Printf("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#d0191b\" "
                "stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>"
                "<text x=\"%.1f\" y=\"%d\" text-anchor=\"end\" fill=\"#d0191b\">reply limit "
                "%s</text>\n",
                limit, kHistTop - 30, limit, bottom, limit - 4, kHistTop - 22,
                FormatMs(kReplyLimitUs).c_str());
  svg += Printf("<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" fill=\"#222\">write to first "
                "reply byte</text>\n",
                kHistLeft + kHistWidth / 2, bottom + 36);
  return svg;
}

// The attempts that stopped on each page, in the order first met.
struct Stop {
  uint32_t page;
  std::string letters;
  std::string name;
};

std::vector<Stop> Stops(const std::vector<Attempt>& attempts) {
  std::vector<Stop> stops;
  for (size_t i = 0; i < attempts.size(); ++i) {
    const Summary& s = attempts[i].summary;
    if (StopPage(attempts[i]).empty() || s.block >= static_cast<int32_t>(kFlashBlocks) ||
        s.page >= static_cast<int32_t>(kFlashPagesPerBlock)) {
      continue;
    }
    const uint32_t page = static_cast<uint32_t>(s.block) * kFlashPagesPerBlock +
                          static_cast<uint32_t>(s.page);
    auto same = std::find_if(stops.begin(), stops.end(),
                             [&](const Stop& t) { return t.page == page; });
    if (same != stops.end()) {
      same->letters += ", " + AttemptLetter(i);
    } else {
      stops.push_back({page, AttemptLetter(i), StopPage(attempts[i])});
    }
  }
  return stops;
}

std::string StopMarks(const std::vector<Attempt>& attempts) {
  std::string svg;
  for (const Stop& stop : Stops(attempts)) {
    double x = 0, y = 0;
    PageCentre(stop.page, &x, &y);
    const bool left = stop.page / kFlashPagesPerBlock > kFlashBlocks / 2;
    svg += Printf("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"10\" fill=\"none\" stroke=\"#000\" "
                  "stroke-width=\"2\"/><text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\" "
                  "font-weight=\"bold\" font-size=\"13\" fill=\"#000\" stroke=\"#fff\" "
                  "stroke-width=\"3\" paint-order=\"stroke\">%s: %s</text>\n",
                  x, y, x + (left ? -14 : 14), y + 4, left ? "end" : "start",
                  stop.letters.c_str(), stop.name.c_str());
  }
  return svg;
}

}  // namespace

std::vector<SharedPage> SharedPages(const std::vector<Attempt>& attempts) {
  std::vector<uint32_t> accepted(kFlashPages, 0);
  std::vector<SharedPage> shared(kFlashPages, SharedPage::ByNone);
  for (const Attempt& a : attempts) {
    const std::vector<PageState> pages = FlashPages(a.recording);
    for (uint32_t i = 0; i < kFlashPages; ++i) {
      if (pages[i] == PageState::Accepted) ++accepted[i];
      if (pages[i] == PageState::Refused) shared[i] = SharedPage::Refused;
      if (pages[i] == PageState::Unanswered && shared[i] != SharedPage::Refused) {
        shared[i] = SharedPage::Unanswered;
      }
    }
  }
  for (uint32_t i = 0; i < kFlashPages; ++i) {
    if (shared[i] != SharedPage::ByNone || accepted[i] == 0) continue;
    shared[i] = accepted[i] == attempts.size() ? SharedPage::ByEvery : SharedPage::BySome;
  }
  return shared;
}

const char* SharedPageColour(SharedPage page) {
  switch (page) {
    case SharedPage::ByEvery:
      return PageColour(PageState::Accepted);
    case SharedPage::BySome:
      return "#a9d6a9";
    case SharedPage::Refused:
      return PageColour(PageState::Refused);
    case SharedPage::Unanswered:
      return PageColour(PageState::Unanswered);
    case SharedPage::ByNone:
      break;
  }
  return PageColour(PageState::NotReached);
}

std::string StopsMap(const std::vector<Attempt>& attempts) {
  std::vector<const char*> colours;
  for (SharedPage page : SharedPages(attempts)) colours.push_back(SharedPageColour(page));
  return FlashMapOf(colours, StopMarks(attempts),
                    "Flash pages by block, where each attempt stopped");
}

std::string ReplyHistograms(const std::vector<Attempt>& attempts) {
  std::vector<std::vector<uint64_t>> times;
  uint32_t mostInABin = 1;
  for (const Attempt& a : attempts) {
    times.push_back(SortedReplyTimes(a.recording));
    for (uint32_t count : Bins(times.back())) mostInABin = std::max(mostInABin, count);
  }
  const int bottom = RowTop(attempts.size()) - kRowGap;
  const int height = bottom + 48;
  std::string svg = Printf(
      "<svg width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" "
      "font-size=\"12\" role=\"img\" aria-label=\"Reply times of each attempt\">\n",
      kHistSvgWidth, height, kHistSvgWidth, height);
  for (size_t row = 0; row < attempts.size(); ++row) svg += RowFrame(row);
  svg += HistogramAxes(bottom);
  for (size_t row = 0; row < attempts.size(); ++row) {
    svg += HistogramRow(row, times[row], mostInABin);
  }
  return svg + "</svg>\n";
}
