// The waits before blocks as the recording shows them, and the silences
// longer than those worth a look.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/support/report/recording_exchanges.h"

// The usual wait before a block: the median of the recording's, never less
// than the program's own.
uint64_t UsualBlockWaitUs(const Recording& recording);
// The silences more than a tenth longer than that, to be looked at.
std::vector<Silence> ListedSilences(const Recording& recording);
