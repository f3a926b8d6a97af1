// Where each attempt stopped, and what the places say together: a fault
// that stays on one page points at the unit, one that moves at the link.
#pragma once

#include <string>
#include <vector>

#include "tools/support/report/attempts.h"

// "page 5 of block 100"; empty when the attempt stopped at no page (it
// completed, found no unit, or stopped at a command that names none).
std::string StopPage(const Attempt& attempt);

// One sentence when every attempt failed at a page: the same page, or
// different ones. Empty when the recordings show neither: one completed,
// or one stopped at no page.
std::string StopsVerdict(const std::vector<Attempt>& attempts);
