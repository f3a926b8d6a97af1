// Keystrokes sent with SendInput, as a user would type them.
#pragma once

#include <string>

// Sends a chord such as "alt+?", "alt+/", "escape", "enter" or "alt+f4":
// modifiers down, the key down and up, modifiers up. A character key is
// mapped through the keyboard layout, so "?" adds the Shift it needs.
bool SendKeyChord(const std::wstring& chord, std::string* error);
