// Which part of the scanned library the user has chosen to sync: a tri-state collection tree, a
// filtered item list and the run options that the choice gives. Pure logic over the last
// library view; it draws nothing and calls no service. UI thread only.
//
// The choice has two layers. The collection layer marks collections (and the unfiled items as
// one pseudo collection) as chosen: an item is chosen by it when any collection that holds it
// directly is chosen. The item layer holds explicit choices of single items that override the
// collection layer. Items that cannot be synced are never chosen.
//
// Every operation takes the library view the frame holds (none before the first scan); a new
// view is indexed once, so that a change recounts over 20,000 items within milliseconds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "appsvc/state.h"

namespace qb::workbench {

using LibraryPtr = std::shared_ptr<const appsvc::LibraryView>;
using KeyFlags = std::unordered_map<std::string, bool>;

// The focus of the unfiled row: a NUL followed by "unfiled", which no collection key can be.
const std::string& UnfiledFocusKey();

// One row of the collection tree as shown.
struct ScopeRow {
  std::string Key;  // empty for the two pseudo rows
  std::string Label;
  int64_t Count = 0;
  int Depth = 0;
  bool Branch = false;   // the collection has children
  bool Open = false;     // expanded
  bool Pseudo = false;   // the all-items row: no check box
  bool Unfiled = false;  // the unfiled row
  bool On = false, Partial = false;
  std::string FocusKey;  // what the focus becomes when the row is clicked
};

// One entry of the flattened collection forest.
struct CollectionNode {
  const appsvc::CollectionView* Collection = nullptr;
  int Depth = 0;
  bool Branch = false;  // has at least one child, expanded or not
};

// The forest in tree order: roots are the collections whose parent is empty or unknown, in list
// order; children follow their parent, in list order, only when the parent is open. A
// collection reached a second time, or only through a cycle of parent links, is not listed.
std::vector<CollectionNode> FlattenCollections(const std::vector<appsvc::CollectionView>& collections, const KeyFlags& open);

// Whether `item` matches a search: its folded title or creators line contains the folded
// `query`, or its year is at least as long as the query and begins with it.
bool MatchItem(std::string_view folded_query, const appsvc::ItemBrief& item);

// Why an item cannot be chosen, for its tooltip.
std::string UnsyncHint(const appsvc::ItemBrief& item);

class ScopeModel {
 public:
  // --- the choice (kept for the life of the window) ---
  KeyFlags selected;            // collection key -> chosen; a missing key reads as not chosen
  bool includeUnfiled = true;   // items in no collection are chosen by the collection layer
  KeyFlags itemChoice;          // item key -> explicit choice
  bool selectionInited = false;
  std::string selectionLibrary;  // the instance of the library the choice belongs to
  int64_t selCount = 0;         // chosen items
  uint64_t scopeGen = 0;        // bumped by every recount

  // --- what the page shows ---
  std::string focus;            // "" all items, UnfiledFocusKey(), or a collection key
  std::string itemQuery;        // bound to the item search field
  std::string collQuery;        // bound to the collection search field
  KeyFlags collOpen;            // expanded collections
  uint64_t collGen = 0;         // bumped by every expand or collapse

  // Brings the choice in line with a new scan: on the first scan of a library (the first scan,
  // or one of another library) everything is chosen; on a rescan what the user chose or cleared
  // stays, new collections start chosen, vanished collections and items leave the choice. A
  // focus on a row that no longer exists goes back to all items.
  void EnsureSelection(const LibraryPtr& lib);

  // Changes of the choice; each ends with a recount.
  // The explicit choice of item `index` becomes the opposite of what it is now; nothing for an
  // item that cannot be chosen.
  void ToggleItem(const LibraryPtr& lib, int index);
  // Chooses or clears a collection with every collection below it, dropping the explicit
  // choices of the items filed anywhere in that subtree.
  void SetCollection(const LibraryPtr& lib, const std::string& key, bool on);
  void SetUnfiled(const LibraryPtr& lib, bool on);
  // Every collection and the unfiled items, or nothing (kept as cleared over rescans); explicit
  // choices are dropped.
  void SetAllCollections(const LibraryPtr& lib, bool on);
  // Chooses or clears every selectable item of the list as shown.
  void SetView(const LibraryPtr& lib, bool on);
  void RecountSelection(const LibraryPtr& lib);

  // Expands or collapses a collection; collapsing an ancestor of the focused collection moves
  // the focus to it, so that the focused row stays visible.
  void ToggleCollection(const LibraryPtr& lib, const std::string& key);

  // The number of collections of the view chosen in `selected`.
  int64_t SelectedCount(const LibraryPtr& lib);
  bool HasScope() const { return selCount > 0; }
  // Whether item `index` is chosen, and whether the collection layer alone chooses it.
  bool ItemOn(const LibraryPtr& lib, int index);
  bool BaseOn(const LibraryPtr& lib, int index);

  // The item list as shown: indexes into the view's items, in its order, of the items in focus
  // that match the item query. Rebuilt when the view, the focus or the query changed.
  const std::vector<int>& EnsureView(const LibraryPtr& lib);
  struct AllState {
    bool all = false, partial = false;
  };
  // Over the selectable items of the list: all chosen, some chosen.
  AllState ViewAllState(const LibraryPtr& lib);
  int64_t ViewSelected(const LibraryPtr& lib);
  // The selectable items of the list.
  int64_t ViewSelectable(const LibraryPtr& lib) {
    EnsureView(lib);
    return view_selectable_;
  }
  // The tip of the selection summary, naming the items of the list that cannot be chosen.
  std::string ScopeTip(const LibraryPtr& lib);

  // The tree rows, rebuilt when the view, an expansion, the choice, the collection query or the
  // language changed.
  const std::vector<ScopeRow>& EnsureScopeRows(const LibraryPtr& lib);
  std::vector<ScopeRow> BuildScopeRows(const LibraryPtr& lib);

  // The options of a run from the current choice: the chosen collection keys (the key "" for
  // the unfiled items), always present and possibly empty; the items chosen against their
  // collection layer as included, those cleared against it as excluded. Mode, target and the
  // attachments flag are the caller's.
  appsvc::SyncOptions BuildOptions(const LibraryPtr& lib);

 private:
  struct Index;
  // The index of `lib`, built when it is new; null without a view.
  const Index* IndexOf(const LibraryPtr& lib);
  bool Selectable(const Index& ix, int index) const;
  bool BaseOnIn(const Index& ix, int index) const;
  bool ItemOnIn(const Index& ix, int index) const;
  void RefreshChosen(const Index& ix);
  void RefreshViewCounts(const Index& ix);

  std::shared_ptr<const Index> index_;
  std::vector<char> chosen_;  // per collection of the index: chosen in `selected`
  uint64_t chosen_index_ = 0;
  int64_t chosen_collections_ = 0;

  uint64_t index_serial_ = 0;  // bumped by every new index; 0: no view

  std::vector<int> view_;
  uint64_t view_index_ = UINT64_MAX;
  std::string view_focus_, view_query_;
  uint64_t view_gen_ = 0;  // bumped by every rebuild of the list
  int64_t view_selectable_ = 0, view_unselectable_ = 0;
  int64_t view_selected_ = 0;
  uint64_t view_counts_gen_ = UINT64_MAX, view_counts_scope_ = UINT64_MAX;

  std::vector<ScopeRow> rows_;
  uint64_t rows_index_ = UINT64_MAX;
  uint64_t rows_coll_gen_ = UINT64_MAX, rows_scope_gen_ = UINT64_MAX;
  std::string rows_query_, rows_lang_;
};

}  // namespace qb::workbench
