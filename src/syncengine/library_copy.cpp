/*
 * Finds the stored library that shares the most item keys with the given ones, if it shares
 * enough.
 */
#include "syncengine/library_copy.h"

#include <algorithm>
#include <string_view>

namespace qb::syncengine {

std::optional<CopiedLibrary> FindCopiedLibrary(const std::map<std::string, std::vector<std::string>>& mapped,
                                               const std::set<std::string, std::less<>>& item_keys) {
  std::optional<CopiedLibrary> best;
  for (const auto& [instance, unit_keys] : mapped) {
    std::set<std::string_view> own;
    for (const std::string& unit_key : unit_keys) {
      std::string_view key = unit_key;
      // Units that differ only after "#" count as one item; a key without "#" stays whole.
      own.insert(key.substr(0, key.find('#')));
    }
    int64_t shared = 0;
    for (std::string_view key : own) shared += item_keys.contains(key) ? 1 : 0;
    // The smaller side caps the threshold, so a library of one item needs at most one match. An
    // empty side makes it 0, hence the separate test for no shared key.
    const int64_t needed = std::min({kSharedKeysOfACopy, static_cast<int64_t>(own.size()),
                                     static_cast<int64_t>(item_keys.size())});
    if (shared == 0 || shared < needed) continue;
    // `mapped` is ordered by identity: a later one must share more to win.
    if (!best || shared > best->shared_keys) best = CopiedLibrary{instance, shared};
  }
  return best;
}

}  // namespace qb::syncengine
