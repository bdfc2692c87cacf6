// The scope model by tables over small libraries: aligning with scans, the two layers of the
// choice, the item list, the collection tree and the run options.
#include "workbench/pages/scope_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/unicode_case.h"
#include "i18n/i18n.h"
#include "library_views.h"

namespace qb::workbench {
namespace {

using testing::ViewBuilder;

// 论文 ⊃ 第二章 ⊃ 方法; 待读 on its own; G only holds an item that cannot be synced.
//   A  in 方法           B  in 第二章 and 待读     C  in 论文
//   D  in 待读            U1, U2 unfiled            X  in 方法, cannot be synced
//   Y  in G, cannot be synced
LibraryPtr Small() {
  // Year and Creators describe the item added just before them: 2019 belongs to A, 20190 to C and
  // Иванов to D. Of the eight items six can be chosen; X and Y are left out of the counts the
  // tests expect.
  return ViewBuilder()
      .Collection("THESIS", "论文")
      .Collection("CH2", "第二章", "THESIS")
      .Collection("METH", "方法", "CH2")
      .Collection("READ", "待读")
      .Collection("G", "组会")
      .Item("A", "Graph methods", {"METH"})
      .Year("2019")
      .Item("B", "Survey of 2019 results", {"CH2", "READ"})
      .Year("2021")
      .Item("C", "Über Informationswissenschaft", {"THESIS"})
      .Year("20190")
      .Item("D", "Обзор методов", {"READ"})
      .Creators("Иванов")
      .Item("U1", "Unfiled one")
      .Item("U2", "Unfiled two")
      .Unsyncable("X", "Notes only", {"METH"})
      .Unsyncable("Y", "Spreadsheet", {"G"}, "attachment-type", "xlsx")
      .Build();
}

// The model addresses an item by its position in Items, so the key is looked up in the library the
// caller passes; a position taken from one scan need not hold in another.
int IndexOf(const LibraryPtr& lib, const std::string& key) {
  for (size_t i = 0; i < lib->Items.size(); ++i) {
    if (lib->Items[i].Key == key) return static_cast<int>(i);
  }
  ADD_FAILURE() << "no item " << key;
  return -1;
}

// Turns a list of keys into a set, so that a comparison depends neither on the order in which
// BuildOptions lists items nor on repeats.
std::set<std::string> Keys(const std::vector<std::string>& keys) { return {keys.begin(), keys.end()}; }

// EnsureView returns positions into lib->Items, not keys, so it must be given the same library the
// keys are read from.
std::set<std::string> ViewKeys(ScopeModel& s, const LibraryPtr& lib) {
  std::set<std::string> keys;
  for (int k : s.EnsureView(lib)) keys.insert(lib->Items[static_cast<size_t>(k)].Key);
  return keys;
}

// Finds the first row with this label, or null, which is how a test sees that a row is hidden. The
// pointer leads into rows, so it dies when rows is assigned again and the row must be looked up
// anew.
const ScopeRow* Row(const std::vector<ScopeRow>& rows, const std::string& label) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const ScopeRow& r) { return r.Label == label; });
  return it == rows.end() ? nullptr : &*it;
}

// The members are public because the case table of the run options reaches s, lib and Toggle
// through a plain Scope& inside its lambdas, where protected members would not compile.
class Scope : public ::testing::Test {
 public:
  void SetUp() override {
    i18n::SetLanguage(i18n::kZhCN);
    // Every test thus starts from the state after a first scan: all five collections and the
    // unfiled items chosen, with no choices of single items.
    s.EnsureSelection(lib);
  }
  // Resolves the key in the fixture's own lib. A test that moves on to another library changes its
  // items through this one beforehand.
  void Toggle(const std::string& key) { s.ToggleItem(lib, IndexOf(lib, key)); }
  bool On(const std::string& key) { return s.ItemOn(lib, IndexOf(lib, key)); }

  LibraryPtr lib = Small();
  ScopeModel s;
};

TEST_F(Scope, TheFirstScanChoosesEveryCollectionAndTheUnfiledItems) {
  EXPECT_EQ(s.selected.size(), 5u);
  EXPECT_TRUE(std::all_of(s.selected.begin(), s.selected.end(), [](const auto& e) { return e.second; }));
  EXPECT_TRUE(s.includeUnfiled);
  // An empty map means that no item departs from its collections: whether an item is on follows
  // from the collection layer alone.
  EXPECT_TRUE(s.itemChoice.empty());
  EXPECT_EQ(s.selCount, 6) << "every selectable item";
  EXPECT_EQ(s.SelectedCount(lib), 5);
}

TEST_F(Scope, RescansAddNewCollectionsDropVanishedOnesAndKeepWhatTheUserCleared) {
  s.SetCollection(lib, "READ", false);
  Toggle("A");  // explicit false
  Toggle("U1");
  auto next = ViewBuilder()
                  .Collection("THESIS", "论文")
                  .Collection("READ", "待读")
                  .Collection("NEW", "新集合")
                  .Item("A", "Graph methods", {"THESIS"})
                  .Item("N", "New item", {"NEW"})
                  .Build();
  // The new library holds A and N. A is off by its explicit false although THESIS is still chosen,
  // and N is on because NEW starts chosen, so one item counts. U1 is gone, and its false goes with
  // it.
  s.EnsureSelection(next);
  EXPECT_EQ(s.selected, (KeyFlags{{"THESIS", true}, {"READ", false}, {"NEW", true}}));
  EXPECT_EQ(s.itemChoice, (KeyFlags{{"A", false}})) << "the choice of a vanished item is dropped";
  EXPECT_EQ(s.selCount, 1);

}

// "清空", then a few items ticked: a rescan of the same library (or a check that scans it again)
// keeps exactly that choice; only a collection that is new to the library starts chosen.
TEST_F(Scope, AClearedChoiceWithAFewTickedItemsSurvivesARescan) {
  // This clears the unfiled items along with the collections, so U1 has to be ticked by itself to
  // be sent.
  s.SetAllCollections(lib, false);
  Toggle("A");
  Toggle("U1");
  ASSERT_EQ(s.selCount, 2);
  const appsvc::SyncOptions before = s.BuildOptions(lib);

  LibraryPtr rescanned = Small();
  s.EnsureSelection(rescanned);
  EXPECT_EQ(s.selCount, 2) << "the next start sends the two items, not the library";
  EXPECT_EQ(s.BuildOptions(rescanned), before);
  EXPECT_FALSE(s.includeUnfiled);
  EXPECT_EQ(s.SelectedCount(rescanned), 0);

  // A copy of the same library with one collection and one item more, so that a change in the
  // choice can only come from the addition. N is chosen through NEW, which takes the count from 2
  // to 3.
  auto grown = std::make_shared<appsvc::LibraryView>(*Small());
  grown->Collections.push_back({"NEW", "新集合", "", 1});
  grown->Items.push_back(appsvc::ItemBrief{.Key = "N", .Title = "New item", .Collections = {"NEW"}, .Syncable = true});
  s.EnsureSelection(grown);
  EXPECT_EQ(s.SelectedCount(grown), 1) << "only the new collection";
  EXPECT_EQ(s.selCount, 3);
}

// Another library (another Zotero data directory) is a first scan again: everything is chosen.
TEST_F(Scope, AnotherLibraryStartsWithEverythingChosen) {
  s.SetAllCollections(lib, false);
  Toggle("A");
  auto other = std::make_shared<appsvc::LibraryView>(*Small());
  // Only Instance differs; collections and items are the same as before. So it is Instance, not
  // the content, that makes the model forget the cleared choice and start over.
  other->Instance = "snapshot-0123456789abcdef";
  s.EnsureSelection(other);
  EXPECT_TRUE(s.includeUnfiled);
  EXPECT_TRUE(s.itemChoice.empty());
  EXPECT_EQ(s.selCount, 6);
  EXPECT_EQ(s.SelectedCount(other), 5);
}

TEST_F(Scope, TickingAParentTicksItsSubtreeAndDropsTheItemChoicesInIt) {
  s.SetAllCollections(lib, false);
  Toggle("A");
  Toggle("B");
  Toggle("D");
  Toggle("U1");
  // B is filed in CH2 and in READ; one place inside the subtree is enough for its own choice to be
  // dropped. D, in READ alone, and the unfiled U1 lie outside and keep theirs.
  s.SetCollection(lib, "THESIS", true);
  EXPECT_TRUE(s.selected["THESIS"] && s.selected["CH2"] && s.selected["METH"]);
  EXPECT_FALSE(s.selected["READ"]);
  EXPECT_EQ(s.itemChoice, (KeyFlags{{"D", true}, {"U1", true}})) << "A and B are filed in the subtree";
  // Clearing CH2 takes METH with it but leaves the parent. A loses METH, and B has neither CH2 nor
  // READ, so C stays on through THESIS, and D and U1 by their own choices.
  s.SetCollection(lib, "CH2", false);
  EXPECT_FALSE(s.selected["METH"]);
  EXPECT_TRUE(s.selected["THESIS"]);
  EXPECT_EQ(s.selCount, 3) << "C, D and U1";
}

TEST_F(Scope, AnItemClickStoresTheOppositeOfWhatItShowsEvenWhereThatIsItsCollectionValue) {
  Toggle("A");
  EXPECT_EQ(s.itemChoice, (KeyFlags{{"A", false}}));
  // The second click stores true instead of erasing the entry. The count is 6 again, but A now has
  // a choice of its own beside its collection's.
  Toggle("A");
  EXPECT_EQ(s.itemChoice, (KeyFlags{{"A", true}})) << "explicit, though the collection chooses it too";
  EXPECT_EQ(s.selCount, 6);
}

TEST_F(Scope, ItemsThatCannotBeSyncedAreNeverChosenCountNowhereAndAreExcludedFromChosenCollections) {
  Toggle("X");
  // Choosing, clearing and choosing again shows that neither direction leaves an entry for X or Y.
  s.SetView(lib, true);
  s.SetView(lib, false);
  s.SetView(lib, true);
  EXPECT_FALSE(On("X"));
  EXPECT_FALSE(s.itemChoice.contains("X"));
  EXPECT_FALSE(s.itemChoice.contains("Y"));
  auto rows = s.BuildScopeRows(lib);
  const ScopeRow* group = Row(rows, "组会");
  ASSERT_NE(group, nullptr);
  EXPECT_TRUE(s.selected["G"]) << "chosen in the collection layer ...";
  EXPECT_FALSE(group->On) << "... yet never ticked: nothing in it can be synced";
  EXPECT_FALSE(group->Partial);
  // METH and G are chosen, so the collection filter alone would take in X and Y; they have to be
  // named as excluded.
  appsvc::SyncOptions o = s.BuildOptions(lib);
  EXPECT_EQ(Keys(o.ExcludeItems), (std::set<std::string>{"X", "Y"}));
  // SetView left an explicit true on every selectable item, yet none is listed here: their
  // collections choose them already, and only choices against the filter are sent.
  EXPECT_TRUE(o.IncludeItems.empty());
}

TEST_F(Scope, RunOptionsCarryTheCollectionFilterAlwaysAndTheItemsChosenAgainstIt) {
  struct Case {
    const char* name;
    std::function<void(Scope&)> choose;
    // The expected filter holds chosen collections only; a cleared one is absent, not false. The
    // empty key stands for the unfiled items.
    std::map<std::string, bool> collections;
    std::set<std::string> include, exclude;
    int64_t count;
  } cases[] = {
      {"everything", [](Scope&) {}, {{"", true}, {"CH2", true}, {"G", true}, {"METH", true}, {"READ", true}, {"THESIS", true}},
       {}, {"X", "Y"}, 6},
      // Nothing but three items: the filter is present and empty, so exactly those three go.
      {"three items only",
       [](Scope& t) {
         // With no collection chosen, X and Y need no exclusion, so only the include list is
         // filled.
         t.s.SetAllCollections(t.lib, false);
         t.Toggle("A");
         t.Toggle("D");
         t.Toggle("U2");
       },
       {}, {"A", "D", "U2"}, {}, 3},
      {"unfiled only",
       [](Scope& t) {
         t.s.SetAllCollections(t.lib, false);
         t.s.SetUnfiled(t.lib, true);
       },
       {{"", true}}, {}, {}, 2},
      {"one collection without one item and with one from elsewhere",
       [](Scope& t) {
         // READ holds B and D. D is turned off against its chosen collection and becomes an
         // exclusion; C, whose THESIS is not chosen, becomes an inclusion. B and C remain, hence
         // the count of 2.
         t.s.SetAllCollections(t.lib, false);
         t.s.SetCollection(t.lib, "READ", true);
         t.Toggle("D");
         t.Toggle("C");
       },
       {{"READ", true}}, {"C"}, {"D"}, 2},
  };
  for (const auto& c : cases) {
    // A fresh model for each case, since choices left by the case before would carry over into the
    // next one.
    ScopeModel fresh;
    s = fresh;
    s.EnsureSelection(lib);
    c.choose(*this);
    appsvc::SyncOptions o = s.BuildOptions(lib);
    ASSERT_TRUE(o.Collections.has_value()) << c.name << ": absent would mean the whole library";
    EXPECT_EQ(*o.Collections, c.collections) << c.name;
    EXPECT_EQ(Keys(o.IncludeItems), c.include) << c.name;
    EXPECT_EQ(Keys(o.ExcludeItems), c.exclude) << c.name;
    EXPECT_EQ(o.SelectedCount, c.count) << c.name;
  }
}

TEST_F(Scope, TheItemListFollowsFocusAndSearch) {
  struct Case {
    std::string focus, query;
    std::set<std::string> want;
  } cases[] = {
      {"", "", {"A", "B", "C", "D", "U1", "U2", "X", "Y"}},
      {UnfiledFocusKey(), "", {"U1", "U2"}},
      {"CH2", "", {"B"}},  // direct members only, not those of 方法
      {"", "2019", {"A", "B", "C"}},  // A's year, B's title, C's year 20190 begins with it
      {"", "20190", {"C"}},           // the year 2019 is shorter than the query
      {"", "  graph  ", {"A"}},
      {"", "ÜBER", {"C"}},       // Latin with diacritics
      {"", "обзор", {"D"}},      // Cyrillic title
      {"", "ИВАНОВ", {"D"}},     // Cyrillic creators line
      {"READ", "survey", {"B"}},
      {"", "nothing like this", {}},
  };
  for (const auto& c : cases) {
    // Focus and query are written straight into the model with no call to announce it, so
    // EnsureView has to notice the change itself and not hand back the list of the previous case.
    s.focus = c.focus;
    s.itemQuery = c.query;
    EXPECT_EQ(ViewKeys(s, lib), c.want) << "focus " << c.focus << " query " << c.query;
  }
}

// MatchItem expects a query that is already folded, so each call passes it through FoldCase first.
TEST(MatchItem, FoldsCaseInEveryScript) {
  appsvc::ItemBrief greek{.Key = "G", .Title = "ΟΔΟΣ ΠΡΟΣ ΤΗΝ ΕΠΙΣΤΗΜΗ", .Creators = "Παπαδόπουλος"};
  EXPECT_TRUE(MatchItem(FoldCase("οδος"), greek)) << "final sigma matches the capital";
  EXPECT_TRUE(MatchItem(FoldCase("ΠΑΠΑΔΌΠΟΥΛΟΣ"), greek));
  appsvc::ItemBrief cjk{.Key = "C", .Title = "基于知识图谱的文献推荐"};
  EXPECT_TRUE(MatchItem(FoldCase("知识图谱"), cjk));
  // Folding joins upper and lower case only: a simplified and a traditional form of one character
  // stay different.
  EXPECT_FALSE(MatchItem(FoldCase("知识图譜"), cjk));
}

TEST_F(Scope, SelectingTheListAsShownChoosesOrClearsOnlyItsSelectableItems) {
  s.SetAllCollections(lib, false);
  s.focus = "METH";
  // METH shows A and X. Only A gets a choice, and the list then counts as wholly chosen, because X
  // is not weighed. Over the whole library A is one of six, hence partial.
  s.SetView(lib, true);
  EXPECT_EQ(s.itemChoice, (KeyFlags{{"A", true}}));
  EXPECT_EQ(s.ViewSelected(lib), 1);
  EXPECT_TRUE(s.ViewAllState(lib).all);
  s.focus = "";
  auto all = s.ViewAllState(lib);
  EXPECT_FALSE(all.all);
  EXPECT_TRUE(all.partial);
  s.SetView(lib, false);
  EXPECT_EQ(s.selCount, 0);
  EXPECT_EQ(s.itemChoice.size(), 6u) << "an explicit false for every selectable item shown";
  s.focus = "G";
  auto none = s.ViewAllState(lib);
  EXPECT_FALSE(none.all || none.partial) << "no selectable item in view";
  // The 1 is Y, the only item in G.
  EXPECT_EQ(s.ScopeTip(lib), i18n::Tf("%s 当前范围另有 %d 条因无可用附件不可勾选。",
                                      i18n::T("只同步带可预览附件的文献，网页类型按链接同步；无可用附件的条目不可勾选。"), 1));
}

TEST_F(Scope, CollapsingAnAncestorOfTheFocusedCollectionMovesTheFocusUp) {
  // Collections start closed, so each first toggle opens. The focus can move only on a toggle that
  // closes a collection above it.
  s.ToggleCollection(lib, "THESIS");  // open
  s.ToggleCollection(lib, "CH2");
  s.focus = "METH";
  s.ToggleCollection(lib, "READ");  // open, then closed: unrelated
  s.ToggleCollection(lib, "READ");
  EXPECT_EQ(s.focus, "METH");
  s.ToggleCollection(lib, "THESIS");  // closes the grandparent
  EXPECT_EQ(s.focus, "THESIS");
  s.focus = UnfiledFocusKey();
  // The unfiled items have no collection above them, so opening and closing THESIS must leave that
  // focus alone.
  s.ToggleCollection(lib, "THESIS");
  s.ToggleCollection(lib, "THESIS");
  EXPECT_EQ(s.focus, UnfiledFocusKey());
}

TEST_F(Scope, TheTreeShowsCountsTicksAndSearchMatchesWithTheirAncestors) {
  Toggle("A");
  auto rows = s.BuildScopeRows(lib);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_TRUE(rows[0].Pseudo);
  // The row for all items counts X and Y too, unlike selCount, which leaves them out.
  EXPECT_EQ(rows[0].Count, 8);
  EXPECT_TRUE(rows[1].Unfiled);
  EXPECT_EQ(rows[1].Count, 2);
  EXPECT_TRUE(rows[1].On);
  EXPECT_EQ(rows[1].FocusKey, UnfiledFocusKey());
  const ScopeRow* thesis = Row(rows, "论文");
  ASSERT_NE(thesis, nullptr);
  EXPECT_TRUE(thesis->Branch);
  EXPECT_FALSE(thesis->Open);
  // B and C below it are still on, so the row is neither fully ticked nor empty.
  EXPECT_TRUE(thesis->Partial) << "A below it is cleared";
  EXPECT_EQ(Row(rows, "第二章"), nullptr) << "collapsed";

  s.collQuery = " 方法 ";
  rows = s.BuildScopeRows(lib);
  std::vector<std::string> labels;
  for (const auto& r : rows) labels.push_back(r.Label + (r.Open ? "+" : ""));
  // The query is trimmed, and a match opens the path down to it without any toggle. The two rows
  // for all and unfiled items stay although they do not match, and 方法 reads as open though it has
  // no children.
  EXPECT_EQ(labels, (std::vector<std::string>{i18n::T("全部文献"), i18n::T("未归集"), "论文+", "第二章+", "方法+"}));
  const ScopeRow* meth = Row(rows, "方法");
  EXPECT_EQ(meth->Depth, 2);
  // METH is still chosen in the collection layer; the tick follows the items, and with A cleared
  // and X not counting nothing in it is on.
  EXPECT_FALSE(meth->On);
  EXPECT_FALSE(meth->Partial) << "its only selectable item is cleared";
}

TEST(ScopeCycles, ACycleOfParentsNeverHangsAndItsCollectionsAreNotListed) {
  auto lib = ViewBuilder()
                 .Collection("ROOT", "根")
                 .Collection("P", "甲", "Q")
                 .Collection("Q", "乙", "P")
                 .Item("I", "In the cycle", {"P"})
                 .Item("J", "At the root", {"ROOT"})
                 .Build();
  ScopeModel s;
  s.EnsureSelection(lib);
  EXPECT_EQ(s.selCount, 2);
  // P and Q are passed as open, so their absence comes from having no path from a root, not from
  // being collapsed.
  std::vector<CollectionNode> flat = FlattenCollections(lib->Collections, {{"P", true}, {"Q", true}});
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].Collection->Key, "ROOT");
  s.SetCollection(lib, "P", false);
  EXPECT_FALSE(s.selected["Q"]) << "the subtree of P holds Q, once";
  EXPECT_EQ(s.selCount, 1);
  auto rows = s.BuildScopeRows(lib);
  EXPECT_EQ(rows.size(), 2u) << "all items and 根; the cycle is unreachable";
  s.focus = "P";
  s.ToggleCollection(lib, "Q");
  // The second toggle closes Q. The walk up from the focused P finds Q as its parent and moves the
  // focus there instead of circling between the two.
  s.ToggleCollection(lib, "Q");
  EXPECT_EQ(s.focus, "Q") << "Q is P's parent; the walk up ends";
}

TEST(UnsyncHint, NamesTheReason) {
  const std::pair<appsvc::ItemBrief, std::string> cases[] = {
      {{.UnsyncReason = "attachment-type", .UnsyncExt = "xlsx"}, i18n::Tf("附件类型 %s 不支持同步", "xlsx")},
      {{.UnsyncReason = "web-url-missing"}, i18n::T("网页链接为空，无法按网页同步")},
      {{.UnsyncReason = "no-attachment"}, i18n::T("该条目没有可同步的附件")},
  };
  for (const auto& [item, want] : cases) EXPECT_EQ(UnsyncHint(item), want) << item.UnsyncReason;
}

}  // namespace
}  // namespace qb::workbench
