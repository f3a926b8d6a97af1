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
    case 'E':  // the worker could not be started
      return EndUpdateRun() ? "destroy" : "-";
    case 'R':  // the worker's run returned (its note, on the worker's thread)
      NoteRunReturned();
      return "returned";
    case 'M':  // the worker's message or a tick reaches the UI thread
      if (!TakeReturnedRun()) return "-";
      return EndUpdateRun() ? "destroy" : "end";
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
      {"a stray message or tick changes nothing", "MC", "- destroy"},
      {"a run that ends quietly leaves close immediate", "URMC", "start returned end destroy"},
      {"a second update during a run is ignored", "UUU", "start ignore ignore"},
      {"a new run may start after the last one ended", "URMU", "start returned end start"},
      {"close during a run waits for its end", "UCRM", "start defer returned destroy"},
      {"several closes during a run destroy once", "UCCCRM",
       "start defer defer defer returned destroy"},
      {"update after a held-back close is still ignored", "UCURM",
       "start defer ignore returned destroy"},
      {"a worker that could not start leaves no run", "UEUUE", "start - start ignore -"},
      {"a carried-out close is not carried over", "UCRMURM",
       "start defer returned destroy start returned end"},
      // The message may be lost, or come after a tick has taken the end.
      {"a tick before the run returned changes nothing", "UMMRM", "start - - returned end"},
      {"message and tick both: the held-back close once", "UCRMM",
       "start defer returned destroy -"},
      {"a late message does not end the next run", "URMUMU", "start returned end start - ignore"},
      {"the next run's end is still heard", "URMUMRM", "start returned end start - returned end"},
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
