#include <windows.h>

#include "key_input.h"

#include <vector>

namespace {
INPUT Key(WORD vk, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = (WORD)MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  return input;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = (wchar_t)towlower(c);
  return text;
}

bool NamedKey(const std::wstring& name, WORD* vk) {
  struct Named {
    const wchar_t* name;
    WORD vk;
  };
  const Named keys[] = {{L"escape", VK_ESCAPE}, {L"esc", VK_ESCAPE}, {L"enter", VK_RETURN},
                        {L"tab", VK_TAB},       {L"space", VK_SPACE}, {L"f4", VK_F4}};
  for (const Named& key : keys) {
    if (name == key.name) {
      *vk = key.vk;
      return true;
    }
  }
  return false;
}
}  // namespace

bool SendKeyChord(const std::wstring& chord, std::string* error) {
  // Split at '+', keeping a trailing "+" as the key itself ("alt++").
  std::vector<std::wstring> parts;
  size_t start = 0;
  while (start < chord.size()) {
    size_t plus = chord.find(L'+', start + 1);
    if (plus == std::wstring::npos) plus = chord.size();
    parts.push_back(chord.substr(start, plus - start));
    start = plus + 1;
  }
  if (parts.empty()) {
    *error = "empty key chord";
    return false;
  }

  std::vector<WORD> modifiers;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::wstring name = Lower(parts[i]);
    if (name == L"alt") {
      modifiers.push_back(VK_MENU);
    } else if (name == L"shift") {
      modifiers.push_back(VK_SHIFT);
    } else if (name == L"ctrl") {
      modifiers.push_back(VK_CONTROL);
    } else {
      *error = "unknown modifier";
      return false;
    }
  }

  const std::wstring& key = parts.back();
  WORD vk = 0;
  if (key.size() == 1) {
    SHORT scan = VkKeyScanW(key[0]);
    if (scan == -1) {
      *error = "character not on the keyboard layout";
      return false;
    }
    vk = LOBYTE(scan);
    if (HIBYTE(scan) & 1) modifiers.push_back(VK_SHIFT);
    if (HIBYTE(scan) & 2) modifiers.push_back(VK_CONTROL);
    if (HIBYTE(scan) & 4) modifiers.push_back(VK_MENU);
  } else if (!NamedKey(Lower(key), &vk)) {
    *error = "unknown key";
    return false;
  }

  std::vector<INPUT> inputs;
  for (WORD modifier : modifiers) inputs.push_back(Key(modifier, false));
  inputs.push_back(Key(vk, false));
  inputs.push_back(Key(vk, true));
  for (size_t i = modifiers.size(); i-- > 0;) inputs.push_back(Key(modifiers[i], true));
  UINT sent = SendInput((UINT)inputs.size(), inputs.data(), sizeof(INPUT));
  if (sent != inputs.size()) {
    *error = "SendInput refused the keys";
    return false;
  }
  return true;
}
