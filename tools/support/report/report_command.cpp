#include "tools/support/report/report_command.h"

#include <cstring>
#include <new>
#include <string>

#include "tools/support/report/file_paths.h"
#include "tools/support/report/recording_exchanges.h"
#include "tools/support/report/recording_input.h"
#include "tools/support/report/report_html.h"
#include "tools/support/report/report_summary.h"

namespace {

constexpr char kUsage[] = "usage: gatewright-report RECORDING[.gz] -o REPORT.html\n";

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

}  // namespace

int RunReport(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
  const char* input = nullptr;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      output = argv[++i];
    } else if (input == nullptr && argv[i][0] != '-') {
      input = argv[i];
    } else {
      std::fputs(kUsage, err);
      return 2;
    }
  }
  if (input == nullptr || output == nullptr) {
    std::fputs(kUsage, err);
    return 2;
  }
  // The recording may be the customer's only copy.
  if (SameFile(input, output)) {
    std::fprintf(err, "gatewright-report: -o %s names the recording itself; the report is never "
                      "written over it\n", output);
    return 2;
  }
  // A file far from any recording can ask for more memory than the machine
  // has; it is refused like any other file that is no recording.
  try {
    return Report(input, output, out, err);
  } catch (const std::bad_alloc&) {
    std::fprintf(err, "gatewright-report: %s: refused: reading it takes more memory than this "
                      "machine gives, far more than any recording needs\n", input);
    return 1;
  }
}
