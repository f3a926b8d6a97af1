// The report as one self-contained HTML page: the summary, the reply-time
// plot, the flash map, the poll runs and the silences. No scripts, no
// fetches: it opens the same on a machine without a network.
#pragma once

#include <string>

#include "tools/report/recording_exchanges.h"
#include "tools/report/report_summary.h"

// `name` is the recording's file name as given.
std::string ReportPage(const Recording& recording, const Summary& summary,
                       const std::string& name);
