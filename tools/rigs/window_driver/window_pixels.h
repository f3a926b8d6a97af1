// Reads what a window shows: a status row compared with a candidate text,
// the kind of a message box's icon, and whole-screen snapshots.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> bgr;  // top-down rows, 0x00RRGGBB
};

// Copies a rectangle of the window's client area (of the screen when hwnd is
// null) as the X server holds it.
bool CaptureClient(HWND hwnd, int x, int y, int width, int height, Pixels* out);

struct RowReading {
  const char* result;  // "match", "no match" or "empty" (the whole row blank)
  long differing;      // pixels under the candidate that differ from it
  long ink;            // pixels of the whole row that are not the background
  long inkBeyond;      // of those, right of the candidate
  Pixels seen;
  Pixels expected;
};

// Compares the cells from (10, y) that the candidate covers, cut at the
// client area's right edge, with the candidate drawn opaque, black on white,
// in the default font of a new DC. An empty candidate covers the whole row.
bool ReadRow(HWND window, int y, const std::wstring& candidate, RowReading* reading);

// "warning", "information", "error", "question", "blank" (not painted yet)
// or "unknown", found by drawing each system icon on the static's background.
const char* ClassifyIcon(HWND iconStatic);

bool SaveBmp(const Pixels& pixels, const std::wstring& path);
