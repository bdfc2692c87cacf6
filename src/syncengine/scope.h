// Which library items belong to a run's scope.
#pragma once

#include <optional>

#include "datasource/canonical.h"
#include "syncengine/engine.h"

namespace qb::syncengine {

// First match wins: excluded (true in `exclude`) is out; without a collection filter in; an
// item in collections is in when one of them is chosen, else when it is included one by one;
// an item in no collection is in when the filter chooses "", else when it is included one by
// one. A present but empty filter therefore admits only the items included one by one.
bool InScope(const datasource::Item& item, const std::optional<KeySet>& collection_filter,
             const KeySet& include_items, const KeySet& exclude_items);

// True when `key` is present with the value true.
bool Chosen(const KeySet& set, std::string_view key);

}  // namespace qb::syncengine
