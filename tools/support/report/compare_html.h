// One page that compares a customer's attempts: each one's outcome and
// where it stopped, one flash map of the stops, the reply times side by
// side, and the first exchange at which the conversations part.
#pragma once

#include <string>
#include <vector>

#include "tools/support/report/attempts.h"

std::string ComparePage(const std::vector<Attempt>& attempts);
