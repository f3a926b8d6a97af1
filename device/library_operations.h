// The vendor USB library's operations that the program takes, each stated
// here once: its name, the ordinal it is exported under and the bytes of its
// stdcall arguments (the '@N' of its decorated name). Everything else that
// lists them is made from this list: the import and export lists the build
// writes (cmake/library_operations.cmake reads this file), the model's and
// the recording's operations, the exe checks. Plain C++ on purpose, so the
// product, the stand-in libraries and the native tests all include it.
#pragma once

#include <cstdint>

// X(name, ordinal, argument bytes), in ordinal order, one entry a line.
#define GW_LIBRARY_OPERATIONS(X) \
  X(CountDevices, 1, 4)          \
  X(GetDeviceString, 2, 12)      \
  X(OpenDevice, 3, 8)            \
  X(CloseDevice, 4, 4)           \
  X(ReadDevice, 6, 20)           \
  X(WriteDevice, 7, 20)          \
  X(FlushDevice, 9, 12)          \
  X(CheckRxQueue, 12, 12)

#define GW_LIBRARY_OPERATION_ENUMERATOR(name, ordinal, bytes) name,
enum class LibraryOperation { GW_LIBRARY_OPERATIONS(GW_LIBRARY_OPERATION_ENUMERATOR) };

struct LibraryOperationFacts {
  const char* name;
  uint16_t ordinal;
  uint16_t argumentBytes;
};

#define GW_LIBRARY_OPERATION_FACTS(name, ordinal, bytes) {#name, ordinal, bytes},
inline constexpr LibraryOperationFacts kLibraryOperations[] = {
    GW_LIBRARY_OPERATIONS(GW_LIBRARY_OPERATION_FACTS)};
#undef GW_LIBRARY_OPERATION_FACTS

constexpr int kLibraryOperationCount =
    static_cast<int>(sizeof kLibraryOperations / sizeof kLibraryOperations[0]);

constexpr const char* OperationName(LibraryOperation operation) {
  return kLibraryOperations[static_cast<int>(operation)].name;
}

// The loader binds by ordinal alone, so two operations under one ordinal
// would silently call the same function.
constexpr bool OrdinalsRise() {
  for (int k = 1; k < kLibraryOperationCount; ++k) {
    if (kLibraryOperations[k].ordinal <= kLibraryOperations[k - 1].ordinal) return false;
  }
  return kLibraryOperations[0].ordinal >= 1;
}
static_assert(OrdinalsRise(), "the operations are listed by rising ordinals, from 1");
