// Text helpers the report's parts share: formatting, times, HTML escaping.
#pragma once

#include <cstdint>
#include <string>

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "788,028".
std::string Thousands(uint64_t value);

// What follows a list cut at its cap: "and 1,234 more poll runs, not
// shown"; empty when nothing was cut.
std::string MoreNotShown(uint64_t count, uint64_t shown, const char* what);

// "1,900.0 ms" from 10 ms up, "0.005 ms" below.
std::string FormatMs(uint64_t us);

// Text from a recording made safe inside HTML: markup characters escaped,
// control bytes shown as \xNN.
std::string EscapeHtml(const std::string& text);
