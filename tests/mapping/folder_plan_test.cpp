/*
 * Checks the two steps from a flat list of collections, linked by parent keys, to a folder plan.
 * NeededCollections keeps the wanted collections and their ancestors in input order, and
 * BuildFolderPlan puts one container first and every folder after its parent. The inputs include
 * unknown parents, cycles, children listed before their parents, and very large libraries.
 */
#include "mapping/folder_plan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qb::mapping {
namespace {

using datasource::Collection;

std::vector<std::string> Keys(const std::vector<Collection>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.key);
  return out;
}

// A small library: B under A, C under B, D top level, E whose parent is unknown, F and G in a
// cycle, and H listed before its parent I.
const std::vector<Collection> kLibrary = {
    {"A", "Alpha", "", 0}, {"B", "Beta", "A", 0},   {"C", "Gamma", "B", 0}, {"D", "Delta", "", 0},
    {"E", "Eps", "ZZ", 0}, {"F", "F", "G", 0},      {"G", "G", "F", 0},     {"H", "Child", "I", 0},
    {"I", "Parent", "", 0},
};

TEST(NeededCollections, WantedKeysAndTheirAncestorsInInputOrder) {
  // No set and an empty set differ: the first takes the whole library, the second nothing. For C
  // the walk goes up through B to A; for F it reaches G and ends on coming back to F.
  struct Case {
    const char* name;
    std::optional<std::set<std::string>> wanted;
    std::vector<std::string> want;
  } cases[] = {
      {"absent gives everything", std::nullopt, {"A", "B", "C", "D", "E", "F", "G", "H", "I"}},
      {"empty set gives nothing", std::set<std::string>{}, {}},
      {"leaf pulls its chain", std::set<std::string>{"C"}, {"A", "B", "C"}},
      {"unknown parent stops the walk", std::set<std::string>{"E"}, {"E"}},
      {"cycle stops", std::set<std::string>{"F"}, {"F", "G"}},
      {"unknown wanted key ignored", std::set<std::string>{"nope", "D"}, {"D"}},
      {"child before parent in input", std::set<std::string>{"H"}, {"H", "I"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Keys(NeededCollections(kLibrary, c.wanted)), c.want) << c.name;
}

TEST(BuildFolderPlan, DepthFirstUnderTheDefaultContainerThenUnrootedFlat) {
  auto plan = BuildFolderPlan(kLibrary, "来自 Zotero");
  std::vector<FolderNode> want = {
      {"__default__", "来自 Zotero", ""},
      {"A", "Alpha", "__default__"},
      {"B", "Beta", "A"},
      {"C", "Gamma", "B"},
      {"D", "Delta", "__default__"},
      {"I", "Parent", "__default__"},
      {"H", "Child", "I"},
      {"E", "Eps", "__default__"},
      {"F", "F", "__default__"},
      {"G", "G", "__default__"},
  };
  EXPECT_EQ(plan, want);
}

TEST(BuildFolderPlan, DeepAndWideLibrariesArePlannedWhole) {
  // At this size one nested call per level could exhaust the stack on the chain, and a full scan
  // of the list for each collection would take ten thousand million steps.
  constexpr int kCount = 100000;
  // A chain kCount deep, listed from its deepest collection up; kCount siblings under one
  // parent that is listed last.
  std::vector<Collection> deep, wide;
  for (int i = kCount - 1; i >= 0; --i)
    deep.push_back({"c" + std::to_string(i), "n", i == 0 ? "" : "c" + std::to_string(i - 1), 0});
  for (int i = 0; i < kCount; ++i) wide.push_back({"s" + std::to_string(i), "n", "top", 0});
  wide.push_back({"top", "Top", "", 0});

  for (const auto* library : {&deep, &wide}) {
    auto plan = BuildFolderPlan(*library, "Lib");
    ASSERT_EQ(plan.size(), library->size() + 1);
    // Every folder comes after its parent.
    std::set<std::string> planned;
    for (const FolderNode& node : plan) {
      if (!node.parent_key.empty()) {
        ASSERT_TRUE(planned.contains(node.parent_key)) << node.source_key;
      }
      // Inserted after the check, so a folder given as its own parent would fail.
      planned.insert(node.source_key);
    }
  }
  auto chain = BuildFolderPlan(deep, "Lib");
  // Index 0 is the container, so the collections start at 1.
  EXPECT_EQ(chain[1].source_key, "c0");
  EXPECT_EQ(chain.back().source_key, "c" + std::to_string(kCount - 1));
  auto fan = BuildFolderPlan(wide, "Lib");
  EXPECT_EQ(fan[1].source_key, "top");
  EXPECT_EQ(fan[2].source_key, "s0");
  EXPECT_EQ(fan.back().source_key, "s" + std::to_string(kCount - 1));
}

TEST(BuildFolderPlan, EmptyLibraryPlansOnlyTheContainer) {
  auto plan = BuildFolderPlan({}, "Lib");
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0], (FolderNode{"__default__", "Lib", ""}));
}

}  // namespace
}  // namespace qb::mapping
