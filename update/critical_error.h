// The caption of every box in which the update reports a critical failure.
#pragma once

inline constexpr wchar_t kCriticalErrorCaption[] = L"Critical Error!!! ";
