#include "tools/support/kit/kit_boxes.h"

#include <windows.h>
#include <shellapi.h>

#include "tools/support/kit/kit_paths.h"
#include "tools/support/kit/kit_texts.h"

void ShowRefusal(const std::wstring& sentence) {
  MessageBoxW(nullptr, sentence.c_str(), kKitCaption, MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

bool AskToStart(const std::wstring& gatewrightFolder) {
  const std::wstring text = FillText(kIntroText, gatewrightFolder);
  return MessageBoxW(nullptr, text.c_str(), kKitCaption,
                     MB_OKCANCEL | MB_ICONINFORMATION | MB_SETFOREGROUND) == IDOK;
}

void ShowFileToSend(const std::wstring& packed) {
  const std::wstring text = FillText(kDoneText, packed);
  MessageBoxW(nullptr, text.c_str(), kKitCaption, MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
  if (EnvIsSet(L"GW_KIT_NO_EXPLORER")) return;
  const std::wstring select = L"/select,\"" + packed + L"\"";
  ShellExecuteW(nullptr, L"open", L"explorer.exe", select.c_str(), nullptr, SW_SHOWNORMAL);
}
