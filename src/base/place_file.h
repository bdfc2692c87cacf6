// Giving a finished file its name without ever replacing a file that holds that name.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace qb {

// How PlaceWithoutReplacing left the two names.
enum class Placement {
  kLinked,   // `path` is a hard link to `finished`, which keeps its own name too
  kRenamed,  // `finished` was renamed to `path`: its own name is gone
  kCopied,   // `path` is a new file holding a copy of `finished`, which is left as it was
  kKept,     // a file held `path` already and was kept as it is; `finished` is left as it was
};

// Gives the complete, flushed file `finished` the name `path` in the same folder, unless a file
// holds that name by then: that file is kept as it is (kKept, not an error; the caller opens
// whatever is at `path`). Where `finished` is left behind, the caller removes it. Works on file
// systems without hard links (vfat, exFAT, some network and FUSE file systems).
Result<Placement> PlaceWithoutReplacing(const std::string& finished, const std::string& path);

#ifdef QB_TEST_HOOKS
// Stand-ins for link(2) and for renameat2(2) with RENAME_NOREPLACE: each gives 0 or an errno
// value. An empty member makes the real call. For fault injection in tests only.
struct PlacementCallsForTest {
  std::function<int(const std::string& from, const std::string& to)> link;
  std::function<int(const std::string& from, const std::string& to)> rename_no_replace;
};
void SetPlacementCallsForTest(PlacementCallsForTest calls);

// Sets `calls` for its lifetime, the real calls again afterwards.
class ScopedPlacementCallsForTest {
 public:
  explicit ScopedPlacementCallsForTest(PlacementCallsForTest calls) { SetPlacementCallsForTest(std::move(calls)); }
  ~ScopedPlacementCallsForTest() { SetPlacementCallsForTest({}); }
  ScopedPlacementCallsForTest(const ScopedPlacementCallsForTest&) = delete;
  ScopedPlacementCallsForTest& operator=(const ScopedPlacementCallsForTest&) = delete;
};
#endif

}  // namespace qb
