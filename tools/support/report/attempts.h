// Several recordings of one customer's attempts, read for one page that
// compares them; each attempt is named by a letter in its order on the
// command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/support/report/recording_exchanges.h"
#include "tools/support/report/report_summary.h"

// A customer tries a few times; a page of more attempts than this is no
// longer read side by side. Each is bounded as one recording is.
constexpr uint32_t kAttemptsCompared = 8;

struct Attempt {
  std::string name;  // the file's name as given
  Recording recording;
  Summary summary;
};

// Reads the file at `path` into `attempt`, named `name`. False with
// `error` naming the file and saying why it is refused.
bool ReadAttempt(const char* path, const std::string& name, Attempt* attempt,
                 std::string* error);

// The same for a recording's text already in memory; `error` says which
// line and why, as ReadRecording does.
bool TakeAttempt(const std::string& text, const std::string& name, Attempt* attempt,
                 std::string* error);

// "A", "B", ...
std::string AttemptLetter(size_t index);

// The outcome did not complete the update.
bool AttemptFailed(const Attempt& attempt);
