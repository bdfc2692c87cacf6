// Which identity in the store holds the records of a library copied (or moved) to another
// folder. A library read from its files is known by its folder, so its copy is known by another
// identity; but Zotero makes every item key at random for its own library, and a copy keeps
// them, so the records whose keys are the library's own are the library's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qb::syncengine {

struct CopiedLibrary {
  std::string instance;     // the identity whose records are the library's
  int64_t shared_keys = 0;  // item keys mapped under it that the library holds
};

// The fewest shared item keys that make another identity's records the library's, unless one
// side has fewer keys than this in all, when it must share every one of its own.
inline constexpr int64_t kSharedKeysOfACopy = 3;

// `mapped`: another identity -> the unit keys of its item mappings (an item key, or an item key,
// "#" and more). `item_keys`: every item key of the library.
//
// An identity qualifies when its mappings name at least kSharedKeysOfACopy distinct item keys
// of the library, or, when it or the library has fewer item keys than that, every one of the
// smaller side's. A copy shares every key its library had when it was made. Two libraries made
// apart share a key only by chance (a key is one of 32^8 texts), two or three practically
// never, so another library's records never qualify. Of the qualifying identities the one
// sharing the most keys wins; a tie goes to the identity whose text sorts first, so that every
// run chooses alike. nullopt when none qualifies.
std::optional<CopiedLibrary> FindCopiedLibrary(const std::map<std::string, std::vector<std::string>>& mapped,
                                               const std::set<std::string, std::less<>>& item_keys);

}  // namespace qb::syncengine
