// gatewright-report RECORDING[.gz] -o report.html
// Makes one self-contained HTML page from a recording for a support
// engineer: what the run came to, reply times, the flash, the waits.
#include <cstdio>

#include "tools/support/report/file_paths.h"
#include "tools/support/report/report_command.h"

int main(int argc, char** argv) {
  argv = Utf8Arguments(argc, argv);
  return RunReport(argc, argv, stdout, stderr);
}
