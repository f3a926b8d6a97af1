// A recording's conversation with the unit as bytes: for each exchange, the
// packet written and the reply read. Two attempts are compared by these,
// not by their times, which always differ.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct SentAndAnswered {
  std::string packet;  // the write's bytes
  std::string reply;   // the exchange's first read's bytes; empty: none read
};

// One entry per WriteDevice call, in order, as ReadRecording numbers its
// exchanges; `text` is a recording ReadRecording has read.
std::vector<SentAndAnswered> ReadConversation(const char* text, size_t length);
