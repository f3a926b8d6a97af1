// USER32 calls that only some of the supported Windows versions have, found
// at run time: imported by name they would keep the program from loading at
// all where they are missing. Win32 only.
#pragma once

// As the one pointer type that converts to any other without a warning.
using AnyFunction = void (*)();

// The named function of USER32, or null where this Windows lacks it.
AnyFunction FindUser32Function(const char* name);
