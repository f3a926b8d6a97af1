// The report as a command: what it writes, what it never writes over, and
// how it refuses a file when the machine runs short of memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tools/support/report/attempts.h"
#include "tools/support/report/report_command.h"

// A machine short of memory: while set, any allocation larger than this
// fails as operator new fails, with std::bad_alloc.
static size_t gLargestAllocation = static_cast<size_t>(-1);

// Every form the library calls, so that each allocation and its release
// meet in one pair (the sanitizer build checks they do).
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return size > gLargestAllocation ? nullptr : std::malloc(size != 0 ? size : 1);
}
void* operator new(size_t size) {
  if (void* p = operator new(size, std::nothrow)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

const std::string kRecording = std::string(GATEWRIGHT_RECORDINGS_DIR) + "/full_update.txt.gz";

std::string Contents(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char chunk[4096];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
  std::fclose(file);
  return bytes;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// What one run said, and how it ended.
struct CommandRun {
  int status;
  std::string out;
  std::string err;
};

std::string Said(std::FILE* stream) {
  std::string text;
  std::rewind(stream);
  char chunk[1024];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, got);
  std::fclose(stream);
  return text;
}

// The command run on `inputs`, its page to `output`.
CommandRun RunOn(const std::vector<std::string>& inputs, const std::string& output) {
  std::vector<const char*> argv = {"gatewright-report"};
  for (const std::string& input : inputs) argv.push_back(input.c_str());
  argv.push_back("-o");
  argv.push_back(output.c_str());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  CommandRun run;
  run.status = RunReport(static_cast<int>(argv.size()), argv.data(), out, err);
  run.out = Said(out);
  run.err = Said(err);
  return run;
}

CommandRun RunWith(const std::string& input, const std::string& output) {
  return RunOn({input}, output);
}

// A folder of the test's own, holding a fresh copy of a committed recording.
class ReportCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/report_command_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    input_ = folder_ + "/recording.txt.gz";
    original_ = Contents(kRecording);
    ASSERT_FALSE(original_.empty());
    CopyRecording();
  }
  void TearDown() override {
    for (const char* name : kNames) std::remove((folder_ + "/" + name).c_str());
    rmdir(folder_.c_str());
  }

  void CopyRecording() {
    for (const char* name : kNames) std::remove((folder_ + "/" + name).c_str());
    std::FILE* copy = std::fopen(input_.c_str(), "wb");
    ASSERT_NE(copy, nullptr);
    std::fwrite(original_.data(), 1, original_.size(), copy);
    std::fclose(copy);
  }

  static constexpr const char* kNames[] = {"recording.txt.gz", "hard.txt.gz", "soft.txt.gz",
                                           "report.html", "letter.txt"};
  std::string folder_, input_, original_;
};

TEST_F(ReportCommandTest, WritesThePageBesideTheRecording) {
  const std::string page = folder_ + "/report.html";
  const CommandRun run = RunWith(input_, page);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, page + ": complete: every page accepted, the unit left programming mode "
                            "and was reset\n");
  EXPECT_EQ(Contents(page).compare(0, 15, "<!DOCTYPE html>"), 0);
  EXPECT_TRUE(Contents(input_) == original_) << "the recording was written over";
}

// The recording may be the customer's only copy: -o naming it, by its own
// path or another, is refused before anything is written.
TEST_F(ReportCommandTest, NeverWritesOverTheRecording) {
  const struct {
    const char* what;
    std::string output;
  } kCases[] = {
      {"its own path", input_},
      {"another spelling of its path", folder_ + "/./recording.txt.gz"},
      {"a hard link to it", folder_ + "/hard.txt.gz"},
      {"a symbolic link to it", folder_ + "/soft.txt.gz"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CopyRecording();
    ASSERT_EQ(link(input_.c_str(), (folder_ + "/hard.txt.gz").c_str()), 0);
    ASSERT_EQ(symlink(input_.c_str(), (folder_ + "/soft.txt.gz").c_str()), 0);
    const CommandRun run = RunWith(input_, c.output);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "gatewright-report: -o " + c.output +
                           " names the recording itself; the report is never written over it\n");
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contents(input_) == original_) << "the recording was written over";
  }
}

// Several recordings make one page that compares them; one that cannot be
// read is refused as it would be alone, named, and no page is written.
TEST_F(ReportCommandTest, ComparesSeveralRecordingsOrRefusesTheOneItCannotRead) {
  const std::string page = folder_ + "/report.html";
  const CommandRun compared = RunOn({input_, kRecording}, page);
  EXPECT_EQ(compared.status, 0) << compared.err;
  const std::string said = page + ": 2 attempts compared\n  A " + input_ + ": complete";
  EXPECT_EQ(compared.out.substr(0, said.size()), said);
  EXPECT_NE(Contents(page).find("No difference"), std::string::npos);
  std::remove(page.c_str());

  const std::string letter = folder_ + "/letter.txt";
  std::FILE* file = std::fopen(letter.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs("Dear support,\nthe update failed.\n", file);
  std::fclose(file);
  const std::string missing = folder_ + "/missing.txt.gz";
  const struct {
    const char* what;
    std::vector<std::string> inputs;
    std::string output;
    int status;
    std::string err;
  } kCases[] = {
      {"the second no recording", {input_, letter}, page, 1,
       "gatewright-report: " + letter + ": not a recording: no start note and no library call "
                                        "in 2 lines\n"},
      {"the first missing", {missing, input_}, page, 1,
       "gatewright-report: " + missing + ": cannot open it\n"},
      {"-o naming the second", {kRecording, input_}, input_, 2,
       "gatewright-report: -o " + input_ +
           " names the recording itself; the report is never written over it\n"},
      {"more than one page compares",
       std::vector<std::string>(kAttemptsCompared + 1, input_), page, 2,
       "gatewright-report: 9 recordings given; one page compares at most 8\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const CommandRun run = RunOn(c.inputs, c.output);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(Exists(page));
    EXPECT_TRUE(Contents(input_) == original_) << "the recording was written over";
  }
}

// A file that asks for more memory than the machine gives is refused with
// a sentence and an exit status, like any file that is no recording.
TEST_F(ReportCommandTest, RefusesAFileWhenMemoryRunsShort) {
  const std::string page = folder_ + "/report.html";
  // The recording's text is about 2 MB; the machine gives no block past 1 MB.
  struct ShortOfMemory {
    ShortOfMemory() { gLargestAllocation = 1 << 20; }
    ~ShortOfMemory() { gLargestAllocation = static_cast<size_t>(-1); }
  };
  CommandRun run;
  {
    const ShortOfMemory machine;
    run = RunWith(input_, page);
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "gatewright-report: " + input_ +
                         ": refused: reading it takes more memory than this machine gives, far "
                         "more than any recording needs\n");
  EXPECT_FALSE(Exists(page));
}

}  // namespace
