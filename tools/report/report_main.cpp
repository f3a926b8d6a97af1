// gatewright-report RECORDING[.gz] -o report.html
// Makes one self-contained HTML page from a recording for a support
// engineer: what the run came to, reply times, the flash, the waits.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/report/file_paths.h"
#include "tools/report/recording_exchanges.h"
#include "tools/report/recording_input.h"
#include "tools/report/report_html.h"
#include "tools/report/report_summary.h"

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

}  // namespace

int main(int argc, char** argv) {
  argv = Utf8Arguments(argc, argv);
  const char* input = nullptr;
  const char* output = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      output = argv[++i];
    } else if (input == nullptr && argv[i][0] != '-') {
      input = argv[i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (input == nullptr || output == nullptr) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string text, error;
  Recording recording;
  if (!ReadRecordingFile(input, &text, &error) ||
      !ReadRecording(text.data(), text.size(), &recording, &error)) {
    std::fprintf(stderr, "gatewright-report: %s\n", error.c_str());
    return 1;
  }
  const Summary summary = Summarise(recording);
  if (!WriteFile(output, ReportPage(recording, summary, BaseName(input)))) {
    std::fprintf(stderr, "gatewright-report: cannot write %s\n", output);
    return 1;
  }
  std::printf("%s: %s\n", output, summary.outcomeText.c_str());
  return 0;
}
