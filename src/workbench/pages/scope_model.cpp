/*
 * Keeps which library items will be synced and derives the collection tree, the item list, the
 * counts and the sync options from it. An item follows its collections, or the unfiled flag,
 * unless a choice of its own overrides them. Lookups are made once per library view in an Index.
 * After a change to the choices RecountSelection must run: it refreshes the flags per collection
 * and raises `scopeGen`, by which the cached rows and counts notice the change. View and rows are
 * rebuilt only when one of their inputs differs.
 */
#include "workbench/pages/scope_model.h"

#include <algorithm>
#include <functional>
#include <span>
#include <unordered_set>

#include "base/strings.h"
#include "base/unicode_case.h"
#include "i18n/i18n.h"

namespace qb::workbench {

using appsvc::CollectionView;
using appsvc::ItemBrief;
using i18n::T;
using i18n::Tf;

const std::string& UnfiledFocusKey() {
  // The length is given because the key starts with a NUL byte, at which a plain C string would
  // end. That byte keeps it apart from printable collection keys and from the empty focus, which
  // means all items.
  static const std::string key("\0unfiled", 8);
  return key;
}

namespace {

bool Contains(const std::vector<std::string>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The texts must be folded already, like the query. Title and creators match anywhere, the year
// only from its start: "20" finds 2021, "21" does not. An empty query matches everything.
bool MatchFolded(std::string_view query, std::string_view title, std::string_view creators, std::string_view year) {
  if (title.find(query) != std::string_view::npos) return true;
  if (!creators.empty() && creators.find(query) != std::string_view::npos) return true;
  return year.size() >= query.size() && HasPrefix(year, query);
}

std::string FoldedQuery(std::string_view query) { return FoldCase(TrimSpace(query)); }

// The forest of FlattenCollections; a null `open` counts every collection as open.
std::vector<CollectionNode> Flatten(const std::vector<CollectionView>& collections, const KeyFlags* open) {
  const int n = static_cast<int>(collections.size());
  std::unordered_map<std::string_view, int> by_key;
  // The first of two collections with the same key wins. The views point into `collections`, which
  // outlives this map.
  for (int i = 0; i < n; ++i) by_key.try_emplace(collections[static_cast<size_t>(i)].Key, i);
  std::vector<std::vector<int>> children(static_cast<size_t>(n));
  std::vector<int> roots;
  for (int i = 0; i < n; ++i) {
    const std::string& parent = collections[static_cast<size_t>(i)].ParentKey;
    auto it = parent.empty() ? by_key.end() : by_key.find(parent);
    // A collection whose parent is not in the list is shown at the top level instead of being
    // lost.
    if (it == by_key.end()) {
      roots.push_back(i);
    } else {
      children[static_cast<size_t>(it->second)].push_back(i);
    }
  }
  std::vector<CollectionNode> out;
  out.reserve(static_cast<size_t>(n));
  std::vector<char> visited(static_cast<size_t>(n), 0);
  std::function<void(int, int)> visit = [&](int i, int depth) {
    auto u = static_cast<size_t>(i);
    if (visited[u]) return;
    visited[u] = 1;
    const CollectionView& c = collections[u];
    // The node points into `collections`, so the result is valid only while that vector stays
    // unchanged. The branch flag tells that there are children even when they are not listed
    // because the node is closed.
    out.push_back({&c, depth, !children[u].empty()});
    bool is_open = !open;
    if (open) {
      auto it = open->find(c.Key);
      // A key without an entry counts as closed.
      is_open = it != open->end() && it->second;
    }
    if (!is_open) return;
    for (int child : children[u]) visit(child, depth + 1);
  };
  for (int r : roots) visit(r, 0);
  return out;
}

}  // namespace

std::vector<CollectionNode> FlattenCollections(const std::vector<CollectionView>& collections, const KeyFlags& open) {
  return Flatten(collections, &open);
}

bool MatchItem(std::string_view folded_query, const ItemBrief& item) {
  // Folds the title and creators on each call; the item view uses the copies folded in the index
  // instead.
  return MatchFolded(folded_query, FoldCase(item.Title), FoldCase(item.Creators), item.Year);
}

std::string UnsyncHint(const ItemBrief& item) {
  if (item.UnsyncReason == "attachment-type") return Tf("附件类型 %s 不支持同步", item.UnsyncExt);
  if (item.UnsyncReason == "web-url-missing") return T("网页链接为空，无法按网页同步");
  // The answer for any other reason, an empty one included.
  return T("该条目没有可同步的附件");
}

// Lookups over one library view, made once per view.
struct ScopeModel::Index {
  LibraryPtr lib;  // keeps the keys the maps below point into
  // Tells the caches which index they were built from; they use 0 for "no library".
  uint64_t serial = 0;
  std::unordered_map<std::string_view, int> coll;  // collection key -> position
  std::vector<int> parent;                          // -1 at the top (or an unknown parent)
  std::vector<std::string> folded_names;
  // Per item, in arrays of their own: a recount walks every item, and compact arrays keep it
  // within the cache.
  struct Item {
    std::string title, creators;  // folded, for searches
  };
  std::vector<Item> items;
  std::vector<char> syncable;  // the item can be chosen
  std::vector<char> filed;     // the item names at least one collection
  // Lists of collection positions per item, packed: item k's are [start[k], start[k + 1]).
  struct PackedLists {
    // The leading 0 gives `start` one entry more than there are lists, so list k always has an
    // end. Lists {2, 5}, {} and {1} are stored as all = 2, 5, 1 and start = 0, 2, 2, 3.
    std::vector<int> start{0}, all;
    std::span<const int> Of(size_t k) const {
      return {all.data() + start[k], static_cast<size_t>(start[k + 1] - start[k])};
    }
  };
  PackedLists direct;   // the collections holding each item directly
  PackedLists closure;  // ... with all their ancestors (selectable items only)
  std::unordered_map<std::string_view, int> item_at;  // item key -> position
  std::vector<int64_t> total;  // selectable items filed anywhere below each collection
  // Includes items that cannot be chosen, unlike `total`.
  int64_t unfiled = 0;         // items in no collection

  // Reads through `lib`, since `view` has been moved from. Positions are entered for all
  // collections before any parent is looked up, because a parent may come after its child in the
  // list.
  Index(LibraryPtr view, uint64_t serial_no) : lib(std::move(view)), serial(serial_no) {
    const auto& cols = lib->Collections;
    const size_t nc = cols.size();
    for (size_t i = 0; i < nc; ++i) coll.try_emplace(cols[i].Key, static_cast<int>(i));
    parent.assign(nc, -1);
    folded_names.reserve(nc);
    for (size_t i = 0; i < nc; ++i) {
      if (auto it = coll.find(cols[i].ParentKey); !cols[i].ParentKey.empty() && it != coll.end()) parent[i] = it->second;
      folded_names.push_back(FoldCase(cols[i].Name));
    }
    total.assign(nc, 0);
    // Holds for each collection the mark of the last item counted there. A new mark per item makes
    // the old entries stale without clearing the array; marks start at 1, so the initial 0 matches
    // none.
    std::vector<uint32_t> stamp(nc, 0);
    uint32_t mark = 0;
    const size_t ni = lib->Items.size();
    items.resize(ni);
    syncable.resize(ni);
    filed.resize(ni);
    direct.start.reserve(ni + 1);
    closure.start.reserve(ni + 1);
    item_at.reserve(ni);
    for (size_t k = 0; k < ni; ++k) {
      const ItemBrief& src = lib->Items[k];
      Item& it = items[k];
      item_at.try_emplace(src.Key, static_cast<int>(k));
      it.title = FoldCase(src.Title);
      it.creators = FoldCase(src.Creators);
      syncable[k] = src.Syncable;
      // Follows the item's own list, even if none of its keys is known. Such an item is not
      // unfiled, and without a direct collection it is off unless chosen by itself.
      filed[k] = !src.Collections.empty();
      if (src.Collections.empty()) ++unfiled;
      const size_t first = direct.all.size();
      for (const std::string& key : src.Collections) {
        if (auto c = coll.find(key); c != coll.end()) direct.all.push_back(c->second);
      }
      direct.start.push_back(static_cast<int>(direct.all.size()));
      if (src.Syncable) {
        ++mark;
        for (size_t j = first; j < direct.all.size(); ++j) {
          // Climbs from each direct collection to the top and stops where this item has been
          // already, since the ancestors from there on are marked too. An item in B and C, both
          // under A, adds B, A and C, and A's total grows by one, not two. The mark also ends a
          // loop of parents.
          for (int c = direct.all[j]; c >= 0 && stamp[static_cast<size_t>(c)] != mark; c = parent[static_cast<size_t>(c)]) {
            stamp[static_cast<size_t>(c)] = mark;
            closure.all.push_back(c);
            ++total[static_cast<size_t>(c)];
          }
        }
      }
      // Also pushed for items that cannot be chosen; their empty list keeps the positions in step
      // with the items.
      closure.start.push_back(static_cast<int>(closure.all.size()));
    }
  }
};

// Returns the index of `lib`, building it when the view is another object than last time; null
// without a library. The index holds the view, so a new view cannot reuse its address and be
// mistaken for it. The pointer stays valid until a call with a different view replaces the index.
const ScopeModel::Index* ScopeModel::IndexOf(const LibraryPtr& lib) {
  if (!lib) return nullptr;
  if (!index_ || index_->lib != lib) index_ = std::make_shared<const Index>(lib, ++index_serial_);
  // Catches a new index only. Edits to `selected` under the same index reach `chosen_` through
  // RecountSelection.
  if (chosen_index_ != index_->serial) RefreshChosen(*index_);
  return index_.get();
}

// Copies the ticks from the key map into an array by position, so that a recount over all items
// needs no key lookup per collection.
void ScopeModel::RefreshChosen(const Index& ix) {
  const auto& cols = ix.lib->Collections;
  chosen_index_ = ix.serial;
  chosen_.assign(cols.size(), 0);
  chosen_collections_ = 0;
  for (size_t i = 0; i < cols.size(); ++i) {
    auto it = selected.find(cols[i].Key);
    if (it != selected.end() && it->second) {
      chosen_[i] = 1;
      ++chosen_collections_;
    }
  }
}

bool ScopeModel::Selectable(const Index& ix, int index) const { return ix.syncable[static_cast<size_t>(index)]; }

// What the item would be without a choice of its own. Only the collections that hold it directly
// count, and one chosen collection is enough; a ticked ancestor has no effect here, which is why
// SetCollection writes its whole subtree.
bool ScopeModel::BaseOnIn(const Index& ix, int index) const {
  if (!ix.filed[static_cast<size_t>(index)]) return includeUnfiled;
  for (int c : ix.direct.Of(static_cast<size_t>(index))) {
    if (chosen_[static_cast<size_t>(c)]) return true;
  }
  return false;
}

bool ScopeModel::ItemOnIn(const Index& ix, int index) const {
  // Comes first, so a stored choice cannot turn on an item that is not selectable.
  if (!Selectable(ix, index)) return false;
  if (!itemChoice.empty()) {
    auto it = itemChoice.find(ix.lib->Items[static_cast<size_t>(index)].Key);
    if (it != itemChoice.end()) return it->second;
  }
  return BaseOnIn(ix, index);
}

bool ScopeModel::ItemOn(const LibraryPtr& lib, int index) {
  const Index* ix = IndexOf(lib);
  return ix && ItemOnIn(*ix, index);
}

bool ScopeModel::BaseOn(const LibraryPtr& lib, int index) {
  const Index* ix = IndexOf(lib);
  return ix && BaseOnIn(*ix, index);
}

void ScopeModel::EnsureSelection(const LibraryPtr& lib) {
  if (!lib) return;
  // Another library starts afresh with everything chosen. A rescan of the same one keeps the
  // `Instance` and therefore the user's choices.
  if (!selectionInited || lib->Instance != selectionLibrary) {
    selectionInited = true;
    selectionLibrary = lib->Instance;
    includeUnfiled = true;
    itemChoice.clear();
    selected.clear();
  }
  const Index* ix = IndexOf(lib);
  // Adds only missing keys: a collection new since the last scan starts chosen, one the user
  // cleared stays cleared.
  for (const CollectionView& c : lib->Collections) selected.try_emplace(c.Key, true);
  std::erase_if(selected, [&](const auto& e) { return !ix->coll.contains(e.first); });
  if (!itemChoice.empty()) std::erase_if(itemChoice, [&](const auto& e) { return !ix->item_at.contains(e.first); });
  // The focus falls back to all items when its collection has gone, or when it was on the unfiled
  // row and no unfiled item is left.
  bool focus_gone = focus == UnfiledFocusKey() ? ix->unfiled == 0 : !focus.empty() && !ix->coll.contains(focus);
  if (focus_gone) focus.clear();
  RecountSelection(lib);
}

void ScopeModel::RecountSelection(const LibraryPtr& lib) {
  // Raised even without a library, so cached rows and counts do not outlive a change made then.
  ++scopeGen;
  const Index* ix = IndexOf(lib);
  if (!ix) {
    selCount = 0;
    return;
  }
  // Must come before the loop, because ItemOnIn reads `chosen_` and not `selected`.
  RefreshChosen(*ix);
  int64_t n = 0;
  for (int k = 0, end = static_cast<int>(lib->Items.size()); k < end; ++k) n += ItemOnIn(*ix, k) ? 1 : 0;
  selCount = n;
}

void ScopeModel::ToggleItem(const LibraryPtr& lib, int index) {
  const Index* ix = IndexOf(lib);
  if (!ix || index < 0 || index >= static_cast<int>(lib->Items.size()) || !Selectable(*ix, index)) return;
  // The right side is evaluated before the left, so ItemOnIn still sees the old state; an entry
  // inserted earlier would be taken for the item's own choice. The result is stored even when it
  // equals the base answer, and BuildOptions sorts that out.
  itemChoice[lib->Items[static_cast<size_t>(index)].Key] = !ItemOnIn(*ix, index);
  RecountSelection(lib);
}

void ScopeModel::SetCollection(const LibraryPtr& lib, const std::string& key, bool on) {
  const Index* ix = IndexOf(lib);
  if (!ix) {
    // Without a library the subtree is unknown, so just the one flag is kept.
    selected[key] = on;
    RecountSelection(lib);
    return;
  }
  // The subtree: the key, then depth first every collection whose parent is in it.
  const auto& cols = lib->Collections;
  std::unordered_map<std::string_view, std::vector<int>> children;
  for (size_t i = 0; i < cols.size(); ++i) children[cols[i].ParentKey].push_back(static_cast<int>(i));
  std::unordered_set<std::string_view> subtree{key};
  std::vector<std::string_view> order{key};
  std::function<void(std::string_view)> gather = [&](std::string_view parent) {
    auto it = children.find(parent);
    if (it == children.end()) return;
    for (int c : it->second) {
      std::string_view child = cols[static_cast<size_t>(c)].Key;
      // A collection already gathered is not entered again, which also ends the recursion if
      // parents form a loop.
      if (!subtree.insert(child).second) continue;
      order.push_back(child);
      gather(child);
    }
  };
  gather(key);
  for (std::string_view k : order) selected[std::string(k)] = on;
  // Choices of items directly in the subtree are dropped so that the collection's tick decides
  // again: an item cleared by hand comes back when its collection is ticked. Choices elsewhere
  // stay.
  std::erase_if(itemChoice, [&](const auto& e) {
    auto at = ix->item_at.find(e.first);
    if (at == ix->item_at.end()) return false;
    const auto& keys = lib->Items[static_cast<size_t>(at->second)].Collections;
    return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return subtree.contains(k); });
  });
  RecountSelection(lib);
}

void ScopeModel::SetUnfiled(const LibraryPtr& lib, bool on) {
  includeUnfiled = on;
  if (const Index* ix = IndexOf(lib)) {
    // As in SetCollection, the group's answer replaces the single choices of its items, here those
    // without a collection.
    std::erase_if(itemChoice, [&](const auto& e) {
      auto at = ix->item_at.find(e.first);
      return at != ix->item_at.end() && lib->Items[static_cast<size_t>(at->second)].Collections.empty();
    });
  }
  RecountSelection(lib);
}

void ScopeModel::SetAllCollections(const LibraryPtr& lib, bool on) {
  selected = KeyFlags();
  // Each collection keeps its answer, so that a rescan does not take a cleared one for new.
  if (lib) {
    for (const CollectionView& c : lib->Collections) selected[c.Key] = on;
  }
  includeUnfiled = on;
  // Dropped so that no single choice survives the answer given for everything.
  itemChoice = KeyFlags();
  RecountSelection(lib);
}

// Applies to the selectable items in the current focus and search, and leaves the collections' own
// ticks alone. Looping over the returned reference works because nothing in the loop changes the
// focus or the query, so the view is not rebuilt.
void ScopeModel::SetView(const LibraryPtr& lib, bool on) {
  const Index* ix = IndexOf(lib);
  if (!ix) return;
  for (int k : EnsureView(lib)) {
    if (!Selectable(*ix, k)) continue;
    const std::string& key = lib->Items[static_cast<size_t>(k)].Key;
    if (!on) {
      itemChoice[key] = false;
    } else {
      // Removes the override first and adds one only where the collections would leave the item
      // off, so items already covered by a collection keep following it.
      itemChoice.erase(key);
      if (!BaseOnIn(*ix, k)) itemChoice[key] = true;
    }
  }
  RecountSelection(lib);
}

void ScopeModel::ToggleCollection(const LibraryPtr& lib, const std::string& key) {
  bool& open = collOpen[key];
  const bool was_open = open;
  open = !open;
  const Index* ix = IndexOf(lib);
  // Closing a branch hides the rows below it. If the focused collection is one of them, the focus
  // moves up to the row being closed, so it stays on a visible row.
  if (was_open && ix && !focus.empty() && focus != UnfiledFocusKey() && focus != key) {
    // Is `key` an ancestor of the focused collection?
    auto at = ix->coll.find(focus);
    int c = at == ix->coll.end() ? -1 : ix->parent[static_cast<size_t>(at->second)];
    // No path to the top is longer than the number of collections, so the step limit ends the walk
    // even if parents form a loop.
    for (size_t steps = 0; c >= 0 && steps < ix->parent.size(); ++steps, c = ix->parent[static_cast<size_t>(c)]) {
      if (lib->Collections[static_cast<size_t>(c)].Key == key) {
        focus = key;
        break;
      }
    }
  }
  // Makes the tree rows rebuild. The choices are untouched, so `scopeGen` stays; a moved focus is
  // noticed by EnsureView itself.
  ++collGen;
}

// Counts chosen collections, not items. IndexOf is called first because it may refresh the number.
int64_t ScopeModel::SelectedCount(const LibraryPtr& lib) { return IndexOf(lib) ? chosen_collections_ : 0; }

// Returns item positions in library order for the current focus and search. The reference is to
// the cached list, which a later call refills if the library view, focus or query has changed.
const std::vector<int>& ScopeModel::EnsureView(const LibraryPtr& lib) {
  const Index* ix = IndexOf(lib);
  const uint64_t serial = ix ? ix->serial : 0;
  if (serial == view_index_ && focus == view_focus_ && itemQuery == view_query_) return view_;
  view_index_ = serial;
  view_focus_ = focus;
  view_query_ = itemQuery;
  ++view_gen_;
  view_.clear();
  view_selectable_ = view_unselectable_ = 0;
  if (!ix) return view_;
  const std::string query = FoldedQuery(itemQuery);
  const bool unfiled = focus == UnfiledFocusKey();
  for (int k = 0, end = static_cast<int>(lib->Items.size()); k < end; ++k) {
    const ItemBrief& item = lib->Items[static_cast<size_t>(k)];
    // Takes items filed directly in the focused collection; those in its subcollections are not
    // listed.
    bool in_focus = focus.empty() || (unfiled ? item.Collections.empty() : Contains(item.Collections, focus));
    if (!in_focus) continue;
    const Index::Item& facts = ix->items[static_cast<size_t>(k)];
    if (!query.empty() && !MatchFolded(query, facts.title, facts.creators, item.Year)) continue;
    view_.push_back(k);
    ++(item.Syncable ? view_selectable_ : view_unselectable_);
  }
  return view_;
}

void ScopeModel::RefreshViewCounts(const Index& ix) {
  // The number depends on the listed items and on the choices, so a change of either generation
  // makes it stale.
  if (view_counts_gen_ == view_gen_ && view_counts_scope_ == scopeGen) return;
  view_counts_gen_ = view_gen_;
  view_counts_scope_ = scopeGen;
  view_selected_ = 0;
  for (int k : view_) view_selected_ += ItemOnIn(ix, k) ? 1 : 0;
}

ScopeModel::AllState ScopeModel::ViewAllState(const LibraryPtr& lib) {
  // Must run before `view_selectable_` is read, since it brings the view up to date. With 5
  // selectable items, 5 chosen means all, 2 means partly, 0 neither.
  int64_t s = ViewSelected(lib);
  if (view_selectable_ == 0) return {};
  return {s == view_selectable_, s > 0 && s < view_selectable_};
}

int64_t ScopeModel::ViewSelected(const LibraryPtr& lib) {
  EnsureView(lib);
  const Index* ix = IndexOf(lib);
  if (!ix) return 0;
  RefreshViewCounts(*ix);
  return view_selected_;
}

std::string ScopeModel::ScopeTip(const LibraryPtr& lib) {
  // Called for its side effect: it updates the count of unselectable items read below.
  EnsureView(lib);
  std::string tip = T("只同步带可预览附件的文献，网页类型按链接同步；无可用附件的条目不可勾选。");
  if (view_unselectable_ < 1) return tip;
  return i18n::ForCount(view_unselectable_, Tf("one.unselectable", tip, view_unselectable_),
                        Tf("%s 当前范围另有 %d 条因无可用附件不可勾选。", tip, view_unselectable_));
}

const std::vector<ScopeRow>& ScopeModel::EnsureScopeRows(const LibraryPtr& lib) {
  const Index* ix = IndexOf(lib);
  const uint64_t serial = ix ? ix->serial : 0;
  std::string lang = i18n::Current();
  // The language is part of the key because the rows hold translated labels. A change of focus is
  // not, as the rows do not depend on it.
  if (serial == rows_index_ && collGen == rows_coll_gen_ && scopeGen == rows_scope_gen_ && collQuery == rows_query_ &&
      lang == rows_lang_) {
    return rows_;
  }
  rows_ = BuildScopeRows(lib);
  rows_index_ = serial;
  rows_coll_gen_ = collGen;
  rows_scope_gen_ = scopeGen;
  rows_query_ = collQuery;
  rows_lang_ = std::move(lang);
  return rows_;
}

std::vector<ScopeRow> ScopeModel::BuildScopeRows(const LibraryPtr& lib) {
  std::vector<ScopeRow> rows;
  const Index* ix = IndexOf(lib);
  if (!ix) return rows;
  rows.push_back({.Label = T("全部文献"), .Count = lib->TotalItems, .Pseudo = true});
  if (ix->unfiled > 0) {
    rows.push_back({.Label = T("未归集"), .Count = ix->unfiled, .Unfiled = true, .On = includeUnfiled, .FocusKey = UnfiledFocusKey()});
  }
  const auto& cols = lib->Collections;
  const std::string query = FoldedQuery(collQuery);
  // With a query: the matching collections with all their ancestors, every one expanded.
  std::vector<char> matching;
  if (!query.empty()) {
    matching.assign(cols.size(), 0);
    for (size_t i = 0; i < cols.size(); ++i) {
      if (ix->folded_names[i].find(query) == std::string::npos) continue;
      // Marks a match and then its ancestors, so it can be seen in its place: a hit on C in A/B/C
      // marks C, B and A, but not B's other children. It stops at a marked collection, whose
      // ancestors are marked already.
      for (int c = static_cast<int>(i); c >= 0 && !matching[static_cast<size_t>(c)]; c = ix->parent[static_cast<size_t>(c)]) {
        matching[static_cast<size_t>(c)] = 1;
      }
    }
  }
  std::vector<int64_t> chosen(cols.size(), 0);
  for (int k = 0, end = static_cast<int>(lib->Items.size()); k < end; ++k) {
    // An item raises the number of each collection above it once, however many of its
    // subcollections hold it. The list is empty for items that cannot be chosen, which skips them
    // without a look at the choices.
    const std::span<const int> closure = ix->closure.Of(static_cast<size_t>(k));
    if (closure.empty() || !ItemOnIn(*ix, k)) continue;
    for (int c : closure) ++chosen[static_cast<size_t>(c)];
  }
  for (const CollectionNode& node : Flatten(cols, query.empty() ? &collOpen : nullptr)) {
    // The node points into `cols`, so the difference gives its position for the arrays kept per
    // collection.
    auto i = static_cast<size_t>(node.Collection - cols.data());
    if (!query.empty() && !matching[i]) continue;
    const CollectionView& c = *node.Collection;
    bool open = true;
    if (query.empty()) {
      auto it = collOpen.find(c.Key);
      open = it != collOpen.end() && it->second;
    }
    // The tick compares chosen with selectable items in the whole subtree, while the number shown
    // is the collection's own `Items`. With a total of 4, 4 chosen is on and 1 is partial; with a
    // total of 0 it is neither.
    const int64_t total = ix->total[i];
    rows.push_back({.Key = c.Key,
                    .Label = c.Name,
                    .Count = c.Items,
                    .Depth = node.Depth,
                    .Branch = node.Branch,
                    .Open = open,
                    .On = total > 0 && chosen[i] == total,
                    .Partial = chosen[i] > 0 && chosen[i] < total,
                    .FocusKey = c.Key});
  }
  return rows;
}

appsvc::SyncOptions ScopeModel::BuildOptions(const LibraryPtr& lib) {
  appsvc::SyncOptions o;
  std::map<std::string, bool> collections;
  for (const auto& [key, on] : selected) {
    if (on) collections[key] = true;
  }
  // The empty key carries the choice for items without a collection.
  if (includeUnfiled) collections[""] = true;
  o.Collections = std::move(collections);
  // Brings `chosen_` and the count in line with `selected` before both are used for the options.
  RecountSelection(lib);
  o.SelectedCount = selCount;
  if (const Index* ix = IndexOf(lib)) {
    for (int k = 0, end = static_cast<int>(lib->Items.size()); k < end; ++k) {
      // Sends just the differences from the collections' answer. An item switched on outside the
      // chosen collections is included; one switched off inside them is excluded, as is an item
      // there that cannot be selected. A stored choice that equals the base adds nothing.
      bool on = ItemOnIn(*ix, k), base = BaseOnIn(*ix, k);
      if (on && !base) o.IncludeItems.push_back(lib->Items[static_cast<size_t>(k)].Key);
      if (base && !on) o.ExcludeItems.push_back(lib->Items[static_cast<size_t>(k)].Key);
    }
  }
  return o;
}

}  // namespace qb::workbench
