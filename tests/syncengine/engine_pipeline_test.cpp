// One unit's road: the add and what happens when its answer is lost, the mapping, tags and
// metadata, and how pauses and store failures are handled.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "syncengine/add_trace.h"

namespace qb::syncengine {
namespace {

using testing::EngineTest;
using testing::HttpStatus;
using testing::MakeItem;
using testing::NetworkFailure;
using testing::Refusal;

class PipelineTest : public EngineTest {
 protected:
  void SetUp() override {
    Fresh();
    session_->Add(MakeItem("P1", "First", "journalArticle", 1, {}, {"ml", " ml ", std::string(100, 'x'), "  "},
                           {session_->AddFile("A1", "first.pdf", "%PDF first")}));
    session_->Add(MakeItem("P2", "Second", "journalArticle", 2, {}, {"ml"},
                           {session_->AddFile("A2", "second.pdf", "%PDF second")}));
  }

  // Every unit of the library is in the cloud once, mapped and post-processed.
  void ExpectAllSyncedOnce() {
    for (const auto& item : session_->items) {
      SCOPED_TRACE(item.source_key);
      auto named = api_->Named(item.title);
      ASSERT_EQ(named.size(), 1u);
      auto m = Mapping(item.source_key);
      ASSERT_TRUE(m);
      EXPECT_EQ(m->LiteratureID, named[0]->id);
      EXPECT_TRUE(m->PostDone);
      EXPECT_GE(named[0]->metadata_requests, 1);
    }
  }
};

TEST_F(PipelineTest, TagsAreTrimmedCutAndBoundWithDuplicatesAndBlanksHandled) {
  auto out = RunMode(mode::kFull);
  ASSERT_FALSE(out.error) << out.error->Text();
  std::set<std::string> names;
  for (const auto& [id, name] : api_->tags) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"ml", std::string(64, 'x')}));
  // " ml " is the same tag as "ml": its second binding is answered "already linked", a success.
  EXPECT_EQ(out.uploaded, 2);
  EXPECT_EQ(api_->tag_links.size(), 3u);
  auto local = store_->ListTagMappings(Scope());
  ASSERT_TRUE(local);
  EXPECT_EQ(local->size(), 2u);
  EXPECT_EQ(api_->Count("TagList"), 1);  // read once per engine
}

TEST_F(PipelineTest, ATagDeletedInTheCloudIsCreatedAgainInsteadOfBlockingItsItems) {
  ASSERT_TRUE(store_->SetTagMapping(Scope(), "ml", 4242).has_value());  // a tag deleted since
  auto out = RunMode(mode::kFull);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.uploaded, 2);
  EXPECT_EQ(out.failed, 0);
  int64_t ml = 0;
  for (const auto& [id, name] : api_->tags) {
    if (name == "ml") ml = id;
  }
  ASSERT_GT(ml, 0);
  EXPECT_EQ(store_->GetTagMapping(Scope(), "ml").value(), ml);
}

TEST_F(PipelineTest, AFailedMetadataSupplementKeepsTheLiteratureAndIsRedoneAlone) {
  api_->AddFault("SupplementMetaData", NetworkFailure(false), false, 3);
  auto first = RunMode(mode::kFull);
  ASSERT_FALSE(first.error);
  EXPECT_EQ(first.failed, 1);
  EXPECT_EQ(first.uploaded, 1);
  EXPECT_EQ(first.status, "partial-failed");
  auto items = TaskItems(first.task_id);
  ASSERT_EQ(items[0].SourceKey, "P1");
  EXPECT_EQ(items[0].Status, "failed");
  EXPECT_GT(items[0].LiteratureID, 0);
  EXPECT_FALSE(items[0].PostDone);
  EXPECT_TRUE(items[0].Message.starts_with("元数据同步失败: auth: network request failed")) << items[0].Message;
  auto m = Mapping("P1");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->PostDone);
  // A failed post-processing is no skipped unit.
  EXPECT_TRUE(listener_.With("skipped:").empty());

  // The next incremental run carries the failure and redoes only tags and metadata.
  api_->calls.clear();
  auto second = RunMode(mode::kIncremental);
  ASSERT_FALSE(second.error) << second.error->Text();
  EXPECT_EQ(second.total, 1);
  EXPECT_EQ(second.uploaded, 1);
  EXPECT_EQ(api_->Count("LiteratureAdd"), 0);
  EXPECT_EQ(api_->Count("Put"), 0);
  ExpectAllSyncedOnce();
}

TEST_F(PipelineTest, AnAddWhoseAnswerWasLostIsFoundInItsFolder) {
  struct Case {
    std::string name;
    Error error;
    bool after_effect;
    bool want_recovered;
  };
  const std::vector<Case> cases = {
      {"gateway time-out after the add", HttpStatus(504), true, true},
      {"connection reset after the add", NetworkFailure(false), true, true},
      {"server error after the add", HttpStatus(500), true, true},
      {"time-out before the add", NetworkFailure(true), false, false},
      {"refusal", Refusal(500, "文件类型不支持"), false, false},
      {"client error", HttpStatus(413), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    api_->AddFault("LiteratureAdd", c.error, c.after_effect);
    auto out = RunMode(mode::kFull);
    ASSERT_FALSE(out.error) << out.error->Text();
    EXPECT_EQ(api_->Count("LiteratureAdd"), 2);  // never sent twice for one unit
    const bool refusal = c.name == "refusal" || c.name == "client error";
    EXPECT_EQ(api_->Count("LiteratureByFolder"), refusal ? 0 : 1);
    if (c.want_recovered) {
      EXPECT_EQ(out.uploaded, 2);
      EXPECT_EQ(listener_.With("recovered:").size(), 1u);
      ExpectAllSyncedOnce();
    } else {
      EXPECT_EQ(out.failed, 1);
      EXPECT_TRUE(out.first_failure.starts_with("文献入库失败: ")) << out.first_failure;
      EXPECT_TRUE(api_->Named("First").empty());
      // An outcome that stayed unknown leaves the trace; a refusal does not.
      auto items = TaskItems(out.task_id);
      EXPECT_EQ(ParseAddTrace(items[0].Message).has_value(), !refusal) << items[0].Message;
      // The trace is for the next attempt, not for the user's eyes in the live view.
      EXPECT_EQ(out.first_failure.find("[pending-add"), std::string::npos);
    }
  }
}

TEST_F(PipelineTest, AnAddLeftUnverifiedIsLookedForBeforeItIsSentAgain) {
  // The add succeeds but its answer is lost, and the folder cannot be read to verify it.
  api_->AddFault("LiteratureAdd", HttpStatus(504), true);
  api_->AddFault("LiteratureByFolder", NetworkFailure(true), false, 3);
  auto first = RunMode(mode::kFull);
  ASSERT_FALSE(first.error);
  EXPECT_EQ(first.failed, 1);
  ASSERT_EQ(api_->Named("First").size(), 1u);  // it is in the cloud, unknown to the store
  EXPECT_FALSE(Mapping("P1").has_value());

  // The next run finds it by the trace and adopts it.
  auto second = RunMode(mode::kIncremental);
  ASSERT_FALSE(second.error) << second.error->Text();
  EXPECT_EQ(second.uploaded, 1);
  EXPECT_EQ(listener_.With("recovered:P1:").size(), 1u);
  ExpectAllSyncedOnce();

  // A retry of an unverified add does the same.
  SetUp();
  api_->AddFault("LiteratureAdd", HttpStatus(504), true);
  api_->AddFault("LiteratureByFolder", NetworkFailure(true), false, 3);
  ASSERT_FALSE(RunMode(mode::kFull).error);
  Engine engine(MakeDeps());
  auto retry = engine.RetryFailed(Context::Background(), {"P1"}, false);
  ASSERT_FALSE(retry.error) << retry.error->Text();
  EXPECT_EQ(retry.uploaded, 1);
  ExpectAllSyncedOnce();
}

TEST_F(PipelineTest, AnAdoptedLiteratureWithAnOlderFileGetsTheNewFileNextTime) {
  api_->AddFault("LiteratureAdd", HttpStatus(504), true);
  api_->AddFault("LiteratureByFolder", NetworkFailure(true), false, 3);
  ASSERT_FALSE(RunMode(mode::kFull).error);
  const int64_t id = api_->Named("First")[0]->id;
  // The file changes before the next attempt: the literature found carries the old one.
  session_->RewriteFile(session_->Find("P1")->attachments[0], "%PDF first, second edition");
  auto adopted = RunMode(mode::kIncremental);
  ASSERT_FALSE(adopted.error);
  EXPECT_EQ(Mapping("P1")->LiteratureID, id);
  EXPECT_EQ(api_->literatures.at(id).replacements, 0);
  auto replaced = RunMode(mode::kIncremental);
  ASSERT_FALSE(replaced.error) << replaced.error->Text();
  EXPECT_EQ(api_->literatures.at(id).replacements, 1);
  EXPECT_EQ(api_->literatures.size(), 2u);
  EXPECT_EQ(api_->literatures.at(id).last_replacement.file_size, 26);
}

TEST_F(PipelineTest, AnOutcomeStillUnknownAfterALaterFailureKeepsItsTrace) {
  api_->AddFault("LiteratureAdd", HttpStatus(504), true);
  api_->AddFault("LiteratureByFolder", NetworkFailure(true), false, 3);
  ASSERT_FALSE(RunMode(mode::kFull).error);
  // The next attempt cannot look (the folder read fails again), so it must not add either.
  api_->AddFault("LiteratureByFolder", NetworkFailure(true), false, 3);
  auto second = RunMode(mode::kIncremental);
  ASSERT_FALSE(second.error);
  EXPECT_EQ(second.failed, 1);
  EXPECT_EQ(api_->Named("First").size(), 1u);
  auto items = TaskItems(second.task_id);
  ASSERT_FALSE(items.empty());
  EXPECT_TRUE(ParseAddTrace(items[0].Message).has_value()) << items[0].Message;
  // And the attempt after that finds it.
  ASSERT_FALSE(RunMode(mode::kIncremental).error);
  ExpectAllSyncedOnce();
}

TEST_F(PipelineTest, AnUnreadableMappingFailsTheUnitInsteadOfAddingItAgain) {
  ASSERT_FALSE(RunMode(mode::kFull).error);
  BreakTable("sync_mapping");
  auto out = RunMode(mode::kFull);
  ASSERT_FALSE(out.error) << out.error->Text();
  EXPECT_EQ(out.failed, 2);
  EXPECT_TRUE(out.first_failure.starts_with("storage: query mapping failed: ")) << out.first_failure;
  EXPECT_EQ(api_->literatures.size(), 2u);
  BreakTable("sync_mapping", true);
  ExpectAllSyncedOnce();
}

TEST_F(PipelineTest, AMappingThatCannotBeWrittenEndsTheRunAndTheLiteratureIsAdoptedLater) {
  api_->before = [&](const std::string& op) {
    if (op == "LiteratureAdd" && api_->Count("LiteratureAdd") == 1) BreakTable("sync_mapping");
  };
  auto out = RunMode(mode::kFull);
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->Text().starts_with("syncengine: record mapping failed: storage: write mapping failed")) << out.error->Text();
  EXPECT_EQ(out.status, "failed");
  EXPECT_EQ(api_->Count("LiteratureAdd"), 1);  // the run ended there
  ASSERT_EQ(api_->Named("First").size(), 1u);
  const int64_t literature = api_->Named("First")[0]->id;
  auto items = TaskItems(out.task_id);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].LiteratureID, literature);
  EXPECT_TRUE(items[0].Message.starts_with("记录同步映射失败: ")) << items[0].Message;
  EXPECT_NE(log_->Text().find("literatureId=" + std::to_string(literature)), std::string::npos);
  EXPECT_EQ(sleeper_.waits.size(), 2u);  // the write was tried three times

  api_->before = nullptr;
  BreakTable("sync_mapping", true);
  auto again = RunMode(mode::kIncremental);
  ASSERT_FALSE(again.error) << again.error->Text();
  EXPECT_EQ(api_->Count("LiteratureAdd"), 2);  // only the second item is added now
  ExpectAllSyncedOnce();
}

// A pause while an add is on its way does not wait for its answer, nor for the look into the
// folder after an answer was lost: the unit's record keeps the add's trace, and the next run
// finds the literature if the add took effect, or adds it once if it did not. An answer already
// received is recorded before the run stops.
TEST_F(PipelineTest, APauseAbandonsAnAddOnItsWayAndTheNextRunAddsNothingTwice) {
  struct Case {
    const char* name;
    const char* paused_at;  // the operation during which the pause comes
    bool add_took_effect;   // the service created the literature before the pause
  } cases[] = {
      {"before the service took the add", "LiteratureAdd", false},
      {"after the service took the add, its answer unread", "LiteratureAdd", true},
      {"while the folder is read after the add's answer was lost", "LiteratureByFolder", true},
      {"after the answer was read", "TagList", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Context ctx = Context::Background().WithCancel();
    const std::string paused_at = c.paused_at;
    auto pause_at = [&](const std::string& op) {
      if (op == paused_at) ctx.Cancel();
    };
    if (paused_at == "LiteratureAdd" && c.add_took_effect) {
      // The transfer is cancelled while the answer is on its way back.
      api_->AddFault("LiteratureAdd", ErrCanceled(), true);
      api_->after = pause_at;
    } else {
      if (paused_at == "LiteratureByFolder") api_->AddFault("LiteratureAdd", HttpStatus(504), true);
      api_->before = pause_at;
    }
    auto out = RunMode(mode::kFull, std::nullopt, ctx);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(out.error->SameAs(ErrCanceled()));
    EXPECT_EQ(out.status, "cancelled");
    EXPECT_EQ(out.failed, 0) << "a pause is no failure";
    EXPECT_EQ(api_->literatures.size(), c.add_took_effect ? 1u : 0u);
    auto m = Mapping("P1");
    EXPECT_EQ(m.has_value(), paused_at == "TagList") << "a mapping only for an answer that was read";
    if (paused_at != "TagList") {
      auto items = TaskItems(out.task_id);
      ASSERT_EQ(items.size(), 1u);
      EXPECT_TRUE(ParseAddTrace(items[0].Message)) << items[0].Message;
      EXPECT_EQ(WithoutTraceForDisplay(items[0].Message), "context canceled");
    }

    api_->before = nullptr;
    api_->after = nullptr;
    auto resumed = RunMode(mode::kIncremental);
    ASSERT_FALSE(resumed.error) << resumed.error->Text();
    ExpectAllSyncedOnce();
  }
}

// After the store lost track of what it sent, each unit with a file takes over the literature an
// earlier sync made for it: the same name and the same file, each literature for one unit only.
// A file that changed since is added anew, never merged; a record without a file (known by its
// names alone) is added anew as well.
TEST_F(PipelineTest, AfterTheStoreLostTrackEachUnitTakesOverOnlyItsOwnLiterature) {
  Fresh();
  session_->Add(MakeItem("P1", "First", "journalArticle", 1, {}, {"ml"},
                         {session_->AddFile("A1", "first.pdf", "%PDF first")}));
  // Two items of the same title and file: two literatures.
  session_->Add(MakeItem("T1", "Twin", "journalArticle", 2, {}, {}, {session_->AddFile("AT1", "twin.pdf", "%PDF twin")}));
  session_->Add(MakeItem("T2", "Twin", "journalArticle", 3, {}, {},
                         {session_->AddFile("AT2", "twin-copy.pdf", "%PDF twin")}));
  session_->Add(MakeItem("W1", "Site", "webpage", 4));
  session_->Add(MakeItem("C1", "Changed", "journalArticle", 5, {}, {},
                         {session_->AddFile("AC", "changed.pdf", "%PDF one")}));
  auto first = RunMode(mode::kFull);
  ASSERT_FALSE(first.error) << first.error->Text();
  EXPECT_EQ(first.uploaded, 5);
  EXPECT_EQ(api_->Count("LiteratureByFolder"), 0) << "a first sync into a new folder reads none";
  const int64_t changed_before = Mapping("C1")->LiteratureID;
  const int64_t site_before = Mapping("W1")->LiteratureID;

  session_->RewriteFile(session_->Find("C1")->attachments[0], "%PDF two");
  ReplaceStore();
  api_->calls.clear();
  auto again = RunMode(mode::kFull);
  ASSERT_FALSE(again.error) << again.error->Text();
  EXPECT_EQ(again.failed, 0) << again.first_failure;
  EXPECT_EQ(again.uploaded, 5);
  EXPECT_EQ(api_->Count("LiteratureAdd"), 2) << "only the changed file and the web page are added";
  EXPECT_EQ(api_->Count("Put"), 1);
  EXPECT_EQ(api_->Count("LiteratureByFolder"), 1) << "the folder is read once";
  EXPECT_EQ(api_->Named("First").size(), 1u);
  EXPECT_EQ(api_->Named("Site").size(), 2u);
  EXPECT_NE(Mapping("W1")->LiteratureID, site_before);
  EXPECT_EQ(api_->Named("Twin").size(), 2u);
  EXPECT_NE(Mapping("T1")->LiteratureID, Mapping("T2")->LiteratureID);
  EXPECT_EQ(api_->Named("Changed").size(), 2u);
  EXPECT_NE(Mapping("C1")->LiteratureID, changed_before);
  for (const char* key : {"P1", "T1", "T2", "W1", "C1"}) {
    auto m = Mapping(key);
    ASSERT_TRUE(m) << key;
    EXPECT_TRUE(m->PostDone) << key;
  }

  api_->calls.clear();
  auto third = RunMode(mode::kFull);
  ASSERT_FALSE(third.error);
  EXPECT_EQ(third.skipped, 5) << "mapped again: nothing left to send";
  EXPECT_EQ(api_->Count("LiteratureByFolder"), 0);
}

// A record without a file carries nothing but its names, and the folder listing gives no
// address: an empty store cannot tell a record an earlier sync made from one of another
// library's item of the same title. A unit without a file the store does not map therefore
// always gets a record of its own, even while the store's lost folders are found again by name.
TEST_F(PipelineTest, ARecordWithoutAFileIsNeverTakenOverByItsNames) {
  struct Case {
    std::string name;
    std::vector<std::string> pages;        // web pages titled "Home", synced by the first run
    std::vector<std::string> added_pages;  // web pages titled "Home" new in the second run
    int foreign = 0;                       // "Home" link records of someone else's before it
    bool lose_store = false;               // the second run starts with a new, empty store
    int want_adds = 0;                     // literature adds of the second run
  };
  const std::vector<Case> cases = {
      {"store lost: one page, its one record", {"W1"}, {}, 0, true, 1},
      {"store lost: two pages of one title", {"W1", "W2"}, {}, 0, true, 2},
      {"store lost: one page, a second record of its title", {"W1"}, {}, 1, true, 1},
      {"ordinary run: a new page beside someone else's record", {}, {"W1"}, 1, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    session_->Add(MakeItem("P1", "First", "journalArticle", 1, {}, {}, {session_->AddFile("A1", "first.pdf", "%PDF first")}));
    int64_t version = 2;
    for (const std::string& key : c.pages) session_->Add(MakeItem(key, "Home", "webpage", version++));
    ASSERT_FALSE(RunMode(mode::kFull).error);
    const int64_t container = api_->Named("First")[0]->folder_id;
    for (int i = 0; i < c.foreign; ++i) {
      mapping::AddDocumentDTO dto;
      dto.folder_id = container;
      dto.type = mapping::type_code::kWebPage;
      dto.name = "Home";
      dto.original_name = "Home";
      dto.file_type = "web";
      dto.file_path = "https://elsewhere.example.org/" + std::to_string(i);
      const int64_t id = api_->next_id++;
      api_->literatures[id] = testing::FakeLiterature{id, container, dto, 0, {}, 0};
    }
    const std::map<int64_t, testing::FakeLiterature> earlier = api_->literatures;
    // The first page edited: the library now lists it after the others.
    if (!c.pages.empty()) session_->Find(c.pages[0])->version = version++;
    for (const std::string& key : c.added_pages) session_->Add(MakeItem(key, "Home", "webpage", version++));
    if (c.lose_store) ReplaceStore();

    api_->calls.clear();
    auto out = RunMode(c.lose_store ? mode::kFull : mode::kIncremental);
    ASSERT_FALSE(out.error) << out.error->Text();
    EXPECT_EQ(out.failed, 0) << out.first_failure;
    EXPECT_EQ(api_->Count("LiteratureAdd"), c.want_adds);
    // Every page is mapped to a record of its own address made by this run; the "Home" records
    // from before, the first run's and someone else's, stay as they were.
    std::set<int64_t> mapped;
    for (const auto& item : session_->items) {
      if (item.title != "Home") continue;
      SCOPED_TRACE(item.source_key);
      auto m = Mapping(item.source_key);
      ASSERT_TRUE(m);
      ASSERT_TRUE(api_->literatures.contains(m->LiteratureID));
      EXPECT_EQ(api_->literatures.at(m->LiteratureID).dto.file_path, item.fields.at("url"));
      EXPECT_FALSE(earlier.contains(m->LiteratureID));
      EXPECT_TRUE(mapped.insert(m->LiteratureID).second) << "two pages share one record";
    }
    for (const auto& [id, before] : earlier) {
      if (before.dto.name != "Home") continue;
      SCOPED_TRACE(id);
      ASSERT_TRUE(api_->literatures.contains(id));
      EXPECT_EQ(api_->literatures.at(id).dto.file_path, before.dto.file_path);
      EXPECT_EQ(api_->literatures.at(id).metadata_requests, before.metadata_requests);
    }
  }
}

// A literature that a unit outside the run's scope is mapped to is that unit's: an item of the
// same title and file chosen later gets a literature of its own.
TEST_F(PipelineTest, ALiteratureMappedToAUnitOutsideTheScopeIsNeverTakenOver) {
  Fresh();
  session_->Add(MakeItem("X1", "Twin", "journalArticle", 1, {}, {}, {session_->AddFile("AX", "x.pdf", "%PDF twin")}));
  session_->Add(MakeItem("Y1", "Twin", "journalArticle", 2, {}, {}, {session_->AddFile("AY", "y.pdf", "%PDF twin")}));
  for (const char* chosen : {"X1", "Y1"}) {
    Deps deps = MakeDeps();
    deps.collection_filter = KeySet{};
    deps.include_items = KeySet{{chosen, true}};
    auto out = RunMode(mode::kFull, deps);
    ASSERT_FALSE(out.error) << out.error->Text();
    EXPECT_EQ(out.uploaded, 1) << chosen;
  }
  EXPECT_EQ(api_->Named("Twin").size(), 2u);
  EXPECT_NE(Mapping("X1")->LiteratureID, Mapping("Y1")->LiteratureID);
}

TEST_F(PipelineTest, ALinkRecordWhoseAnswerWasLostIsFoundByItsNames) {
  Fresh();
  session_->Add(MakeItem("WP", "Site", "webpage", 1));
  session_->Add(MakeItem("W2", "Site", "webpage", 2));  // same title, another item
  api_->AddFault("LiteratureAdd", HttpStatus(504), true);
  auto out = RunMode(mode::kFull);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.uploaded, 2);
  EXPECT_EQ(api_->Count("LiteratureByFolder"), 1);
  EXPECT_EQ(api_->literatures.size(), 2u);
  EXPECT_NE(Mapping("WP")->LiteratureID, Mapping("W2")->LiteratureID);

  // Lost with the process (no answer, no mapping): the next run finds it by its trace.
  Fresh();
  session_->Add(MakeItem("WP", "Site", "webpage", 1));
  api_->AddFault("LiteratureAdd", HttpStatus(504), true);
  api_->AddFault("LiteratureByFolder", NetworkFailure(true), false, 3);
  ASSERT_EQ(RunMode(mode::kFull).failed, 1);
  auto again = RunMode(mode::kIncremental);
  EXPECT_EQ(again.uploaded, 1);
  EXPECT_EQ(api_->literatures.size(), 1u);
}

TEST_F(PipelineTest, VerificationNeverAdoptsALiteratureThatExistedBefore) {
  // A literature with the same file and name sits in the folder already (made by someone else
  // from the same stored file); the add is lost before it reached the service.
  ASSERT_FALSE(RunMode(mode::kFull).error);
  const auto* existing = api_->Named("First")[0];
  const int64_t folder = existing->folder_id;
  const std::string file_name = existing->dto.file_name;
  api_->literatures.erase(existing->id);
  mapping::AddDocumentDTO copy;
  copy.folder_id = folder;
  copy.name = "First";
  copy.file_name = file_name;
  const int64_t foreign = api_->next_id++;
  api_->literatures[foreign] = testing::FakeLiterature{foreign, folder, copy, 0, {}, 0};
  // Its mapping points to a deleted literature, and the service created before our inventory
  // read the foreign copy.
  api_->AddFault("LiteratureAdd", NetworkFailure(true), false);
  auto out = RunMode(mode::kFull);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.failed, 1);
  EXPECT_NE(Mapping("P1")->LiteratureID, foreign);
}

}  // namespace
}  // namespace qb::syncengine
