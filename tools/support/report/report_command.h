// The report as a command: gatewright-report RECORDING[.gz] -o REPORT.html,
// or with several recordings, one page that compares them.
#pragma once

#include <cstdio>

// Reads the recording (or each) and writes its page; says what the run came to on
// `out`, and why it stopped on `err`. Returns the exit status: 0 the page
// is written, 1 the recording is refused or the page cannot be written,
// 2 the command line is wrong (or names the recording as the page).
int RunReport(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
