// Files named by UTF-8 paths on every system: on Windows the C library's
// fopen reads a path in the ANSI code page, which cannot name every folder
// a recording is saved in.
#pragma once

#include <cstdio>

std::FILE* OpenFile(const char* utf8Path, const char* mode);

// True when both paths name one file: the same text, or an existing file
// reached by both (another spelling, a link), as the system identifies it.
bool SameFile(const char* utf8PathA, const char* utf8PathB);

// On Windows, the command line's arguments as UTF-8 in place of `argv`
// (which holds them in the ANSI code page); elsewhere `argv` is already so.
char** Utf8Arguments(int argc, char** argv);
