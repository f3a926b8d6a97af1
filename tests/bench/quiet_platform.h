#pragma once

#include <cstdint>

namespace quiet {
// Commands the quiet unit has received, so a run can be checked complete.
extern uint64_t writes;
// A fresh unit "2023" with an erased flash, closed.
void AttachUnit();
}  // namespace quiet
