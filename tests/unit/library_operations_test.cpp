// The .def files the Windows build writes for its import libraries and the
// stand-ins' export tables come from CMake's reading of
// device/library_operations.h; the C++ code comes from the compiler's. Here
// the two readings must agree, line for line, for both kinds the build
// writes (the plain names, and the recording library's renamed import).
#include "device/library_operations.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> DefLines(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ';') lines.push_back(line);  // ';' starts a comment
  }
  return lines;
}

TEST(LibraryOperations, DefFilesListEachOperationByOrdinalAlone) {
  const struct {
    const char* file;
    const char* library;
    const char* prefix;
  } cases[] = {
      {"plain.def", "SiUSBXp.dll", ""},
      {"vendor.def", "SiUSBXp.vendor.dll", "Vendor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> expected = {std::string("LIBRARY ") + c.library, "EXPORTS"};
    for (const LibraryOperationFacts& op : kLibraryOperations) {
      expected.push_back(c.prefix + std::string(op.name) + "@" +
                         std::to_string(op.argumentBytes) + " @" + std::to_string(op.ordinal) +
                         " NONAME");
    }
    EXPECT_EQ(DefLines(std::string(GATEWRIGHT_DEF_DIR) + "/" + c.file), expected);
  }
}

}  // namespace
