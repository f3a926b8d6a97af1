#include <windows.h>

#include "window_pixels.h"

#include <cstdio>

namespace {
const int kRowX = 10;
const uint32_t kWhite = 0x00FFFFFF;

// A 32-bit top-down DIB section selected into a new memory DC.
struct Canvas {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  uint32_t* bits = nullptr;
};

bool OpenCanvas(int width, int height, Canvas* canvas) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  canvas->dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  canvas->bitmap = CreateDIBSection(canvas->dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (canvas->dc == nullptr || canvas->bitmap == nullptr) return false;
  canvas->bits = static_cast<uint32_t*>(bits);
  canvas->previous = SelectObject(canvas->dc, canvas->bitmap);
  return true;
}

void CloseCanvas(Canvas* canvas, int width, int height, Pixels* out) {
  if (out != nullptr && canvas->bits != nullptr) {
    GdiFlush();
    out->width = width;
    out->height = height;
    out->bgr.assign(canvas->bits, canvas->bits + width * height);
    for (uint32_t& pixel : out->bgr) pixel &= 0x00FFFFFF;
  }
  if (canvas->previous != nullptr) SelectObject(canvas->dc, canvas->previous);
  if (canvas->bitmap != nullptr) DeleteObject(canvas->bitmap);
  if (canvas->dc != nullptr) DeleteDC(canvas->dc);
}

long CountDifferent(const Pixels& a, const Pixels& b) {
  long count = 0;
  for (size_t i = 0; i < a.bgr.size() && i < b.bgr.size(); ++i) count += a.bgr[i] != b.bgr[i];
  return count;
}

long CountNot(const Pixels& a, uint32_t colour) {
  long count = 0;
  for (uint32_t pixel : a.bgr) count += pixel != colour;
  return count;
}

bool RenderIcon(LPCWSTR id, uint32_t background, int width, int height, Pixels* out) {
  HICON icon = LoadIconW(nullptr, id);
  Canvas canvas;
  bool ok = icon != nullptr && OpenCanvas(width, height, &canvas);
  if (ok) {
    for (int i = 0; i < width * height; ++i) canvas.bits[i] = background;
    ok = DrawIconEx(canvas.dc, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL) != 0;
  }
  CloseCanvas(&canvas, width, height, ok ? out : nullptr);
  return ok;
}
}  // namespace

bool CaptureClient(HWND hwnd, int x, int y, int width, int height, Pixels* out) {
  if (width <= 0 || height <= 0) return false;
  Canvas canvas;
  bool ok = OpenCanvas(width, height, &canvas);
  HDC source = GetDC(hwnd);
  bool copied = ok && source != nullptr &&
                BitBlt(canvas.dc, 0, 0, width, height, source, x, y, SRCCOPY) != 0;
  if (source != nullptr) ReleaseDC(hwnd, source);
  if (ok && !copied && hwnd != nullptr) {
    // Wine gives no pixels through the DC of another process's child window;
    // with nothing overlapping it, the screen shows the same.
    POINT origin = {x, y};
    ClientToScreen(hwnd, &origin);
    source = GetDC(nullptr);
    copied = source != nullptr &&
             BitBlt(canvas.dc, 0, 0, width, height, source, origin.x, origin.y, SRCCOPY) != 0;
    if (source != nullptr) ReleaseDC(nullptr, source);
  }
  CloseCanvas(&canvas, width, height, copied ? out : nullptr);
  return copied;
}

bool ReadRow(HWND window, int y, const std::wstring& candidate, RowReading* reading) {
  RECT client;
  if (!GetClientRect(window, &client)) return false;
  int rowWidth = client.right - kRowX;
  // A new DC holds the same default font as the program's GetDC, so the row
  // is as high as that font and the candidate is drawn exactly as it would be.
  HDC probe = CreateCompatibleDC(nullptr);
  TEXTMETRICW metrics;
  GetTextMetricsW(probe, &metrics);
  SIZE extent = {0, 0};
  GetTextExtentPoint32W(probe, candidate.c_str(), (int)candidate.size(), &extent);
  DeleteDC(probe);
  int height = metrics.tmHeight;
  if (rowWidth <= 0 || height <= 0) return false;
  // A text covers only its own cells; what lies beyond it on the row is an
  // earlier, longer text's rest. An empty candidate stands for the whole row.
  int width = candidate.empty() || extent.cx > rowWidth ? rowWidth : extent.cx;

  Canvas canvas;
  bool ok = OpenCanvas(width, height, &canvas);
  if (ok) {
    for (int i = 0; i < width * height; ++i) canvas.bits[i] = kWhite;
    SetTextColor(canvas.dc, RGB(0, 0, 0));
    SetBkColor(canvas.dc, RGB(255, 255, 255));
    SetBkMode(canvas.dc, OPAQUE);
    TextOutW(canvas.dc, 0, 0, candidate.c_str(), (int)candidate.size());
  }
  CloseCanvas(&canvas, width, height, ok ? &reading->expected : nullptr);
  if (!ok) return false;

  Pixels row;
  if (!CaptureClient(window, kRowX, y, rowWidth, height, &row)) return false;
  reading->seen.width = width;
  reading->seen.height = height;
  reading->seen.bgr.clear();
  for (int line = 0; line < height; ++line) {
    auto start = row.bgr.begin() + (size_t)line * rowWidth;
    reading->seen.bgr.insert(reading->seen.bgr.end(), start, start + width);
  }
  reading->differing = CountDifferent(reading->seen, reading->expected);
  reading->ink = CountNot(row, kWhite);
  reading->inkBeyond = CountNot(row, kWhite) - CountNot(reading->seen, kWhite);
  if (reading->differing == 0) {
    reading->result = "match";
  } else if (reading->ink == 0) {
    reading->result = "empty";
  } else {
    reading->result = "no match";
  }
  return true;
}

const char* ClassifyIcon(HWND iconStatic) {
  RECT client;
  if (iconStatic == nullptr || !GetClientRect(iconStatic, &client)) return "unknown";
  // The handle is the other process's, good only to tell whether there is one.
  DWORD_PTR handle = 0;
  if (SendMessageTimeoutW(iconStatic, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &handle) &&
      handle == 0) {
    return "none";
  }
  Pixels seen;
  if (!CaptureClient(iconStatic, 0, 0, client.right, client.bottom, &seen)) return "unknown";
  uint32_t background = seen.bgr[0];
  if (CountNot(seen, background) == 0) return "blank";

  struct Candidate {
    const char* name;
    LPCWSTR id;
  };
  const Candidate candidates[] = {{"warning", IDI_WARNING},
                                  {"information", IDI_INFORMATION},
                                  {"error", IDI_ERROR},
                                  {"question", IDI_QUESTION}};
  const char* best = "unknown";
  long bestDifferent = (long)seen.bgr.size() / 10 + 1;  // beyond this: no icon we know
  for (const Candidate& candidate : candidates) {
    Pixels drawn;
    if (!RenderIcon(candidate.id, background, seen.width, seen.height, &drawn)) continue;
    long different = CountDifferent(seen, drawn);
    if (different < bestDifferent) {
      bestDifferent = different;
      best = candidate.name;
    }
  }
  return best;
}

bool SaveBmp(const Pixels& pixels, const std::wstring& path) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  if (file == nullptr) return false;
  BITMAPFILEHEADER header{};
  BITMAPINFOHEADER info{};
  DWORD imageBytes = (DWORD)pixels.bgr.size() * 4;
  header.bfType = 0x4D42;  // "BM"
  header.bfOffBits = sizeof header + sizeof info;
  header.bfSize = header.bfOffBits + imageBytes;
  info.biSize = sizeof info;
  info.biWidth = pixels.width;
  info.biHeight = pixels.height;  // bottom-up: what every reader accepts
  info.biPlanes = 1;
  info.biBitCount = 32;
  info.biCompression = BI_RGB;
  info.biSizeImage = imageBytes;
  fwrite(&header, sizeof header, 1, file);
  fwrite(&info, sizeof info, 1, file);
  for (int row = pixels.height - 1; row >= 0; --row) {
    fwrite(&pixels.bgr[(size_t)row * pixels.width], 4, pixels.width, file);
  }
  return fclose(file) == 0;
}
