// How every part of the program reports to the user: two text rows in the
// main window and modal message boxes, plus the one request a worker makes of
// the main window. Portable declarations; the product's Win32 bodies are in
// shell/, the unit tests link recording fakes.
#pragma once

// The message box styles handed to the platform, with the platform's values.
// Win32 sources include <windows.h> first, whose definitions then stand.
#ifndef MB_ICONWARNING
#define MB_ICONWARNING 0x00000030L
#endif
#ifndef MB_ICONINFORMATION
#define MB_ICONINFORMATION 0x00000040L
#endif

enum StatusRow {
  StatusRowTop,     // client (10, 10)
  StatusRowBottom,  // client (10, 40)
};

// Draws the whole NUL-terminated text, trailing spaces included, at once.
void DrawStatusText(const wchar_t* text, StatusRow row);

// Shows a box with one OK button and no owner; returns once it is dismissed.
void ShowMessageBox(const wchar_t* text, const wchar_t* caption, unsigned long icon);

// Has the UI thread close the main window; returns at once.
void RequestMainWindowClose();
