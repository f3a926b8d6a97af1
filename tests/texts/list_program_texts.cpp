// Lists every text the program can show, for check_texts.py, which holds the
// guide, the docs and the window tests to them. The boxes and rows are what
// whole updates show when played against the unit model with each single
// fault the scenario language can put at each kind of place in the
// conversation: places are taken from an accepting run's own conversation,
// so a new command is struck without being named here. The shell's own texts
// come from its header; the resources are read by the checker.
//
// One line a text, tab-separated: "box", caption, text; "row", top|bottom,
// text; "banner", top|bottom, text; "reason", "", text. UTF-8, sorted, each once.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "shell/shell_texts.h"
#include "tests/fakes/conversation.h"
#include "tests/fakes/fake_world.h"
#include "tools/rigs/unit_model/unit_scenario.h"
#include "update/update_sequence.h"

namespace {

std::string Utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) {
    const unsigned long u = static_cast<unsigned long>(c);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

const char* RowName(StatusRow row) { return row == StatusRowTop ? "top" : "bottom"; }

struct Listing {
  std::set<std::string> lines;
  std::string error;

  void Add(const std::string& kind, const std::string& place, const std::wstring& text) {
    const std::string shown = Utf8(text);
    const std::string line = kind + "\t" + place + "\t" + shown;
    if (line.find_first_of("\r\n") != std::string::npos ||
        shown.find('\t') != std::string::npos) {
      error = "a text with a tab or a line break: " + line;
    }
    lines.insert(line);
  }
};

// Plays one scenario through a whole update and lists what it showed.
// Returns the run's writes, or stops the listing on a scenario error.
std::vector<fake::Event> Play(const std::string& scenario, Listing* listing) {
  fake::Reset();
  const std::string error = fake::PlayScenario(scenario, "sweep");
  if (!error.empty()) {
    listing->error = error;
    return {};
  }
  fake::RunToEnd([] { RunFirmwareUpdate(nullptr); });
  const fake::World& world = fake::TheWorld();
  for (const fake::Event& box : world.Boxes()) listing->Add("box", Utf8(box.caption), box.text);
  for (const fake::Event& row : world.Rows()) listing->Add("row", RowName(row.row), row.text);
  return world.Calls(fake::Op::WriteDevice);
}

}  // namespace

int main() {
  Listing listing;
  const std::vector<fake::Event> writes = Play("", &listing);

  // The first and the last write of each command the accepting run sent.
  std::set<size_t> places;
  for (int command = 0; command < kUnitCommandCount; ++command) {
    size_t first = 0, last = 0;
    for (size_t i = 0; i < writes.size(); ++i) {
      if (static_cast<int>(writes[i].command) != command) continue;
      if (first == 0) first = i + 1;
      last = i + 1;
    }
    if (first != 0) places.insert({first, last});
  }

  std::vector<std::string> scenarios = {"devices none", "device x failing"};
  for (int op = 0; op < kLibraryOperationCount; ++op) {
    const std::string name = OperationName(static_cast<LibraryOperation>(op));
    for (const char* when : {"call 1", "call 2", "from 1"}) {
      scenarios.push_back("fail " + name + " " + when);
    }
    for (size_t write : places) {
      scenarios.push_back("fail " + name + " after write " + std::to_string(write));
    }
  }
  for (size_t write : places) {
    for (const char* answer : {"reject", "withhold", "short"}) {
      scenarios.push_back(std::string(answer) + " write " + std::to_string(write));
    }
  }
  for (const std::string& scenario : scenarios) {
    Play(scenario + "\n", &listing);
    if (!listing.error.empty()) break;
  }

  listing.Add("banner", "top", kBannerTopText);
  listing.Add("banner", "bottom", kBannerBottomText);
  listing.Add("reason", "", kShutdownBlockReasonText);
  if (!listing.error.empty()) {
    std::fprintf(stderr, "list_program_texts: %s\n", listing.error.c_str());
    return 1;
  }
  for (const std::string& line : listing.lines) std::printf("%s\n", line.c_str());
  return 0;
}
