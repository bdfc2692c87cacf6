// The scope model's run options through the real service, against the fake cloud on loopback
// and a Zotero library from Zotero's own schema: what the user chose is exactly what arrives.
#include <gtest/gtest.h>

#include <set>

#include "base/context.h"
#include "base/json.h"
#include "i18n/i18n.h"
#include "servicerig/service_rig.h"
#include "workbench/pages/scope_model.h"

namespace qb::workbench {
namespace {

using appsvc::testing::ServiceRig;

// Runs a whole sync through the service and compares what the fake cloud holds afterwards with
// what was ticked in a ScopeModel. The fixture starts a fresh rig and signs in before the test
// body, so a failed start or sign-in ends the test early. The library has to be filled before the
// scan, because the model selects from the scanned view and addresses items by their index in it.
class ScopeSync : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetLanguage(i18n::kZhCN);
    auto rig = ServiceRig::Start();
    ASSERT_TRUE(rig.has_value()) << rig.error().Text();
    rig_ = std::move(*rig);
    auto signed_in = rig_->SignIn();
    ASSERT_TRUE(signed_in.has_value()) << signed_in.error().Text();
  }

  // A failed insert is recorded without stopping the test, so the caller still gets a string back.
  std::string Collection(const std::string& name) {
    auto key = rig_->library().AddCollection({.name = name});
    EXPECT_TRUE(key.has_value());
    return key ? *key : "";
  }
  // Each paper gets a PDF attached to it; the key returned is the paper's, not the attachment's.
  std::string Paper(const std::string& title, std::vector<std::string> collections = {}) {
    auto key = rig_->library().AddItem({.type = "journalArticle", .fields = {{"title", title}}, .collections = std::move(collections)});
    EXPECT_TRUE(key.has_value());
    if (!key) return "";
    EXPECT_TRUE(rig_->library().AddAttachment({.parent = *key, .file_name = title + ".pdf", .content = "%PDF " + title}).has_value());
    return *key;
  }
  LibraryPtr Scan() {
    auto view = rig_->service().Scan(Context::Background());
    EXPECT_TRUE(view.has_value()) << view.error().Text();
    return view ? *view : nullptr;
  }
  // The titles of every literature in the cloud.
  std::set<std::string> Arrived() {
    // A set makes the comparison independent of workspace and upload order.
    std::set<std::string> titles;
    const json::Json dump = rig_->cloud().Dump();
    for (const auto& ws : dump["workspaces"]) {
      for (const auto& lit : ws["literatures"]) titles.insert(lit["name"].get<std::string>());
    }
    return titles;
  }

  std::unique_ptr<ServiceRig> rig_;
};

TEST_F(ScopeSync, ClearingEveryCollectionAndTickingThreeItemsSyncsExactlyThoseThree) {
  std::string a = Collection("甲"), b = Collection("乙");
  std::vector<std::string> keys;
  for (int i = 0; i < 4; ++i) keys.push_back(Paper("甲 " + std::to_string(i), {a}));
  keys.push_back(Paper("乙 0", {b}));
  keys.push_back(Paper("未归集 0"));
  LibraryPtr lib = Scan();
  ASSERT_TRUE(lib);

  ScopeModel scope;
  scope.EnsureSelection(lib);
  scope.SetAllCollections(lib, false);
  // One title from each place: in 甲, in 乙 and in no collection. Toggling flips the tick, so this
  // relies on everything having been cleared first.
  for (const char* title : {"甲 1", "乙 0", "未归集 0"}) {
    for (int k = 0; k < static_cast<int>(lib->Items.size()); ++k) {
      if (lib->Items[static_cast<size_t>(k)].Title == title) scope.ToggleItem(lib, k);
    }
  }
  appsvc::SyncOptions options = scope.BuildOptions(lib);
  // Present but empty means that no collection was chosen, which is distinct from an absent value.
  ASSERT_TRUE(options.Collections.has_value());
  EXPECT_TRUE(options.Collections->empty());
  options.Mode = "incremental";

  // Read before the start, so that a run ending quickly is still counted by the wait.
  const int ended = rig_->RunsEnded();
  auto started = rig_->service().StartSync(options);
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  ASSERT_TRUE(rig_->AwaitRunsEnded(ended + 1));
  EXPECT_EQ(rig_->service().Snapshot().Run.Status, "completed") << rig_->service().Snapshot().Run.Error;
  EXPECT_EQ(Arrived(), (std::set<std::string>{"甲 1", "乙 0", "未归集 0"}));
}

}  // namespace
}  // namespace qb::workbench
