// Cloud folders: the container and the collections, reuse across runs, rebuilding what was
// deleted in the cloud, and adds whose answer was lost.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "syncengine/folder_adds.h"

namespace qb::syncengine {
namespace {

using testing::EngineTest;
using testing::HttpStatus;
using testing::MakeItem;
using testing::NetworkFailure;
using testing::Refusal;

class FoldersTest : public EngineTest {
 protected:
  void SetUp() override {
    Fresh();
    // A → B → C, and D beside A; one item in C, one in D, one unfiled.
    session_->collections = {{"A", "Alpha", "", 0}, {"B", "Beta", "A", 0}, {"C", "Gamma", "B", 0}, {"D", "Delta", "", 0}};
    session_->Add(MakeItem("IC", "In C", "journalArticle", 1, {"C"}, {}, {session_->AddFile("PC", "c.pdf", "c")}));
    session_->Add(MakeItem("ID", "In D", "journalArticle", 2, {"D"}, {}, {session_->AddFile("PD", "d.pdf", "d")}));
    session_->Add(MakeItem("IU", "Unfiled", "journalArticle", 3, {}, {}, {session_->AddFile("PU", "u.pdf", "u")}));
  }

  // name -> parent name ("" at the root) of every cloud folder.
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> out;
    for (const auto& [id, f] : api_->folders) {
      out[f.name] = f.pid == 0 ? "" : api_->folders.at(f.pid).name;
    }
    return out;
  }
  int64_t FolderNamed(const std::string& name) const {
    for (const auto& [id, f] : api_->folders) {
      if (f.name == name) return id;
    }
    return 0;
  }
};

TEST_F(FoldersTest, OnlyTheChosenCollectionsAndTheirAncestorsAreMadeNestedUnderTheContainer) {
  Deps deps = MakeDeps();
  deps.collection_filter = KeySet{{"C", true}};
  auto out = RunMode(mode::kFull, deps);
  ASSERT_FALSE(out.error) << out.error->Text();
  EXPECT_EQ(Tree(), (std::map<std::string, std::string>{
                        {"来自 Zotero", ""}, {"Alpha", "来自 Zotero"}, {"Beta", "Alpha"}, {"Gamma", "Beta"}}));
  EXPECT_EQ(api_->Named("In C")[0]->folder_id, FolderNamed("Gamma"));
  EXPECT_EQ(out.uploaded, 1);
}

TEST_F(FoldersTest, ASecondRunCreatesNothingNewAndADeletedFolderIsMadeAgain) {
  ASSERT_FALSE(RunMode(mode::kFull).error);
  EXPECT_EQ(api_->folders.size(), 5u);
  EXPECT_EQ(api_->Named("Unfiled")[0]->folder_id, FolderNamed("来自 Zotero"));

  api_->calls.clear();
  ASSERT_FALSE(RunMode(mode::kFull).error);
  EXPECT_EQ(api_->Count("FolderAdd"), 0);
  EXPECT_EQ(api_->folders.size(), 5u);

  // Beta and below are deleted in the cloud (their literature with them).
  const int64_t beta = FolderNamed("Beta");
  const int64_t gamma = FolderNamed("Gamma");
  api_->folders.erase(gamma);
  api_->folders.erase(beta);
  for (auto it = api_->literatures.begin(); it != api_->literatures.end();) {
    it = it->second.folder_id == gamma ? api_->literatures.erase(it) : std::next(it);
  }
  auto again = RunMode(mode::kFull);
  ASSERT_FALSE(again.error) << again.error->Text();
  EXPECT_EQ(again.folders_rebuilt, 2);
  EXPECT_EQ(api_->Count("FolderAdd"), 2);
  EXPECT_EQ(Tree().at("Gamma"), "Beta");
  EXPECT_EQ(Tree().at("Beta"), "Alpha");
  // The item whose literature went with the folder is added again into the new folder.
  ASSERT_EQ(api_->Named("In C").size(), 1u);
  EXPECT_EQ(api_->Named("In C")[0]->folder_id, FolderNamed("Gamma"));
  EXPECT_EQ(again.uploaded, 1);
}

TEST_F(FoldersTest, ANameTakenUnderTheSameParentGetsTheSourcePrefixButNeverTheContainer) {
  const int64_t container = api_->AddFolderNode("来自 Zotero", 0);  // made by hand earlier
  api_->AddFolderNode("Delta", 0);
  const int64_t target = api_->AddFolderNode("Target", 0);
  api_->AddFolderNode("来自 Zotero", target);
  Deps deps = MakeDeps();
  deps.target_folder_id = target;
  ASSERT_FALSE(RunMode(mode::kFull, deps).error);
  // Under the target, a second container of the same name is made (never renamed), and the
  // collections under it do not clash.
  int containers = 0;
  int64_t ours = 0;
  for (const auto& [id, f] : api_->folders) {
    if (f.name == "来自 Zotero" && f.pid == target) {
      ++containers;
      ours = id;
    }
  }
  EXPECT_EQ(containers, 2);
  EXPECT_NE(ours, container);

  // A collection clashing with a folder already under its parent.
  Fresh();
  session_->collections = {{"D", "Delta", "", 0}};
  session_->Add(MakeItem("ID", "In D", "journalArticle", 1, {"D"}, {}, {session_->AddFile("PD", "d.pdf", "d")}));
  const int64_t mine = api_->AddFolderNode("来自 Zotero", 0);
  ASSERT_TRUE(store_->SetFolderMapping(Scope(), "__default__", mine).has_value());
  api_->AddFolderNode("Delta", mine);
  ASSERT_FALSE(RunMode(mode::kFull).error);
  EXPECT_EQ(Tree().count("Zotero\u00b7Delta"), 1u);
  EXPECT_EQ(Tree().at("Zotero\u00b7Delta"), "来自 Zotero");
}

// After the store lost track of the folders it made, they are taken over by parent and name:
// the container by what it holds, a collection's folder under it by its name, the prefixed one
// first (a folder of the plain name beside it is the user's).
TEST_F(FoldersTest, AfterTheStoreLostTrackItsFoldersAreTakenOverByParentAndName) {
  const int64_t container = api_->AddFolderNode("来自 Zotero", 0);
  ASSERT_TRUE(store_->SetFolderMapping(Scope(), "__default__", container).has_value());
  const int64_t users_delta = api_->AddFolderNode("Delta", container);
  const int64_t users_other = api_->AddFolderNode("来自 Zotero", 0);  // empty: the user's
  ASSERT_FALSE(RunMode(mode::kFull).error);
  ASSERT_EQ(api_->folders.size(), 7u);
  const int64_t ours_delta = FolderNamed("Zotero\u00b7Delta");
  ASSERT_GT(ours_delta, 0);

  ReplaceStore();
  api_->calls.clear();
  auto again = RunMode(mode::kFull);
  ASSERT_FALSE(again.error) << again.error->Text();
  EXPECT_EQ(api_->Count("FolderAdd"), 0);
  EXPECT_EQ(api_->folders.size(), 7u);
  EXPECT_EQ(api_->Count("LiteratureAdd"), 0);
  EXPECT_EQ(store_->GetFolderMapping(Scope(), "__default__").value(), container);
  EXPECT_EQ(store_->GetFolderMapping(Scope(), "D").value(), ours_delta);
  EXPECT_EQ(Mapping("ID")->LiteratureID, api_->Named("In D")[0]->id);
  EXPECT_EQ(api_->Named("In D")[0]->folder_id, ours_delta);
  for (const auto& [id, lit] : api_->literatures) {
    EXPECT_NE(lit.folder_id, users_delta);
    EXPECT_NE(lit.folder_id, users_other);
  }
}

TEST_F(FoldersTest, TargetFoldersKeepTheirOwnFolderMappings) {
  const int64_t t55 = api_->AddFolderNode("T55", 0, 55);
  const int64_t t56 = api_->AddFolderNode("T56", 0, 56);
  for (int64_t target : {t55, t56}) {
    Deps deps = MakeDeps();
    deps.target_folder_id = target;
    ASSERT_FALSE(RunMode(mode::kFull, deps).error);
  }
  auto mappings = store_->ListFolderMappings(Scope());
  ASSERT_TRUE(mappings);
  EXPECT_TRUE(mappings->contains("t55:__default__"));
  EXPECT_TRUE(mappings->contains("t56:__default__"));
  EXPECT_TRUE(mappings->contains("t55:C"));
  EXPECT_NE(mappings->at("t55:C"), mappings->at("t56:C"));
  EXPECT_EQ(api_->Named("In C").size(), 2u);  // one per target folder
}

TEST_F(FoldersTest, ADeletedTargetIsRebuiltFromHistoryOrReplacedByTheRoot) {
  // The target was the synced collection folder Delta; it is deleted in the cloud.
  ASSERT_FALSE(RunMode(mode::kFull).error);
  const int64_t delta = FolderNamed("Delta");
  const int64_t container = FolderNamed("来自 Zotero");
  api_->folders.erase(delta);
  Deps deps = MakeDeps();
  deps.target_folder_id = delta;
  deps.target_folder_label = "来自 Zotero / Delta";
  Engine engine(deps);
  auto out = engine.Run(Context::Background(), mode::kFull);
  ASSERT_FALSE(out.error) << out.error->Text();
  EXPECT_TRUE(out.target_replaced);
  const int64_t rebuilt = out.target_folder_id;
  ASSERT_TRUE(api_->folders.contains(rebuilt));
  EXPECT_EQ(api_->folders.at(rebuilt).name, "Delta");
  EXPECT_EQ(api_->folders.at(rebuilt).pid, container);
  EXPECT_EQ(engine.deps().target_folder_id, rebuilt);
  // Every record of the run is under the new target.
  EXPECT_TRUE(Mapping("IC", rebuilt).has_value());
  EXPECT_EQ(store_->GetCursor(Scope(rebuilt))->ItemsVersion, 3);
  EXPECT_EQ(store_->GetFolderMapping(Scope(), "D").value(), rebuilt);

  // The parent is gone too: rebuilt at the workspace root.
  api_->folders.erase(rebuilt);
  api_->folders.erase(container);
  deps.target_folder_id = rebuilt;
  auto root = RunMode(mode::kFull, deps);
  ASSERT_FALSE(root.error) << root.error->Text();
  EXPECT_EQ(api_->folders.at(root.target_folder_id).pid, 0);
  EXPECT_EQ(api_->folders.at(root.target_folder_id).name, "Delta");

  // No history at all: the run goes to the workspace root.
  deps.target_folder_id = 999;
  auto fallback = RunMode(mode::kFull, deps);
  ASSERT_FALSE(fallback.error);
  EXPECT_TRUE(fallback.target_replaced);
  EXPECT_EQ(fallback.target_folder_id, 0);
  EXPECT_NE(log_->Text().find("target folder deleted in cloud without local history"), std::string::npos);
}

TEST_F(FoldersTest, AFolderAddWhoseAnswerWasLostIsAdoptedNotRepeated) {
  struct Case {
    std::string name;
    Error error;
    bool after_effect;
    int want_adds;
  };
  const std::vector<Case> cases = {
      {"time-out after the folder was made", NetworkFailure(true), true, 1},
      {"gateway error after the folder was made", HttpStatus(502), true, 1},
      {"reset before anything was made", NetworkFailure(false), false, 2},
      {"refused", Refusal(500, "目录名非法"), false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    api_->AddFault("FolderAdd", c.error, c.after_effect);
    auto out = RunMode(mode::kFull);
    ASSERT_FALSE(out.error) << out.error->Text();
    EXPECT_EQ(api_->folders.size(), 5u);  // no duplicate
    EXPECT_EQ(api_->Count("FolderAdd"), 5 + c.want_adds - 1);
    EXPECT_EQ(out.uploaded, 3);
  }
}

TEST_F(FoldersTest, AFolderWhoseMappingCouldNotBeSavedIsAdoptedByTheNextRun) {
  struct Case {
    std::string name;
    int broken_add;  // the add (in plan order) answered before the store fails
  };
  const Case cases[] = {{"the container", 1}, {"a collection", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // A folder of the user's own, made before any run, under the container's name.
    const int64_t users_container = api_->AddFolderNode("来自 Zotero", 0, 500);
    // The add is answered, then the store refuses the write of its mapping (a full disk).
    api_->before = [&](const std::string& op) {
      if (op == "FolderAdd" && api_->Count("FolderAdd") == c.broken_add) BreakTable("folder_mapping");
    };
    auto failed = RunMode(mode::kFull);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.uploaded, 0);
    BreakTable("folder_mapping", true);
    api_->before = nullptr;

    auto next = RunMode(mode::kFull);
    ASSERT_FALSE(next.error) << next.error->Text();
    EXPECT_EQ(next.uploaded, 3);
    EXPECT_EQ(api_->folders.size(), 6u) << "the user's container and ours with its four collections, none twice";
    EXPECT_EQ(api_->Count("FolderAdd"), 5) << "each planned folder added once over both runs";
    std::map<std::string, int> names;
    for (const auto& [id, f] : api_->folders) ++names[f.name];
    EXPECT_EQ(names["来自 Zotero"], 2);
    EXPECT_EQ(names["Delta"], 1);
    // Nothing of ours went into the user's folder.
    for (const auto& [id, lit] : api_->literatures) EXPECT_NE(lit.folder_id, users_container);
  }
}

TEST_F(FoldersTest, AFolderAnsweredWithoutIdIsNeverRecordedAsFolderZero) {
  // The service answers "success" without a usable id, having made the folder or not.
  class ZeroIdAPI : public testing::FakeAPI {
   public:
    bool makes_folder = true;
    Result<folioscribe::Folder> FolderAdd(const Context& ctx, int64_t ws, std::string_view name,
                                          int64_t parent) override {
      if (!makes_folder) {
        Log("FolderAdd");
        return folioscribe::Folder{};
      }
      auto f = testing::FakeAPI::FolderAdd(ctx, ws, name, parent);
      if (f) f->id = 0;
      return f;
    }
  };
  for (bool makes_folder : {true, false}) {
    SCOPED_TRACE(makes_folder);
    SetUp();
    auto api = std::make_shared<ZeroIdAPI>();
    api->makes_folder = makes_folder;
    api_ = api;
    uploader_ = std::make_shared<testing::FakeUploader>(*api_);
    auto out = RunMode(mode::kFull);
    auto mappings = store_->ListFolderMappings(Scope());
    ASSERT_TRUE(mappings);
    for (const auto& [key, id] : *mappings) EXPECT_GT(id, 0) << key;
    if (makes_folder) {
      // Each folder it made is found in the list and adopted, once.
      ASSERT_FALSE(out.error) << out.error->Text();
      EXPECT_EQ(api->folders.size(), 5u);
      EXPECT_EQ(api->Count("FolderAdd"), 5);
      EXPECT_EQ(out.uploaded, 3);
    } else {
      ASSERT_TRUE(out.error);
      EXPECT_EQ(out.error->Text(),
                "syncengine: create directory 来自 Zotero failed: syncengine: folder add returned invalid id 0");
      EXPECT_EQ(out.status, "failed");
      EXPECT_EQ(api->Count("FolderAdd"), 3);
      // No folder is recorded; only the record that an add was under way stays.
      EXPECT_EQ(*mappings, (std::map<std::string, int64_t>{{FolderAddKey("__default__"), 1}}));
    }
  }
}

}  // namespace
}  // namespace qb::syncengine
