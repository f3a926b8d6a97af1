// A recording line the format refused, as the report tells it.
#pragma once

#include <cstdint>
#include <string>

// "line N: <the format's reason>: <the line, printable, cut short>".
std::string RefusedLine(uint32_t number, const char* why, const char* line, uint32_t length);
