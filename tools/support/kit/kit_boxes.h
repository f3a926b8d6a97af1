// What the support kit says: its boxes, and Explorer at the file to send.
#pragma once

#include <string>

// A refusal or failure: one sentence in a warning box.
void ShowRefusal(const std::wstring& sentence);

// The box before anything is copied; true when the user pressed OK.
bool AskToStart(const std::wstring& gatewrightFolder);

// The box naming the one file to send back, then Explorer with it selected.
//
// Test seam: GW_KIT_NO_EXPLORER, when set, keeps Explorer closed, so a test
// leaves no Explorer window behind.
void ShowFileToSend(const std::wstring& packed);
