// A recording's calls folded into what the report reads: the devices, the
// exchanges, the poll runs, the failures and the silences between calls.
#pragma once

#include <cstdint>

#include "tools/support/report/recording_exchanges.h"

// Where the unit stands between packets: the selected block and the page
// the next WritePage lands on, as the unit counts them.
struct UnitPosition {
  int32_t block = kNoNumber;
  uint32_t nextPage = 0;
  int32_t received[kPacketKinds] = {};
};

// What folding carries from one call to the next.
struct CallFolding {
  UnitPosition unit;
  bool anyCall = false;
  uint64_t quietSinceUs = 0;  // the end of the last call, or of its poll run
};

// Adds the call read from line `line` to the recording.
void FoldCall(const RecordedCall& call, uint32_t line, CallFolding* folding,
              Recording* recording);
