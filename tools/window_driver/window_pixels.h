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
  const char* result;  // "match", "no match" or "empty"
  long differing;      // pixels that differ from the candidate
  long ink;            // pixels that are not the background
  Pixels seen;
  Pixels expected;
};

// Compares the row from (10, y) to the client area's right edge with the
// candidate drawn opaque, black on white, in the default font of a new DC.
bool ReadRow(HWND window, int y, const std::wstring& candidate, RowReading* reading);

// "warning", "information", "error", "question", "blank" (not painted yet)
// or "unknown", found by drawing each system icon on the static's background.
const char* ClassifyIcon(HWND iconStatic);

bool SaveBmp(const Pixels& pixels, const std::wstring& path);
