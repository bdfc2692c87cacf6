/*
 * Decides whether a library item takes part in a run, and condenses the same choices into a short
 * text. In both, a key mapped to false counts as absent.
 */
#include "syncengine/scope.h"

#include "base/crypto.h"

namespace qb::syncengine {

bool Chosen(const KeySet& set, std::string_view key) {
  auto it = set.find(key);
  return it != set.end() && it->second;
}

bool InScope(const datasource::Item& item, const std::optional<KeySet>& collection_filter,
             const KeySet& include_items, const KeySet& exclude_items) {
  if (Chosen(exclude_items, item.source_key)) return false;
  if (!collection_filter) return true;
  if (!item.collection_keys.empty()) {
    for (const std::string& key : item.collection_keys) {
      if (Chosen(*collection_filter, key)) return true;
    }
    return Chosen(include_items, item.source_key);
  }
  if (Chosen(*collection_filter, "")) return true;
  return Chosen(include_items, item.source_key);
}

std::string ScopeSignature(const std::optional<KeySet>& collection_filter, const KeySet& include_items,
                           const KeySet& exclude_items) {
  std::string text;
  auto section = [&text](std::string_view label, const KeySet& set) {
    // A set without a true entry adds nothing, not even its label. With {a: true, b: false} the
    // include section is "include:a" and a line feed, the same as for {a: true} alone.
    bool any = false;
    for (const auto& [key, chosen] : set) any = any || chosen;
    if (!any) return;
    text += label;
    // std::map orders its keys by their bytes.
    for (const auto& [key, chosen] : set) {
      if (!chosen) continue;
      text += key;
      text += '\n';
    }
  };
  if (collection_filter) section("collections:", *collection_filter);
  section("include:", include_items);
  section("exclude:", exclude_items);
  // Only the first 8 bytes of the digest are kept, which gives 16 hex digits.
  return HexEncode(Sha256(text).substr(0, 8));
}

}  // namespace qb::syncengine
