#include "shell/update_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the main window does with each event, as the guard decides it.
std::string Handle(char event) {
  switch (event) {
    case 'U':  // "U&pdate Firmware"
      return BeginUpdateRun() ? "start" : "ignore";
    case 'C':  // "E&xit", the system close, or a finished run's close request
      return CloseNowOrAfterRun() ? "destroy" : "defer";
    case 'E':  // the run returned, or its worker could not be started
      return EndUpdateRun() ? "destroy" : "-";
  }
  return "?";
}

// Each case starts with no run under way and plays its events in order; the
// whole list of outcomes is compared, so a wrong step shows with its place.
TEST(UpdateGuardTest, EventSequences) {
  struct Case {
    const char* what;
    const char* events;
    const char* outcomes;
  } const cases[] = {
      {"close with no run acts at once", "C", "destroy"},
      {"a stray end changes nothing", "EC", "- destroy"},
      {"a run that ends quietly leaves close immediate", "UEC", "start - destroy"},
      {"a second update during a run is ignored", "UUU", "start ignore ignore"},
      {"a new run may start after the last one ended", "UEU", "start - start"},
      {"close during a run waits for its end", "UCE", "start defer destroy"},
      {"several closes during a run destroy once", "UCCCE", "start defer defer defer destroy"},
      {"update after a held-back close is still ignored", "UCUE", "start defer ignore destroy"},
      {"a worker that could not start leaves no run", "UEUUE", "start - start ignore -"},
      {"a carried-out close is not carried over", "UCEUE", "start defer destroy start -"},
  };
  for (const Case& c : cases) {
    UpdateRunUnderWay = false;
    CloseAfterRun = false;
    std::string outcomes;
    for (const char* e = c.events; *e != '\0'; ++e) {
      if (!outcomes.empty()) outcomes += ' ';
      outcomes += Handle(*e);
    }
    EXPECT_EQ(outcomes, c.outcomes) << c.what << " (events " << c.events << ")";
  }
}

}  // namespace
