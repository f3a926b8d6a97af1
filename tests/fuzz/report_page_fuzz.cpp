// libFuzzer target: the report's page of whatever a customer sends. The
// input is a recording's text, then, after its first NUL byte if it has
// one, the file name the page is titled with. Whatever they hold, the page
// carries no markup of theirs: every text of the file reaches the page
// through the report's escaping. ASan catches a look outside the flash map
// or any list; the target aborts on a page with markup of the input's.
//
// The check: every text the page shows of the file comes from the strings
// the reading kept (the program's path, the vendor library's, the
// recording's, the device strings) or from the name. The page is made twice,
// once as read and once with every '<' in those strings made '('. The two
// read alike ('<' and '(' are both plain text to every rule of the page; a
// device string shown in hex is left as read), so the pages are the same
// but where a '<' of the input stands: the first page shows it as &lt;,
// the second as '('. Any '<' of the input that got
// into the page as markup leaves the pages other than that.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/support/report/recording_exchanges.h"
#include "tools/support/report/report_html.h"
#include "tools/support/report/report_summary.h"

namespace {

void Violated(const char* what, const std::string& detail) {
  std::fprintf(stderr, "invariant violated: %s: %.400s\n", what, detail.c_str());
  std::abort();
}

void Defang(std::string* text) {
  for (char& c : *text) {
    if (c == '<') c = '(';
  }
}

// A device string is shown as text only when every byte before its NUL is
// printable; else as its bytes in hex, where '<' is 3c and no markup: such a
// string is left as read.
void DefangDeviceString(std::string* bytes) {
  const size_t end = !bytes->empty() && bytes->back() == '\0' ? bytes->size() - 1 : bytes->size();
  for (size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>((*bytes)[i]);
    if (c < 0x20 || c >= 0x7F) return;
  }
  Defang(bytes);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(data, 0, size);
  const size_t length = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
  std::string name = nul ? std::string(text + length + 1, size - length - 1) : "recording.txt";
  if (name.size() > 256) name.resize(256);
  Recording recording;
  std::string error;
  if (!ReadRecording(text, length, &recording, &error)) return 0;
  const Summary summary = Summarise(recording);
  const std::string page = ReportPage(recording, summary, name);

  Recording defanged = recording;
  Defang(&defanged.exe);
  Defang(&defanged.vendorPath);
  Defang(&defanged.recordingPath);
  for (DeviceStringAnswer& answer : defanged.strings) DefangDeviceString(&answer.bytes);
  std::string defangedName = name;
  Defang(&defangedName);
  const std::string plain = ReportPage(defanged, Summarise(defanged), defangedName);

  // The program's own page holds no &lt; and no '(' but its own.
  if (ReplaceAll(page, "&lt;", "(") != plain) {
    size_t at = 0;
    const std::string shown = ReplaceAll(page, "&lt;", "(");
    while (at < shown.size() && at < plain.size() && shown[at] == plain[at]) ++at;
    Violated("markup of the input on the page",
             shown.substr(at > 80 ? at - 80 : 0, 200) + " | " +
                 plain.substr(at > 80 ? at - 80 : 0, 200));
  }
  return 0;
}
