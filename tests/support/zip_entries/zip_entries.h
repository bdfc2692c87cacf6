// Reading back a ZIP archive the program wrote (the diagnostics archive), for tests.
#pragma once

#include <string>
#include <vector>

namespace qb::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  bool deflated = false;  // stored compressed with Deflate
};

// Every entry of the archive at `path`, in the archive's order, with its whole content. An
// archive or entry that cannot be read fails the calling test, naming it; what was read before
// is given.
std::vector<ZipEntry> ReadZipEntries(const std::string& path);

}  // namespace qb::testing
