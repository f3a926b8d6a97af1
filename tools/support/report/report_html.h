// The report as one self-contained HTML page: the summary, the reply-time
// plot, the flash map, the poll runs and the silences. No scripts, no
// fetches: it opens the same on a machine without a network.
#pragma once

#include <string>

#include "tools/support/report/recording_exchanges.h"
#include "tools/support/report/report_summary.h"

// How long each list on the page grows. A program's recording stays well
// under each; only a damaged or made-up file reaches one, and what lies past
// it is counted, not listed, so the page stays small whatever the file holds.
// The program reads one string of each device before its unit, and one more.
constexpr uint32_t kDeviceStringsShown = 64;
// A wait on a reply is at most one run of polls, and one silence before
// each exchange is a machine that stalled on every one.
constexpr uint32_t kPollRunsShown = kCompleteUpdateExchanges;
constexpr uint32_t kSilencesShown = kCompleteUpdateExchanges;
// The library notes a slow write of its file, and a call that has not yet
// returned, only now and then: a handful is a machine in trouble.
constexpr uint32_t kSlowWritesShown = 32;
constexpr uint32_t kNeverReturnedShown = 32;

// What the page of several recordings shares with this one: the style
// sheet, and the class an outcome is shown in.
extern const char kReportStyle[];
const char* OutcomeClass(Outcome outcome);

// `name` is the recording's file name as given.
std::string ReportPage(const Recording& recording, const Summary& summary,
                       const std::string& name);
