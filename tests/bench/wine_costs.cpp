// What wine and the simulated unit cost an update, measured with the
// program's own code under wine: its fixed waits (WaitMs with exact waits
// on), its status row drawn from a worker thread onto a shown window, and its
// exchange (SendCommand) with the SiUSBXp.dll beside this exe. The update
// under wine is timed from the unit's trace; these figures tell how much of
// what it adds to the fixed waits is wine's and the simulator's own.
//
//   wine_costs.exe [--exchange-only]
//
// Output: one JSON object per line: {"cost":NAME,"n":..,"median_us":..,
// "p99_us":..,"mean_us":..,"max_us":..,"over_us":W} where over_us is the
// wait asked for (0 when none), so a wait's figures are what it overshot.
// Takes about 17 s, most of it the waits.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "device/command_set.h"
#include "device/unit_connection.h"
#include "platform/platform.h"
#include "shell/app_values.h"
#include "platform/status_output.h"
#include "tests/fakes/update_facts.h"
#include "tools/common/env_files/env_files.h"

namespace {

const wchar_t kProbeClass[] = L"GATEWRIGHT_WINE_COSTS";
// The longest progress text, as the flash writer draws it after each block.
const wchar_t kProgressText[] = L"Flash write:  50.0 %                                 ";
const int kBlocks = 60;
const int kExchangeBlocks = 32;  // 33 exchanges each: SetBlockIndex and 32 pages

bool gExchangeOnly = false;

void Report(const char* name, std::vector<double> samples, uint32_t waitMs) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  double sum = 0;
  for (double s : samples) sum += s;
  const size_t n = samples.size();
  const double over = waitMs * 1000.0;
  std::printf(
      "{\"cost\":\"%s\",\"n\":%u,\"median_us\":%.1f,\"p99_us\":%.1f,\"mean_us\":%.1f,"
      "\"max_us\":%.1f,\"over_us\":%.0f}\n",
      name, static_cast<unsigned>(n), samples[n / 2] - over,
      samples[std::min(n - 1, (n * 99 + 99) / 100 - 1)] - over, sum / n - over,
      samples[n - 1] - over, over);
  std::fflush(stdout);
}

void MeasureWaits(uint32_t waitMs, int count, const char* name) {
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    const double start = NowUs();
    WaitMs(waitMs);
    samples.push_back(NowUs() - start);
  }
  Report(name, samples, waitMs);
}

// As after each block of the update: the progress row, then the 50 ms wait.
void MeasureDrawsAndBlockWaits() {
  std::vector<double> draws;
  std::vector<double> waits;
  for (int i = 0; i < kBlocks; ++i) {
    const double start = NowUs();
    DrawStatusText(kProgressText, StatusRowTop);
    const double drawn = NowUs();
    WaitMs(facts::kBlockDelayMs);
    draws.push_back(drawn - start);
    waits.push_back(NowUs() - drawn);
  }
  Report("draw_status_row", draws, 0);
  Report("wait_50ms", waits, facts::kBlockDelayMs);
}

double gWorkerCreatedUs = 0;
double gWorkerStartedUs = 0;
double gWorkerDrewUs = 0;

DWORD WINAPI FirstRow(LPVOID) {
  gWorkerStartedUs = NowUs();
  DrawStatusText(kProgressText, StatusRowTop);
  gWorkerDrewUs = NowUs();
  return 0;
}

// As an update begins: a new thread while the window is idle, its first row.
void MeasureWorkerStart() {
  gWorkerCreatedUs = NowUs();
  HANDLE thread = CreateThread(nullptr, 0, FirstRow, nullptr, 0, nullptr);
  if (thread == nullptr) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  Report("thread_start", {gWorkerStartedUs - gWorkerCreatedUs}, 0);
  Report("first_row_of_thread", {gWorkerDrewUs - gWorkerStartedUs}, 0);
}

// The exchange as the flash writer makes it, against the simulated unit.
void MeasureExchanges() {
  OpenUnit();
  if (DeviceHandle == kNoDevice) {
    std::printf("{\"cost\":\"exchange\",\"error\":\"no unit opened\"}\n");
    return;
  }
  SendCommand(kBeginUpdate, sizeof kBeginUpdate);
  uint8_t blockCommand[kSetBlockIndexBytes];
  uint8_t pageCommand[kWritePageBytes] = {};
  std::memcpy(pageCommand, kWritePageHeader, kWritePageHeaderBytes);
  std::vector<double> samples;
  bool allAccepted = true;
  for (int block = 0; block < kExchangeBlocks; ++block) {
    BuildSetBlockIndex(blockCommand, static_cast<uint8_t>(block));
    double start = NowUs();
    allAccepted = SendCommand(blockCommand, sizeof blockCommand) && allAccepted;
    samples.push_back(NowUs() - start);
    for (int page = 0; page < 32; ++page) {
      pageCommand[5] = static_cast<uint8_t>(page);
      start = NowUs();
      allAccepted = SendCommand(pageCommand, sizeof pageCommand) && allAccepted;
      samples.push_back(NowUs() - start);
    }
  }
  CloseUnit();
  if (!allAccepted) std::printf("{\"cost\":\"exchange\",\"error\":\"a command was rejected\"}\n");
  Report("exchange", samples, 0);
}

DWORD WINAPI Measure(LPVOID) {
  if (gExchangeOnly) {
    MeasureExchanges();
    PostMessageW(MainWindow, WM_CLOSE, 0, 0);
    return 0;
  }
  UseExactWaits(true);
  MeasureDrawsAndBlockWaits();
  MeasureWaits(facts::kWriteStartDelayMs, 20, "wait_10ms");
  MeasureWaits(facts::kCommandDelayMs, 10, "wait_100ms");
  MeasureWaits(facts::kPrepareDelayMs, 1, "wait_10000ms");
  MeasureWorkerStart();
  MeasureExchanges();
  UseExactWaits(false);
  PostMessageW(MainWindow, WM_CLOSE, 0, 0);
  return 0;
}

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--exchange-only") == 0) gExchangeOnly = true;
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = ProbeWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kProbeClass;
  RegisterClassExW(&windowClass);
  // The program's window: its size, shown the same way, drawn on by a worker.
  MainWindow = CreateWindowExW(0, kProbeClass, L"wine costs", WS_OVERLAPPEDWINDOW, 0, 0, 250,
                               200, nullptr, nullptr, instance, nullptr);
  if (MainWindow == nullptr) return 2;
  ShowWindow(MainWindow, SW_SHOWNORMAL);
  UpdateWindow(MainWindow);
  HANDLE worker = CreateThread(nullptr, 0, Measure, nullptr, 0, nullptr);
  if (worker == nullptr) return 2;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  WaitForSingleObject(worker, INFINITE);
  CloseHandle(worker);
  return 0;
}
