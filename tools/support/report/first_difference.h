// The first exchange at which attempts' conversations part: a packet
// written, a reply, or a status of either.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/support/report/attempts.h"

// The exchange's number, from 1; 0 when every attempt wrote the same
// packets and got the same replies to its end, all of one length.
uint32_t FirstDifference(const std::vector<Attempt>& attempts);

// The attempt's exchanges, as far as both readings of it agree.
uint32_t ExchangeCount(const Attempt& attempt);

// What the attempt wrote and got in exchange `number`, as one line; where
// its packet is not `first`'s, from which byte on.
std::string ExchangeAsSeen(const Attempt& attempt, uint32_t number, const Attempt& first,
                           const std::string& firstLetter);
