#!/usr/bin/env python3
"""Checks the support kit's launcher as built: the product's format, loader
and hardening checks (tests/exe/check_exe.py), its own import table, and the
product's manifest (asInvoker).

Usage: check_kit_exe.py EXE MANIFEST
Prints every check with what it saw; exits 1 when any failed.
"""

import os
import sys

import pefile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "exe"))
import check_exe  # noqa: E402
from check_exe import check  # noqa: E402

# Every function the launcher is known to need, by DLL. A new import is
# judged here before it ships: each must exist on Windows XP SP3, and no
# runtime DLL of the compiler's or zlib's may be needed beside the exe.
KNOWN_IMPORTS = {
    "advapi32.dll": [  # the stack protector's canary seed
        "CryptAcquireContextA", "CryptGenRandom", "CryptReleaseContext"],
    "kernel32.dll": [
        "CloseHandle", "CopyFileW", "CreateDirectoryW", "CreateFileW", "CreateProcessW",
        "CreateSemaphoreW", "DeleteCriticalSection", "DeleteFileW", "EnterCriticalSection",
        "FindClose", "FindFirstFileW", "FindNextFileW", "FreeLibrary", "GetCurrentThreadId",
        "GetEnvironmentVariableW", "GetFileAttributesW", "GetLastError", "GetLocalTime",
        "GetModuleFileNameW", "GetModuleHandleA", "GetModuleHandleW", "GetProcAddress",
        "GetStartupInfoW", "GetTempPathW", "InitializeCriticalSection", "IsDBCSLeadByteEx",
        "LeaveCriticalSection", "LoadLibraryA", "LoadLibraryW", "MultiByteToWideChar", "ReadFile",
        "ReleaseSemaphore", "RemoveDirectoryW", "SetEnvironmentVariableW", "SetFileAttributesW",
        "SetLastError", "SetUnhandledExceptionFilter", "Sleep", "TlsAlloc", "TlsFree",
        "TlsGetValue", "TlsSetValue", "VirtualProtect", "VirtualQuery", "WaitForSingleObject",
        "WideCharToMultiByte"],
    "msvcrt.dll": [
        "__mb_cur_max", "__p__commode", "__p__fmode", "__p__wcmdln", "__set_app_type",
        "__setusermatherr", "__wgetmainargs", "__winitenv", "_amsg_exit", "_cexit", "_close",
        "_errno", "_exit", "_initterm", "_iob", "_lseeki64", "_onexit", "_open", "_read",
        "_wopen", "_write", "abort", "atoi", "calloc", "exit", "fprintf", "fputc", "fputs",
        "free", "fwrite", "localeconv", "malloc", "memchr", "memcmp", "memcpy", "memmove",
        "memset", "realloc", "setlocale", "signal", "strchr", "strcmp", "strerror", "strlen",
        "strncmp", "vfprintf", "wcslen", "wcstombs"],
    "ole32.dll": ["CoTaskMemFree", "OleInitialize", "OleUninitialize"],
    "shell32.dll": ["SHBrowseForFolderW", "SHGetFolderPathW", "SHGetPathFromIDListW",
                    "ShellExecuteW"],
    "user32.dll": ["FindWindowW", "MessageBoxW", "wsprintfW"],
}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    pe = pefile.PE(sys.argv[1])
    with open(sys.argv[2], "rb") as f:
        manifest = f.read()
    check_exe.check_headers(pe)
    check_exe.check_hardening(pe)
    check_exe.check_imports(pe, KNOWN_IMPORTS)
    res = check_exe.resources(pe)
    kinds = sorted({k[0] for k in res})
    check(kinds == [check_exe.RT_MANIFEST], "the manifest is the only resource", str(kinds))
    check_exe.check_manifest(res, manifest)
    return check_exe.verdict()


if __name__ == "__main__":
    sys.exit(main())
