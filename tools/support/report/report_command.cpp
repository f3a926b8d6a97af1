#include "tools/support/report/report_command.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tools/support/report/attempts.h"
#include "tools/support/report/compare_html.h"
#include "tools/support/report/file_paths.h"
#include "tools/support/report/recording_exchanges.h"
#include "tools/support/report/recording_input.h"
#include "tools/support/report/report_html.h"
#include "tools/support/report/report_summary.h"

namespace {

constexpr char kUsage[] =
    "usage: gatewright-report RECORDING[.gz] [MORE RECORDINGS...] -o REPORT.html\n";

bool WriteFile(const char* path, const std::string& text) {
  std::FILE* file = OpenFile(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// The file's own name, without its folders, for the page's title.
std::string BaseName(const char* path) {
  const char* name = path;
  for (const char* c = path; *c; ++c) {
    if (*c == '/' || *c == '\\') name = c + 1;
  }
  return name;
}

int Report(const char* input, const char* output, std::FILE* out, std::FILE* err) {
  std::string text, error;
  Recording recording;
  if (!ReadRecordingFile(input, &text, &error) ||
      !ReadRecording(text.data(), text.size(), &recording, &error)) {
    std::fprintf(err, "gatewright-report: %s\n", error.c_str());
    return 1;
  }
  const Summary summary = Summarise(recording);
  if (!WriteFile(output, ReportPage(recording, summary, BaseName(input)))) {
    std::fprintf(err, "gatewright-report: cannot write %s\n", output);
    return 1;
  }
  std::fprintf(out, "%s: %s\n", output, summary.outcomeText.c_str());
  return 0;
}

// Several attempts on one page; `reading` names the file being read.
int Compare(const std::vector<const char*>& inputs, const char* output, std::FILE* out,
            std::FILE* err, const char** reading) {
  std::vector<Attempt> attempts(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    *reading = inputs[i];
    std::string error;
    if (!ReadAttempt(inputs[i], BaseName(inputs[i]), &attempts[i], &error)) {
      std::fprintf(err, "gatewright-report: %s\n", error.c_str());
      return 1;
    }
  }
  if (!WriteFile(output, ComparePage(attempts))) {
    std::fprintf(err, "gatewright-report: cannot write %s\n", output);
    return 1;
  }
  std::fprintf(out, "%s: %u attempts compared\n", output, static_cast<unsigned>(inputs.size()));
  for (size_t i = 0; i < attempts.size(); ++i) {
    std::fprintf(out, "  %s %s: %s\n", AttemptLetter(i).c_str(), inputs[i],
                 attempts[i].summary.outcomeText.c_str());
  }
  return 0;
}

}  // namespace

int RunReport(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  std::vector<const char*> inputs;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      output = argv[++i];
    } else if (argv[i][0] != '-') {
      inputs.push_back(argv[i]);
    } else {
      std::fputs(kUsage, err);
      return 2;
    }
  }
  if (inputs.empty() || output == nullptr) {
    std::fputs(kUsage, err);
    return 2;
  }
  if (inputs.size() > kAttemptsCompared) {
    std::fprintf(err, "gatewright-report: %u recordings given; one page compares at most %u\n",
                 static_cast<unsigned>(inputs.size()), kAttemptsCompared);
    return 2;
  }
  // The recording may be the customer's only copy.
  for (const char* input : inputs) {
    if (SameFile(input, output)) {
      std::fprintf(err, "gatewright-report: -o %s names the recording itself; the report is "
                        "never written over it\n", output);
      return 2;
    }
  }
  // A file far from any recording can ask for more memory than the machine
  // has; it is refused like any other file that is no recording.
  const char* reading = inputs[0];
  try {
    if (inputs.size() == 1) return Report(inputs[0], output, out, err);
    return Compare(inputs, output, out, err, &reading);
  } catch (const std::bad_alloc&) {
    std::fprintf(err, "gatewright-report: %s: refused: reading it takes more memory than this "
                      "machine gives, far more than any recording needs\n", reading);
    return 1;
  }
}
