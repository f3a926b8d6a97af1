#include "tools/support/report/attempts.h"

#include "tools/support/report/recording_input.h"

bool TakeAttempt(const std::string& text, const std::string& name, Attempt* a,
                 std::string* error) {
  a->name = name;
  if (!ReadRecording(text.data(), text.size(), &a->recording, error)) return false;
  a->summary = Summarise(a->recording);
  return true;
}

bool ReadAttempt(const char* path, const std::string& name, Attempt* a, std::string* error) {
  std::string text;
  // The file's own errors name it already.
  if (!ReadRecordingFile(path, &text, error)) return false;
  if (!TakeAttempt(text, name, a, error)) {
    *error = std::string(path) + ": " + *error;
    return false;
  }
  return true;
}

std::string AttemptLetter(size_t index) { return std::string(1, static_cast<char>('A' + index)); }

bool AttemptFailed(const Attempt& a) {
  return a.summary.outcome != Outcome::Complete && a.summary.outcome != Outcome::RepliesLate;
}
