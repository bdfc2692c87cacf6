// Units of work, the scope test and the scope signature.
#include <gtest/gtest.h>

#include "fake_session.h"
#include "syncengine/engine.h"
#include "syncengine/scope.h"
#include "syncengine/units.h"

namespace qb::syncengine {
namespace {

using testing::MakeItem;

// Checks how an item is split into units of work, which items a scope admits, and how a scope is
// reduced to a signature. Att builds attachments that differ in key and file name, and MakeItem
// wraps them into items for ExpandUnits. The scope tests need no attachments: they pass a filter,
// an include set and an exclude set to InScope and ScopeSignature, where a key counts only if its
// value is true. Most checks are tables, with a trace naming the failing row.
datasource::Attachment Att(std::string key, std::string file_name) {
  datasource::Attachment a;
  a.key = std::move(key);
  a.file_name = std::move(file_name);
  a.ref = "/library/storage/" + a.file_name;
  a.size = 10;
  return a;
}

// The entries are lower case with the dot, yet Scan.PDF is expected to pass, so extensions must be
// compared without regard to case.
const std::vector<std::string> kWhitelist = {".pdf", ".docx", ".epub"};

struct UnitCase {
  std::string name;
  datasource::Item item;
  bool skip_attachments = false;
  // Expected units: key, label, attachment file name ("" = none), display name, blocked flag.
  struct Want {
    std::string key, label, file, display;
    // True only when an item has files, none of them is allowed, and attachments are not skipped.
    // A5 and A6 hold the same notes.txt, but A6 skips attachments and so is not blocked.
    bool blocked = false;
  };
  std::vector<Want> want;
};

TEST(Units, FormedPerItemOrPerAllowedAttachment) {
  // Only allowed files count towards a split: A4 has two files but one allowed, so it keeps the
  // plain key and label and has no display name. In a split the first file takes the bare item key
  // and later ones add their own key, or att plus their position if they have none. In S2 the
  // third file would become S2#att3, which the second already holds, so it becomes S2#att3-3.
  const std::vector<UnitCase> cases = {
      {"no file", MakeItem("A1", "Plain", "journalArticle", 1), false, {{"A1", "Plain", "", ""}}},
      {"one pdf", MakeItem("A2", "One", "book", 1, {}, {}, {Att("P1", "one.pdf")}), false,
       {{"A2", "One", "one.pdf", ""}}},
      {"capitalised extension is allowed", MakeItem("A3", "Caps", "book", 1, {}, {}, {Att("P1", "Scan.PDF")}), false,
       {{"A3", "Caps", "Scan.PDF", ""}}},
      {"one allowed among others", MakeItem("A4", "Mixed", "book", 1, {}, {}, {Att("X", "notes.txt"), Att("P", "b.epub")}),
       false, {{"A4", "Mixed", "b.epub", ""}}},
      {"only disallowed files", MakeItem("A5", "Txt", "report", 1, {}, {}, {Att("X", "notes.txt")}), false,
       {{"A5", "Txt", "", "", true}}},
      {"disallowed files with attachments skipped",
       MakeItem("A6", "Txt", "report", 1, {}, {}, {Att("X", "notes.txt")}), true, {{"A6", "Txt", "", "", false}}},
      {"attachments skipped", MakeItem("A7", "Skip", "book", 1, {}, {}, {Att("P", "a.pdf")}), true,
       {{"A7", "Skip", "", ""}}},
      {"web page without file", MakeItem("W1", "Site", "webpage", 1), false, {{"W1", "Site", "", ""}}},
      {"two files, the second without key",
       MakeItem("S1", "Paper", "journalArticle", 1, {}, {}, {Att("KA", "Main.pdf"), Att("", "Supplement.pdf")}), false,
       {{"S1", "Paper [1/2] Main.pdf", "Main.pdf", "Paper (Main)"},
        {"S1#att2", "Paper [2/2] Supplement.pdf", "Supplement.pdf", "Paper (Supplement)"}}},
      {"a key taken by an earlier file of the same item",
       MakeItem("S2", "T", "journalArticle", 1, {}, {},
                {Att("Z", "a.pdf"), Att("att3", "b.pdf"), Att("", "c.pdf")}),
       false,
       {{"S2", "T [1/3] a.pdf", "a.pdf", "T (a)"},
        {"S2#att3", "T [2/3] b.pdf", "b.pdf", "T (b)"},
        {"S2#att3-3", "T [3/3] c.pdf", "c.pdf", "T (c)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto units = ExpandUnits(std::make_shared<const datasource::Item>(c.item), kWhitelist, c.skip_attachments);
    // Fatal, because the loop below indexes the expected units by the same position.
    ASSERT_EQ(units.size(), c.want.size());
    for (size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(units[i].key, c.want[i].key);
      EXPECT_EQ(units[i].label, c.want[i].label);
      // A unit without a file has an empty att, which must be tested before its name is read; the
      // table writes that case as an empty name.
      EXPECT_EQ(units[i].att ? units[i].att->file_name : "", c.want[i].file);
      EXPECT_EQ(units[i].display_name, c.want[i].display);
      EXPECT_EQ(units[i].blocked_by_whitelist, c.want[i].blocked);
      EXPECT_EQ(units[i].item->source_key, c.item.source_key);
    }
  }
}

TEST(Units, SplitKeysStayUniqueWhateverTheAttachmentKeys) {
  // Attachment keys chosen so that every suffixed form is produced by an earlier file.
  datasource::Item item = MakeItem("K", "T", "journalArticle", 1, {}, {},
                                   {Att("x", "1.pdf"), Att("x", "2.pdf"), Att("x-3", "3.pdf"), Att("x", "4.pdf"),
                                    Att("x-3-2", "5.pdf"), Att("x", "6.pdf")});
  // The first file takes the bare key, so the second is the first to claim the suffix x. The
  // fourth and sixth carry x again and must each find another form that no earlier file has used.
  auto units = ExpandUnits(std::make_shared<const datasource::Item>(item), kWhitelist, false);
  std::set<std::string> keys;
  for (const auto& u : units) keys.insert(u.key);
  // The set drops repeats, so the sizes agree only if no two units share a key. A shared key would
  // leave two units with one mapping.
  EXPECT_EQ(keys.size(), units.size());
  // Stable: the same item gives the same keys again.
  auto again = ExpandUnits(std::make_shared<const datasource::Item>(item), kWhitelist, false);
  // Mappings are looked up by unit key, so a key that changed between runs would make a finished
  // unit look new.
  for (size_t i = 0; i < units.size(); ++i) EXPECT_EQ(units[i].key, again[i].key);
}

TEST(Scope, FirstMatchingRuleDecides) {
  const auto in_a = MakeItem("I1", "t", "book", 1, {"A"});
  const auto in_b = MakeItem("I2", "t", "book", 1, {"B"});
  const auto unfiled = MakeItem("I3", "t", "book", 1);
  struct Case {
    std::string name;
    datasource::Item item;
    // No filter and an empty filter are opposites: nullopt admits an item that is not excluded,
    // while an empty KeySet admits only included ones.
    std::optional<KeySet> filter;
    KeySet include, exclude;
    bool want;
  };
  // The exclude set is asked first, then the include set, then the filter. I1 is in all three in
  // the second row and is still refused; I2 is in B, outside the filter on A, but its include
  // entry admits it. An unfiled item has no collection to match, so the filter must hold the empty
  // key for it.
  const std::vector<Case> cases = {
      {"no filter", in_b, std::nullopt, {}, {}, true},
      {"excluded beats everything", in_a, KeySet{{"A", true}}, {{"I1", true}}, {{"I1", true}}, false},
      {"excluded without filter", in_a, std::nullopt, {}, {{"I1", true}}, false},
      {"chosen collection", in_a, KeySet{{"A", true}}, {}, {}, true},
      {"collection listed false", in_a, KeySet{{"A", false}}, {}, {}, false},
      {"other collection", in_b, KeySet{{"A", true}}, {}, {}, false},
      {"other collection but included", in_b, KeySet{{"A", true}}, {{"I2", true}}, {}, true},
      {"empty filter admits only included", in_a, KeySet{}, {}, {}, false},
      {"unfiled with the empty key", unfiled, KeySet{{"", true}}, {}, {}, true},
      {"unfiled without it", unfiled, KeySet{{"A", true}}, {}, {}, false},
      {"unfiled included", unfiled, KeySet{{"A", true}}, {{"I3", true}}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InScope(c.item, c.filter, c.include, c.exclude), c.want);
  }
}

TEST(Scope, SignatureCountsOnlyChosenKeysInByteOrder) {
  // A literal value pins the exact form of the signature; comparing two calls with each other
  // would not notice if both changed.
  EXPECT_EQ(ScopeSignature(std::nullopt, {}, {}), "e3b0c44298fc1c14");
  // Entries set to false add nothing in any of the three sections, so this equals the signature of
  // a scope with no keys.
  EXPECT_EQ(ScopeSignature(KeySet{{"A", false}}, {{"I", false}}, {{"X", false}}), "e3b0c44298fc1c14");
  // Same chosen keys, different order of insertion and extra false keys: same signature.
  std::string a = ScopeSignature(KeySet{{"B", true}, {"A", true}, {"C", false}}, {}, {});
  std::string b = ScopeSignature(KeySet{{"A", true}, {"B", true}}, {{"Z", false}}, {});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.size(), 16u);
  // The section a key is in matters, and so does the empty key.
  EXPECT_NE(ScopeSignature(std::nullopt, {{"K", true}}, {}), ScopeSignature(std::nullopt, {}, {{"K", true}}));
  // The empty key chooses the unfiled items, so it must leave a mark in the signature and not
  // vanish as blank text.
  EXPECT_NE(ScopeSignature(KeySet{{"", true}}, {}, {}), ScopeSignature(std::nullopt, {}, {}));
}

}  // namespace
}  // namespace qb::syncengine
