// The pictures of the page that compares attempts: one flash map with
// where each stopped, and each one's reply times as a histogram.
#pragma once

#include <string>
#include <vector>

#include "tools/support/report/attempts.h"

// A page's colour on that map: written by every attempt, by some, refused
// or left unanswered by one, or by none.
enum class SharedPage { ByEvery, BySome, Refused, Unanswered, ByNone };
std::vector<SharedPage> SharedPages(const std::vector<Attempt>& attempts);
const char* SharedPageColour(SharedPage page);

// The map, each attempt's stop ringed and lettered.
std::string StopsMap(const std::vector<Attempt>& attempts);

// One row per attempt, reply times binned on the report's log scale, with
// the median, the 99th percentile and the reply limit drawn.
std::string ReplyHistograms(const std::vector<Attempt>& attempts);
