// Paths as the support kit handles them: whole Windows paths in UTF-16, with
// no trailing backslash.
#pragma once

#include <string>

// The folder that holds the running support kit.
std::wstring KitFolder();
// `folder`\`name`.
std::wstring Join(const std::wstring& folder, const std::wstring& name);
// The folder above `path`; empty for a drive's root or a bare name.
std::wstring ParentOf(const std::wstring& path);
bool FileExists(const std::wstring& path);
// An environment variable's value; empty when it is unset.
std::wstring EnvValue(const wchar_t* name);
bool EnvIsSet(const wchar_t* name);
// `text` with %1 and %2 replaced by `first` and `second`.
std::wstring FillText(const wchar_t* text, const std::wstring& first,
                      const std::wstring& second = std::wstring());
