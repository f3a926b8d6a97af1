// One firmware update from start to end: the routine of the update worker.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr uint32_t kPrepareDelayMs = 10000;

// Thread start routine; the parameter is never read. Returns 0 on every path
// that returns; an aborted update ends the process instead.
uint32_t GW_THREAD_START RunFirmwareUpdate(void* unused);
