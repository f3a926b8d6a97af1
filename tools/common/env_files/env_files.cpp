#include <windows.h>

#include "tools/common/env_files/env_files.h"

#include <cstring>

namespace {

// wine's own kernel32 export that maps a Unix path to a DOS one.
typedef WCHAR*(CDECL* DosNameFromUnix)(const char*);

// Converts the value to a wide path in `path`; false if it does not fit.
bool ToWidePath(const char* value, WCHAR* path, DWORD pathChars) {
  if (value[0] == '/') {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    DosNameFromUnix convert =
        kernel ? reinterpret_cast<DosNameFromUnix>(
                     reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")))
               : nullptr;
    if (convert) {
      WCHAR* dos = convert(value);
      if (dos) {
        bool fits = lstrlenW(dos) < static_cast<int>(pathChars);
        if (fits) lstrcpyW(path, dos);
        HeapFree(GetProcessHeap(), 0, dos);
        return fits;
      }
    }
    // Without that export, wine's default Z: drive still maps the root.
    char dosPath[MAX_PATH + 3] = "Z:";
    if (std::strlen(value) + 3 > sizeof dosPath) return false;
    std::strcat(dosPath, value);
    for (char* c = dosPath; *c; ++c) {
      if (*c == '/') *c = '\\';
    }
    return MultiByteToWideChar(CP_ACP, 0, dosPath, -1, path, pathChars) > 0;
  }
  return MultiByteToWideChar(CP_ACP, 0, value, -1, path, pathChars) > 0;
}

}  // namespace

bool EnvIsSet(const char* variable) {
  char value[2];
  return GetEnvironmentVariableA(variable, value, sizeof value) != 0;
}

bool PathFromEnv(const char* variable, WCHAR* path, DWORD pathChars) {
  char value[MAX_PATH * 2];
  DWORD length = GetEnvironmentVariableA(variable, value, sizeof value);
  if (length == 0 || length >= sizeof value) return false;
  return ToWidePath(value, path, pathChars);
}

HANDLE OpenFileFromEnv(const char* variable, bool forWriting) {
  WCHAR path[MAX_PATH * 2];
  if (!PathFromEnv(variable, path, MAX_PATH * 2)) return INVALID_HANDLE_VALUE;
  if (forWriting) {
    return CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

uint64_t NowTicks() {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return static_cast<uint64_t>(count.QuadPart);
}

uint64_t TicksToUs(uint64_t ticks) {
  static LARGE_INTEGER frequency = {};
  if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
  const uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
  return ticks / perSecond * 1000000u + ticks % perSecond * 1000000u / perSecond;
}

uint64_t NowUs() { return TicksToUs(NowTicks()); }
