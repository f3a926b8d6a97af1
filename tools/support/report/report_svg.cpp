#include "tools/support/report/report_svg.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/support/report/report_text.h"

namespace {

constexpr int kPlotLeft = 80, kPlotTop = 34, kPlotWidth = 1000, kPlotHeight = 280;
constexpr int kPlotSvgWidth = kPlotLeft + kPlotWidth + 30;
constexpr int kPlotSvgHeight = kPlotTop + kPlotHeight + 56;

double MsY(double ms) {
  if (ms < kPlotMinMs) ms = kPlotMinMs;
  if (ms > kPlotMaxMs) ms = kPlotMaxMs;
  const double span = std::log10(kPlotMaxMs) - std::log10(kPlotMinMs);
  return kPlotTop + kPlotHeight * (std::log10(kPlotMaxMs) - std::log10(ms)) / span;
}

double ExchangeX(uint32_t number, uint32_t count) {
  if (count <= 1) return kPlotLeft + kPlotWidth / 2.0;
  return kPlotLeft + kPlotWidth * static_cast<double>(number - 1) / (count - 1);
}

}  // namespace

const char* TickLabel(double ms) {
  static const char* const kLabels[] = {"1 µs", "10 µs", "100 µs", "1 ms", "10 ms", "100 ms",
                                        "1 s", "10 s"};
  const int index = static_cast<int>(std::lround(std::log10(ms) - std::log10(kPlotMinMs)));
  return kLabels[index];
}

namespace {

uint32_t NiceStep(uint32_t count) {
  static const uint32_t kSteps[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000};
  for (uint32_t step : kSteps) {
    if (count / step <= 10) return step;
  }
  return count / 10 + 1;
}

// The plot's frame: its box and a line at each decade of reply time.
std::string PlotFrame() {
  std::string svg = Printf(
      "<svg width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
      "font-family=\"sans-serif\" font-size=\"12\" role=\"img\" "
      "aria-label=\"Reply time per exchange\">\n",
      kPlotSvgWidth, kPlotSvgHeight, kPlotSvgWidth, kPlotSvgHeight);
  svg += Printf("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#fbfbfb\" "
                "stroke=\"#999\"/>\n",
                kPlotLeft, kPlotTop, kPlotWidth, kPlotHeight);
  // Decades.
  for (double ms = kPlotMinMs; ms <= kPlotMaxMs * 1.01; ms *= 10) {
    const double y = MsY(ms);
    svg += Printf("<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ddd\"/>"
                  "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\" fill=\"#444\">%s</text>\n",
                  kPlotLeft, y, kPlotLeft + kPlotWidth, y, kPlotLeft - 6, y + 4, TickLabel(ms));
  }
  return svg;
}

// Exchange numbers along the bottom.
std::string ExchangeAxis(uint32_t count) {
  if (count == 0) return "";
  std::string svg;
  const uint32_t step = NiceStep(count);
  for (uint32_t n = step; n <= count; n += step) {
    const double x = ExchangeX(n, count);
    svg += Printf("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#999\"/>"
                  "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" fill=\"#444\">%u</text>\n",
                  x, kPlotTop + kPlotHeight, x, kPlotTop + kPlotHeight + 5, x,
                  kPlotTop + kPlotHeight + 18, n);
  }
  const double x1 = ExchangeX(1, count);
  svg += Printf("<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" fill=\"#444\">1</text>\n", x1,
                kPlotTop + kPlotHeight + 18);
  return svg;
}

// Blocks along the top, each where it is first selected: a recording that
// selects one again and again still gets one label.
std::string BlockLabels(const Recording& r, uint32_t count) {
  std::string svg;
  std::vector<int32_t> labelled;
  for (const Exchange& e : r.exchanges) {
    if (e.id.command != PacketKind::SetBlockIndex || e.id.block % 50 != 0 ||
        std::find(labelled.begin(), labelled.end(), e.id.block) != labelled.end()) {
      continue;
    }
    labelled.push_back(e.id.block);
    const double x = ExchangeX(e.id.writeNumber, count);
    svg += Printf("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"#bbb\" "
                  "stroke-dasharray=\"2 3\"/><text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" "
                  "fill=\"#777\" font-size=\"11\">block %d</text>\n",
                  x, kPlotTop, x, kPlotTop + kPlotHeight, x, kPlotTop - 6, e.id.block);
  }
  return svg;
}

std::string AxisTitles(uint32_t count) {
  std::string svg = Printf("<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" fill=\"#222\">exchange "
                "(command write), 1 to %u</text>\n",
                kPlotLeft + kPlotWidth / 2, kPlotTop + kPlotHeight + 38, count);
  svg += Printf("<text x=\"16\" y=\"%d\" text-anchor=\"middle\" fill=\"#222\" "
                "transform=\"rotate(-90 16 %d)\">write to first reply byte</text>\n",
                kPlotTop + kPlotHeight / 2, kPlotTop + kPlotHeight / 2);
  return svg;
}

// One vertical stroke per pixel column from its fastest to its slowest
// reply: thousands of exchanges stay one light picture.
std::string ReplyStrokes(const Recording& r, uint32_t count) {
  std::vector<double> low(kPlotWidth + 1, -1), high(kPlotWidth + 1, -1);
  std::string missing;
  uint32_t unanswered = 0;
  for (const Exchange& e : r.exchanges) {
    const double x = ExchangeX(e.id.writeNumber, count);
    uint64_t us = 0;
    if (!ReplyTime(e, &us)) {
      // No reply at all: a mark above the plot's top line.
      if (++unanswered <= kUnansweredMarked) {
        missing += Printf("<path d=\"M%.1f %d l-4 -7 h8 z\" fill=\"#d0191b\"/>", x,
                          kPlotTop + 1);
      }
      continue;
    }
    const int column = static_cast<int>(x - kPlotLeft + 0.5);
    const double y = MsY(static_cast<double>(us) / 1000.0);
    if (low[column] < 0 || y > low[column]) low[column] = y;
    if (high[column] < 0 || y < high[column]) high[column] = y;
  }
  std::string svg = "<path fill=\"none\" stroke=\"#2a6fb0\" stroke-width=\"1.6\" d=\"";
  for (int column = 0; column <= kPlotWidth; ++column) {
    if (low[column] < 0) continue;
    const double top = high[column];
    const double bottom = low[column] - top < 1.5 ? top + 1.5 : low[column];
    svg += Printf("M%d %.1fV%.1f", kPlotLeft + column, bottom, top);
  }
  svg += "\"/>\n" + missing + "\n";
  const std::string notMarked =
      MoreNotShown(unanswered, kUnansweredMarked, "commands without a reply");
  if (!notMarked.empty()) {
    svg += Printf("<text x=\"%d\" y=\"%d\" text-anchor=\"end\" fill=\"#d0191b\">",
                  kPlotLeft + kPlotWidth, kPlotTop - 20) +
           notMarked + "</text>\n";
  }
  return svg;
}

// The limit the program waits for a reply.
std::string ReplyLimit() {
  const double limitY = MsY(static_cast<double>(kReplyLimitUs) / 1000.0);
  return Printf("<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#d0191b\" "
                "stroke-width=\"1.5\" stroke-dasharray=\"6 4\"/>"
                "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\" fill=\"#d0191b\">"
                "reply limit %s</text>\n",
                kPlotLeft, limitY, kPlotLeft + kPlotWidth, limitY, kPlotLeft + kPlotWidth - 4,
                limitY - 5, FormatMs(kReplyLimitUs).c_str());
}

// The slowest, ringed and numbered as in the table below the plot.
std::string SlowestRings(const Recording& r, uint32_t count) {
  std::string svg;
  const std::vector<uint32_t> slowest = SlowestExchanges(r, kSlowestMarked);
  for (size_t rank = 0; rank < slowest.size(); ++rank) {
    const Exchange& e = r.exchanges[slowest[rank] - 1];
    uint64_t us = 0;
    ReplyTime(e, &us);
    const double x = ExchangeX(e.id.writeNumber, count);
    const double y = MsY(static_cast<double>(us) / 1000.0);
    // Labels step down so that neighbours do not cover each other.
    const double labelY = y + 18 + 13 * static_cast<double>(rank % 3);
    svg += Printf("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"5\" fill=\"none\" stroke=\"#e07b00\" "
                  "stroke-width=\"2\"/><text x=\"%.1f\" y=\"%.1f\" fill=\"#b35f00\" "
                  "font-weight=\"bold\" text-anchor=\"%s\">%u</text>\n",
                  x, y, x + (x > kPlotLeft + kPlotWidth - 30 ? -8 : 8), labelY,
                  x > kPlotLeft + kPlotWidth - 30 ? "end" : "start", static_cast<unsigned>(rank + 1));
  }
  return svg;
}

// The flash map: one cell per page, blocks across, pages down.
constexpr int kCellWidth = 4, kCellHeight = 7;
constexpr int kMapLeft = 64, kMapTop = 14;
constexpr int kMapWidth = kCellWidth * static_cast<int>(kFlashBlocks);
constexpr int kMapHeight = kCellHeight * static_cast<int>(kFlashPagesPerBlock);
constexpr int kMapSvgWidth = kMapLeft + kMapWidth + 24, kMapSvgHeight = kMapTop + kMapHeight + 48;

// One rectangle per run of like pages along a page row.
std::string PageRuns(const std::vector<const char*>& colours) {
  std::string svg;
  for (uint32_t page = 0; page < kFlashPagesPerBlock; ++page) {
    uint32_t block = 0;
    while (block < kFlashBlocks) {
      const char* colour = colours[block * kFlashPagesPerBlock + page];
      uint32_t end = block + 1;
      while (end < kFlashBlocks && colours[end * kFlashPagesPerBlock + page] == colour) ++end;
      svg += Printf("<rect x=\"%u\" y=\"%u\" width=\"%u\" height=\"%d\" fill=\"%s\"/>", kMapLeft +
                    block * kCellWidth, kMapTop + page * kCellHeight, (end - block) * kCellWidth,
                    kCellHeight, colour);
      block = end;
    }
    svg += "\n";
  }
  return svg;
}

// Block lines every ten blocks, page lines every eight pages, and the frame.
std::string MapGrid() {
  std::string svg;
  for (uint32_t block = 10; block < kFlashBlocks; block += 10) {
    svg += Printf("<line x1=\"%u\" y1=\"%d\" x2=\"%u\" y2=\"%d\" stroke=\"#fff\" "
                  "stroke-opacity=\"0.7\"/>",
                  kMapLeft + block * kCellWidth, kMapTop, kMapLeft + block * kCellWidth,
                  kMapTop + kMapHeight);
  }
  for (uint32_t page = 8; page < kFlashPagesPerBlock; page += 8) {
    svg += Printf("<line x1=\"%d\" y1=\"%u\" x2=\"%d\" y2=\"%u\" stroke=\"#fff\" "
                  "stroke-opacity=\"0.7\"/>",
                  kMapLeft, kMapTop + page * kCellHeight, kMapLeft + kMapWidth,
                  kMapTop + page * kCellHeight);
  }
  svg += Printf("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" "
                "stroke=\"#888\"/>\n",
                kMapLeft, kMapTop, kMapWidth, kMapHeight);
  return svg;
}

std::string MapLabels() {
  std::string svg;
  for (uint32_t block = 0; block < kFlashBlocks; block += 20) {
    svg += Printf("<text x=\"%u\" y=\"%d\" text-anchor=\"middle\" fill=\"#444\">%u</text>",
                  kMapLeft + block * kCellWidth + kCellWidth / 2, kMapTop + kMapHeight + 15, block);
  }
  svg += Printf("<text x=\"%u\" y=\"%d\" text-anchor=\"middle\" fill=\"#444\">%u</text>\n",
                kMapLeft + (kFlashBlocks - 1) * kCellWidth + kCellWidth / 2,
                kMapTop + kMapHeight + 15, kFlashBlocks - 1);
  svg += Printf("<text x=\"%d\" y=\"%d\" text-anchor=\"middle\" fill=\"#222\">block</text>\n",
                kMapLeft + kMapWidth / 2, kMapTop + kMapHeight + 34);
  for (uint32_t page : {0u, 8u, 16u, 24u, 31u}) {
    svg += Printf("<text x=\"%d\" y=\"%u\" text-anchor=\"end\" fill=\"#444\">%u</text>",
                  kMapLeft - 6, kMapTop + page * kCellHeight + kCellHeight, page);
  }
  svg += Printf("<text x=\"16\" y=\"%d\" text-anchor=\"middle\" fill=\"#222\" "
                "transform=\"rotate(-90 16 %d)\">page</text>\n",
                kMapTop + kMapHeight / 2, kMapTop + kMapHeight / 2);
  return svg;
}

// A single refused or unanswered page is one small cell: ring and name it.
std::string RingedPages(const std::vector<PageState>& pages) {
  std::string svg;
  uint32_t ringed = 0;
  for (uint32_t i = 0; i < kFlashPages; ++i) {
    if (pages[i] != PageState::Refused && pages[i] != PageState::Unanswered) continue;
    if (++ringed > kPagesRinged) continue;
    const uint32_t block = i / kFlashPagesPerBlock, page = i % kFlashPagesPerBlock;
    const double x = kMapLeft + block * kCellWidth + kCellWidth / 2.0;
    const double y = kMapTop + page * kCellHeight + kCellHeight / 2.0;
    const bool left = block > kFlashBlocks / 2;
    svg += Printf("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"10\" fill=\"none\" stroke=\"#000\" "
                  "stroke-width=\"1.5\"/><text x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\" "
                  "font-weight=\"bold\" fill=\"#000\" stroke=\"#fff\" stroke-width=\"3\" "
                  "paint-order=\"stroke\">page %u of block %u: %s</text>\n",
                  x, y, x + (left ? -14 : 14), y + 4, left ? "end" : "start", page, block,
                  pages[i] == PageState::Refused ? "refused" : "no answer");
  }
  const std::string notRinged = MoreNotShown(ringed, kPagesRinged, "pages refused or unanswered");
  if (!notRinged.empty()) {
    svg += Printf("<text x=\"%d\" y=\"%d\" fill=\"#000\">", kMapLeft, kMapTop + kMapHeight + 46) +
           notRinged + "</text>\n";
  }
  return svg;
}

}  // namespace

const char* PageColour(PageState state) {
  switch (state) {
    case PageState::Accepted:
      return "#4e9a4e";
    case PageState::Refused:
      return "#d0191b";
    case PageState::Unanswered:
      return "#f09a1a";
    case PageState::NotReached:
      break;
  }
  return "#e3e3e3";
}

std::string ReplyTimePlot(const Recording& r) {
  const uint32_t count = static_cast<uint32_t>(r.exchanges.size());
  return PlotFrame() + ExchangeAxis(count) + BlockLabels(r, count) + AxisTitles(count) +
         ReplyStrokes(r, count) + ReplyLimit() + SlowestRings(r, count) + "</svg>\n";
}

std::string FlashMap(const Recording& r) {
  const std::vector<PageState> pages = FlashPages(r);
  std::vector<const char*> colours;
  for (PageState p : pages) colours.push_back(PageColour(p));
  return FlashMapOf(colours, RingedPages(pages), "Flash pages by block");
}

std::string FlashMapOf(const std::vector<const char*>& colours, const std::string& marks,
                       const char* label) {
  std::string svg = Printf(
      "<svg width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
      "font-family=\"sans-serif\" font-size=\"12\" role=\"img\" "
      "aria-label=\"%s\">\n",
      kMapSvgWidth, kMapSvgHeight, kMapSvgWidth, kMapSvgHeight, label);
  return svg + PageRuns(colours) + MapGrid() + MapLabels() + marks + "</svg>\n";
}

void PageCentre(uint32_t page, double* x, double* y) {
  *x = kMapLeft + (page / kFlashPagesPerBlock) * kCellWidth + kCellWidth / 2.0;
  *y = kMapTop + (page % kFlashPagesPerBlock) * kCellHeight + kCellHeight / 2.0;
}
