// The window driver: drives and reads Gatewright's windows from another
// process of the same wine prefix, for the end-to-end tests and the demo.
//
//   window_driver now
//   window_driver list
//   window_driver window [--class C]
//   window_driver wait      [filters] [--timeout ms]   a matching window appears
//   window_driver wait-box  [filters] [--timeout ms]   the same, message boxes only
//   window_driver wait-gone [filters] [--timeout ms]   no window matches any more
//   window_driver press-ok  [filters] [--timeout ms]   BM_CLICK on the box's OK
//   window_driver command ID [--class C]               post WM_COMMAND to the main window
//   window_driver keys CHORD [--no-focus]              e.g. alt+? alt+/ escape alt+f4
//   window_driver row top|bottom TEXT [--dump PREFIX]  match / no match / empty
//                 (the cells TEXT covers; "" stands for the whole row)
//   window_driver flush [--class C]
//   window_driver query-end-session [--logoff] [--class C]
//                 sends WM_QUERYENDSESSION (lParam 0 or ENDSESSION_LOGOFF) to
//                 the main window and prints its answer; WM_ENDSESSION is never sent
//   window_driver processes                            every process of the prefix
//   window_driver snap FILE.bmp                        the whole screen
//   window_driver wait-row top|bottom TEXT [--timeout ms]  (row_wait.h)
//   window_driver wait-shown --class C [--caption X] [--timeout ms]  (window_wait.h)
// filters: --kind box|dialog|window, --class C, --caption X, --text Y (exact),
//          --hwnd H (as listed).
//
// Output: one JSON object per line. Exit code 0 when the step did what was
// asked, 1 when a wait ran out or nothing matched, 2 on misuse or failure.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>

#include "driver_output.h"
#include "key_input.h"
#include "poll_until.h"
#include "row_wait.h"
#include "window_wait.h"
#include "window_finder.h"
#include "window_pixels.h"

namespace {
const wchar_t kDefaultClass[] = L"GATEWRIGHT";
const int kRowY[] = {10, 40};
const DWORD kDefaultTimeoutMs = 5000;
const DWORD kLongestTimeoutMs = 10 * 60 * 1000;
const DWORD kPollMs = 10;
const UINT kSendTimeoutMs = 2000;

struct Options {
  std::map<std::wstring, std::wstring> named;  // "--caption" -> value
  std::wstring positional[2];
  int positionals = 0;

  bool Has(const wchar_t* name) const { return named.count(name) != 0; }
  std::wstring Get(const wchar_t* name, const std::wstring& fallback = L"") const {
    auto found = named.find(name);
    return found == named.end() ? fallback : found->second;
  }
};

bool ParseOptions(int argc, wchar_t** argv, Options* options) {
  for (int i = 2; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--no-focus" || arg == L"--logoff") {
      options->named[arg] = L"";
    } else if (arg.rfind(L"--", 0) == 0) {
      if (i + 1 >= argc) return false;
      options->named[arg] = argv[++i];
    } else if (options->positionals < 2) {
      options->positional[options->positionals++] = arg;
    } else {
      return false;
    }
  }
  return true;
}

DWORD TimeoutOf(const Options& options) {
  DWORD timeout = (DWORD)_wtoi(options.Get(L"--timeout", L"5000").c_str());
  if (timeout == 0) timeout = kDefaultTimeoutMs;
  return timeout < kLongestTimeoutMs ? timeout : kLongestTimeoutMs;
}

bool Matches(const WindowInfo& info, const Options& options) {
  if (options.Has(L"--hwnd") &&
      wcstoul(options.Get(L"--hwnd").c_str(), nullptr, 0) != (uintptr_t)info.hwnd) {
    return false;
  }
  if (options.Has(L"--kind") && Utf8(options.Get(L"--kind")) != info.kind) return false;
  if (options.Has(L"--class") && options.Get(L"--class") != info.className) return false;
  if (options.Has(L"--caption") && options.Get(L"--caption") != info.caption) return false;
  if (options.Has(L"--text") && options.Get(L"--text") != info.text) return false;
  return true;
}

const char* IconOf(const WindowInfo& info) {
  if (info.className != L"#32770") return "none";
  HWND icon = FindIconStatic(info.hwnd);
  return icon == nullptr ? "none" : ClassifyIcon(icon);
}

void EmitWindow(const WindowInfo& info, const char* icon) {
  Fact(info.kind)
      .Hex("hwnd", (uintptr_t)info.hwnd)
      .Str("class", info.className)
      .Str("caption", info.caption)
      .Str("text", info.text)
      .Str("icon", icon)
      .Hex("owner", (uintptr_t)info.owner)
      .Rect("rect", info.rect.left, info.rect.top, info.rect.right, info.rect.bottom)
      .Int("pid", info.pid)
      .Emit();
}

// Polls until a window matches; a box also until its icon has been painted.
bool WaitFor(const Options& options, DWORD timeoutMs, WindowInfo* found, const char** icon) {
  DWORD start = GetTickCount();
  for (;;) {
    bool timedOut = GetTickCount() - start >= timeoutMs;
    for (const WindowInfo& info : ListWindows()) {
      if (!Matches(info, options)) continue;
      *found = info;
      *icon = IconOf(info);
      if (std::strcmp(*icon, "blank") != 0 || timedOut) return true;
    }
    if (timedOut) return false;
    Sleep(kPollMs);
  }
}

HWND MainWindowOf(const Options& options) {
  return FindWindowOfClass(options.Get(L"--class", kDefaultClass));
}

// Text a worker thread drew reaches the X server only once a thread of the
// program goes idle: a message through the UI thread makes it so.
bool FlushDrawing(HWND window) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &result)) {
    return false;
  }
  Sleep(25);  // the flush happens when the UI thread waits again, after replying
  return true;
}

int CmdList() {
  for (const WindowInfo& info : ListWindows()) EmitWindow(info, IconOf(info));
  return 0;
}

int CmdWindow(const Options& options) {
  HWND window = MainWindowOf(options);
  if (window == nullptr) {
    Fact("no window").Str("class", options.Get(L"--class", kDefaultClass)).Emit();
    return 1;
  }
  RECT outer, client;
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  wchar_t className[256] = L"";
  GetClassNameW(window, className, 256);
  Fact("main")
      .Hex("hwnd", (uintptr_t)window)
      .Str("title", ReadWindowText(window))
      .Str("class", std::wstring(className))
      .Int("outer_width", outer.right - outer.left)
      .Int("outer_height", outer.bottom - outer.top)
      .Int("client_width", client.right)
      .Int("client_height", client.bottom)
      .Rect("rect", outer.left, outer.top, outer.right, outer.bottom)
      .Emit();
  return 0;
}

int CmdWait(Options options, bool boxesOnly) {
  if (boxesOnly) options.named[L"--kind"] = L"box";
  WindowInfo found;
  const char* icon = "none";
  if (!WaitFor(options, TimeoutOf(options), &found, &icon)) {
    Fact("timeout").Str("waiting_for", boxesOnly ? "box" : "window").Int("t_us", NowUs()).Emit();
    return 1;
  }
  EmitWindow(found, icon);
  Fact("found").Int("t_us", NowUs()).Emit();
  return 0;
}

int CmdWaitGone(const Options& options) {
  const bool gone = PollUntil(TimeoutOf(options), kPollMs, [&] {
    for (const WindowInfo& info : ListWindows()) {
      if (Matches(info, options)) return false;
    }
    return true;
  });
  if (gone) {
    Fact("gone").Int("t_us", NowUs()).Emit();
    return 0;
  }
  Fact("timeout").Str("waiting_for", "gone").Int("t_us", NowUs()).Emit();
  return 1;
}

int CmdPressOk(Options options) {
  if (!options.Has(L"--kind")) options.named[L"--kind"] = L"box";
  WindowInfo box;
  const char* icon = "none";
  if (!WaitFor(options, TimeoutOf(options), &box, &icon)) {
    Fact("timeout").Str("waiting_for", "box").Int("t_us", NowUs()).Emit();
    return 1;
  }
  EmitWindow(box, icon);
  HWND ok = GetDlgItem(box.hwnd, IDOK);
  DWORD_PTR result = 0;
  // The box is dismissed while this send is handled; the time before it is
  // the earliest the program can have seen the press.
  int64_t before = NowUs();
  BOOL sent = ok != nullptr
                  ? SendMessageTimeoutW(ok, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &result)
                  : SendMessageTimeoutW(box.hwnd, WM_COMMAND, IDOK, 0, SMTO_ABORTIFHUNG,
                                        kSendTimeoutMs, &result);
  int64_t after = NowUs();
  if (!sent) return Fail("the box did not take the press");
  Fact("pressed")
      .Str("caption", box.caption)
      .Str("text", box.text)
      .Int("t_us", before)
      .Int("done_us", after)
      .Emit();
  return 0;
}

int CmdCommand(const Options& options) {
  HWND window = MainWindowOf(options);
  if (window == nullptr) return Fail("no main window");
  int id = _wtoi(options.positional[0].c_str());
  int64_t when = NowUs();
  if (!PostMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), 0)) return Fail("post failed");
  Fact("posted").Int("command", id).Int("t_us", when).Emit();
  return 0;
}

int CmdKeys(const Options& options) {
  if (!options.Has(L"--no-focus")) {
    // Keys go to the active window: the main window, or the box it owns.
    HWND window = MainWindowOf(options);
    if (window == nullptr) return Fail("no main window");
    SetForegroundWindow(GetLastActivePopup(window));
  }
  std::string error;
  int64_t when = NowUs();
  if (!SendKeyChord(options.positional[0], &error)) return Fail(error);
  Fact("keys").Str("chord", options.positional[0]).Int("t_us", when).Emit();
  return 0;
}

int CmdRow(const Options& options) {
  const std::wstring& which = options.positional[0];
  if (which != L"top" && which != L"bottom") return Fail("row is top or bottom");
  HWND window = MainWindowOf(options);
  if (window == nullptr) return Fail("no main window");
  if (!FlushDrawing(window)) return Fail("the main window does not answer");
  RowReading reading;
  int64_t when = NowUs();
  if (!ReadRow(window, kRowY[which == L"top" ? 0 : 1], options.positional[1], &reading)) {
    return Fail("could not read the row");
  }
  if (options.Has(L"--dump")) {
    SaveBmp(reading.seen, options.Get(L"--dump") + L"-seen.bmp");
    SaveBmp(reading.expected, options.Get(L"--dump") + L"-expected.bmp");
  }
  Fact("row")
      .Str("row", which)
      .Str("candidate", options.positional[1])
      .Str("result", reading.result)
      .Int("differing", reading.differing)
      .Int("ink", reading.ink)
      .Int("ink_beyond", reading.inkBeyond)
      .Int("t_us", when)
      .Emit();
  return 0;
}

int CmdFlush(const Options& options) {
  HWND window = MainWindowOf(options);
  if (window == nullptr || !FlushDrawing(window)) return Fail("no answering main window");
  Fact("flushed").Int("t_us", NowUs()).Emit();
  return 0;
}

// Asks the main window whether the session may end, as the system does at
// shutdown or log-off. Only the question: the session is never ended.
int CmdQueryEndSession(const Options& options) {
  HWND window = MainWindowOf(options);
  if (window == nullptr) return Fail("no main window");
  const LPARAM reason = options.Has(L"--logoff") ? ENDSESSION_LOGOFF : 0;
  DWORD_PTR answer = 0;
  int64_t when = NowUs();
  if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, reason, SMTO_ABORTIFHUNG, kSendTimeoutMs,
                           &answer)) {
    return Fail("the main window did not answer WM_QUERYENDSESSION");
  }
  Fact("end-session")
      .Int("lparam", (int64_t)reason)
      .Int("answer", (int64_t)answer)
      .Int("t_us", when)
      .Emit();
  return 0;
}

// The processes the prefix's server knows, this driver included (marked), so
// a test can tell that a program has left nothing running.
int CmdProcesses() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return Fail("no process snapshot");
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    Fact("process")
        .Int("pid", entry.th32ProcessID)
        .Int("parent", entry.th32ParentProcessID)
        .Str("exe", std::wstring(entry.szExeFile))
        .Int("self", entry.th32ProcessID == GetCurrentProcessId())
        .Emit();
  }
  CloseHandle(snapshot);
  Fact("processes-listed").Int("t_us", NowUs()).Emit();
  return 0;
}

int CmdSnap(const Options& options) {
  HWND window = MainWindowOf(options);
  if (window != nullptr) FlushDrawing(window);
  Pixels screen;
  if (!CaptureClient(nullptr, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                     &screen) ||
      !SaveBmp(screen, options.positional[0])) {
    return Fail("could not save the screen");
  }
  Fact("snap").Str("file", options.positional[0]).Int("t_us", NowUs()).Emit();
  return 0;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (argc < 2 || !ParseOptions(argc, argv, &options)) return Fail("usage: see driver_main.cpp");
  std::wstring command = argv[1];
  int positionals = options.positionals;
  if (command == L"now") {
    Fact("now").Int("t_us", NowUs()).Emit();
    return 0;
  }
  if (command == L"list") return CmdList();
  if (command == L"window") return CmdWindow(options);
  if (command == L"wait") return CmdWait(options, false);
  if (command == L"wait-box") return CmdWait(options, true);
  if (command == L"wait-gone") return CmdWaitGone(options);
  if (command == L"press-ok") return CmdPressOk(options);
  if (command == L"flush") return CmdFlush(options);
  if (command == L"query-end-session" && positionals == 0) return CmdQueryEndSession(options);
  if (command == L"processes" && positionals == 0) return CmdProcesses();
  if (command == L"command" && positionals == 1) return CmdCommand(options);
  if (command == L"keys" && positionals == 1) return CmdKeys(options);
  if (command == L"row" && positionals == 2) return CmdRow(options);
  if (command == L"snap" && positionals == 1) return CmdSnap(options);
  if (command == L"wait-row" && positionals == 2) {
    return CmdWaitRow(options.positional[0], options.positional[1],
                      options.Get(L"--class", kDefaultClass), TimeoutOf(options));
  }
  if (command == L"wait-shown" && positionals == 0 && options.Has(L"--class")) {
    const std::wstring caption = options.Get(L"--caption");
    return CmdWaitShown(options.Get(L"--class"), options.Has(L"--caption") ? &caption : nullptr,
                        TimeoutOf(options));
  }
  return Fail("unknown command or wrong arguments: " + Utf8(command));
}
