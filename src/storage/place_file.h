// Giving a finished file its name without ever replacing a file that holds that name.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace qb::storage::internal {

// Gives the complete, flushed file `finished` the name `path` in the same folder, unless a file
// holds that name by then: that file is kept as it is and the call still succeeds (the caller
// opens whatever is at `path`). `finished` may be left behind; the caller removes it. Works on
// file systems without hard links (vfat, exFAT, some network and FUSE file systems).
Result<> PlaceWithoutReplacing(const std::string& finished, const std::string& path);

#ifdef QB_TEST_HOOKS
// Stand-ins for link(2) and for renameat2(2) with RENAME_NOREPLACE: each gives 0 or an errno
// value. An empty member makes the real call. For fault injection in tests only.
struct PlacementCallsForTest {
  std::function<int(const std::string& from, const std::string& to)> link;
  std::function<int(const std::string& from, const std::string& to)> rename_no_replace;
};
void SetPlacementCallsForTest(PlacementCallsForTest calls);
#endif

}  // namespace qb::storage::internal
