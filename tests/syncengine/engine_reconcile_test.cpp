// What an incremental run finds beyond the changed items: literatures gone from the cloud,
// attachment files changed on disk, and the failures of earlier tasks.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace qb::syncengine {
namespace {

using testing::EngineTest;
using testing::MakeItem;
using testing::Refusal;

class ReconcileTest : public EngineTest {
 protected:
  void SetUp() override {
    Fresh();
    file_ = session_->AddFile("A1", "paper.pdf", "%PDF version one");
    session_->SetModTime(file_, 1700000000);
    session_->Add(MakeItem("P1", "Paper", "journalArticle", 1, {}, {}, {file_}));
    session_->Add(MakeItem("P2", "Other", "journalArticle", 2, {}, {}, {session_->AddFile("A2", "o.pdf", "%PDF o")}));
    ASSERT_FALSE(RunMode(mode::kFull).error);
    api_->calls.clear();
    listener_.lines.clear();
  }
  datasource::Attachment file_;
};

TEST_F(ReconcileTest, ALiteratureDeletedInTheCloudIsSentAgain) {
  const int64_t old_id = Mapping("P1")->LiteratureID;
  api_->literatures.erase(old_id);
  auto out = RunMode(mode::kIncremental);
  ASSERT_FALSE(out.error) << out.error->Text();
  EXPECT_EQ(listener_.With("resync:"), std::vector<std::string>{"resync:1"});
  EXPECT_EQ(out.total, 1);
  EXPECT_EQ(out.uploaded, 1);
  ASSERT_EQ(api_->Named("Paper").size(), 1u);
  EXPECT_NE(Mapping("P1")->LiteratureID, old_id);
  EXPECT_EQ(Mapping("P1")->LiteratureID, api_->Named("Paper")[0]->id);
}

TEST_F(ReconcileTest, ALiteratureMovedOutOfTheTargetTreeIsSentAgain) {
  // Synced into a target folder, then one literature is moved elsewhere in the cloud.
  Fresh();
  session_->Add(MakeItem("P1", "Paper", "journalArticle", 1, {}, {}, {session_->AddFile("A1", "p.pdf", "p")}));
  const int64_t target = api_->AddFolderNode("Target", 0);
  const int64_t elsewhere = api_->AddFolderNode("Elsewhere", 0);
  Deps deps = MakeDeps();
  deps.target_folder_id = target;
  ASSERT_FALSE(RunMode(mode::kFull, deps).error);
  api_->literatures.begin()->second.folder_id = elsewhere;
  auto out = RunMode(mode::kIncremental, deps);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(listener_.With("resync:"), std::vector<std::string>{"resync:1"});
  EXPECT_EQ(api_->Named("Paper").size(), 2u);
}

TEST_F(ReconcileTest, AChangedFileReplacesTheAttachmentOfTheSameLiterature) {
  const int64_t id = Mapping("P1")->LiteratureID;
  session_->RewriteFile(file_, "%PDF version two, longer", 1700000500);
  auto out = RunMode(mode::kIncremental);
  ASSERT_FALSE(out.error) << out.error->Text();
  EXPECT_EQ(out.total, 1);
  EXPECT_EQ(out.uploaded, 1);
  EXPECT_EQ(api_->literatures.size(), 2u);
  const auto& lit = api_->literatures.at(id);
  EXPECT_EQ(lit.replacements, 1);
  EXPECT_EQ(lit.last_replacement.file_size, 24);
  EXPECT_EQ(lit.last_replacement.file_type, "pdf");
  EXPECT_EQ(lit.last_replacement.original_name, "paper.pdf");
  EXPECT_EQ(lit.last_replacement.hash.size(), 32u);
  EXPECT_EQ(api_->Count("SupplementMetaData"), 0);  // tags and metadata are not redone
  auto items = TaskItems(out.task_id);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Status, "uploaded");
  EXPECT_EQ(items[0].Message, "ATTACHMENT_UPDATED");
  EXPECT_EQ(listener_.With("item:"), std::vector<std::string>{"item:P1:uploaded:attachment-updated"});
  auto fp = store_->GetMappingAttachment(Scope(), "P1");
  EXPECT_EQ((*fp)->Size, 24);
  EXPECT_EQ((*fp)->ModTime, 1700000500);
  EXPECT_EQ((*fp)->MD5, lit.last_replacement.hash);

  // Nothing changed since: nothing to do.
  api_->calls.clear();
  auto idle = RunMode(mode::kIncremental);
  EXPECT_EQ(idle.total, 0);
  EXPECT_EQ(api_->Count("LiteratureAttachmentReplace"), 0);
}

// A library never synced with Zotero's servers keeps every item at version 0, so each
// incremental run reads the whole library; a changed file and a deleted literature must still
// be noticed.
TEST_F(ReconcileTest, ALibraryWhoseItemsAllHaveVersionZeroStillGetsItsChangesSynced) {
  Fresh();
  datasource::Attachment file = session_->AddFile("Z1", "zero.pdf", "%PDF zero one");
  session_->SetModTime(file, 1700000000);
  session_->Add(MakeItem("V1", "Version zero", "journalArticle", 0, {}, {}, {file}));
  session_->Add(MakeItem("V2", "Also zero", "journalArticle", 0, {}, {}, {session_->AddFile("Z2", "z2.pdf", "z2")}));
  ASSERT_FALSE(RunMode(mode::kFull).error);
  ASSERT_TRUE(Mapping("V1") && Mapping("V2"));
  const int64_t replaced_id = Mapping("V1")->LiteratureID;
  ASSERT_TRUE(api_->literatures.contains(replaced_id));
  const int64_t deleted_id = Mapping("V2")->LiteratureID;

  session_->RewriteFile(file, "%PDF zero two, changed", 1700000900);
  api_->literatures.erase(deleted_id);
  listener_.lines.clear();
  auto out = RunMode(mode::kIncremental);
  ASSERT_FALSE(out.error) << out.error->Text();
  EXPECT_EQ(api_->literatures.at(replaced_id).replacements, 1);
  EXPECT_EQ(api_->Named("Also zero").size(), 1u);
  EXPECT_NE(Mapping("V2")->LiteratureID, deleted_id);
  EXPECT_EQ(listener_.With("resync:"), std::vector<std::string>{"resync:1"});

  // Nothing changed since: both are skipped as already synced.
  auto idle = RunMode(mode::kIncremental);
  ASSERT_FALSE(idle.error);
  EXPECT_EQ(idle.uploaded, 0);
  EXPECT_EQ(idle.failed, 0);
  EXPECT_EQ(api_->literatures.at(replaced_id).replacements, 1);
}

TEST_F(ReconcileTest, ATouchedButUnchangedFileOnlyRefreshesItsFingerprint) {
  auto before = store_->GetMappingAttachment(Scope(), "P1");
  session_->SetModTime(file_, 1700009999);
  const int opens = session_->opens;
  auto out = RunMode(mode::kIncremental);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.total, 0);
  EXPECT_EQ(api_->Count("LiteratureAttachmentReplace"), 0);
  EXPECT_EQ(session_->opens, opens + 1);  // digested once, because its time moved
  auto after = store_->GetMappingAttachment(Scope(), "P1");
  EXPECT_EQ((*after)->MD5, (*before)->MD5);
  EXPECT_EQ((*after)->ModTime, 1700009999);
  // Unchanged size and time cost no digest at all.
  RunMode(mode::kIncremental);
  EXPECT_EQ(session_->opens, opens + 1);
}

// A channel that reads each file's size and time with the library gives them with the file;
// the run then decides by them instead of looking at the file again.
TEST_F(ReconcileTest, TheSizeAndTimeTheLibraryReadGaveDecideWhetherAFileIsExamined) {
  auto fingerprint = store_->GetMappingAttachment(Scope(), "P1");
  ASSERT_TRUE(fingerprint && *fingerprint);
  const int64_t size = (*fingerprint)->Size;
  const int64_t time = (*fingerprint)->ModTime;
  struct Case {
    std::string name;
    int64_t read_size, read_time;  // what the library read gives with the file
    int replacements;               // of the literature's file by the run
  };
  const Case cases[] = {
      // The file changes on the disk after the read: the next run sees it.
      {"the fingerprint's size and time", size, time, 0},
      {"a newer time", size, time + 60, 1},
      {"another size", size + 1, time, 1},
      {"no time: the file's own", size, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const int64_t id = Mapping("P1")->LiteratureID;
    datasource::Attachment& read = session_->Find("P1")->attachments[0];
    read.size = c.read_size;
    read.mod_time = c.read_time;
    session_->RewriteFile(file_, "%PDF version two, changed on the disk", 1700000500);
    const int opens = session_->opens;
    auto out = RunMode(mode::kIncremental);
    ASSERT_FALSE(out.error) << out.error->Text();
    EXPECT_EQ(api_->literatures.at(id).replacements, c.replacements);
    if (c.replacements == 0) {
      EXPECT_EQ(session_->opens, opens) << "the file was not read";
    }
  }
}

TEST_F(ReconcileTest, AMappingWithoutFingerprintGetsABaselineFirst) {
  ASSERT_TRUE(store_->SetMappingAttachment(Scope(), "P1", "", 0, 0).has_value());
  session_->RewriteFile(file_, "%PDF changed before any baseline", 1700000100);
  auto out = RunMode(mode::kIncremental);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.total, 0);  // a baseline triggers nothing
  auto fp = store_->GetMappingAttachment(Scope(), "P1");
  EXPECT_EQ((*fp)->MD5.size(), 32u);
  EXPECT_EQ((*fp)->ModTime, 1700000100);
  session_->RewriteFile(file_, "%PDF changed after the baseline", 1700000200);
  auto next = RunMode(mode::kIncremental);
  EXPECT_EQ(next.uploaded, 1);
  EXPECT_EQ(api_->Count("LiteratureAttachmentReplace"), 1);
}

TEST_F(ReconcileTest, AFailedReplacementIsDetectedAgainNextTime) {
  session_->RewriteFile(file_, "%PDF version two", 1700000500);
  api_->AddFault("LiteratureAttachmentReplace", Refusal(500, "文件被占用"), false, 3);
  auto out = RunMode(mode::kIncremental);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.failed, 1);
  EXPECT_EQ(out.first_failure, "附件替换失败: folioscribe: business error code=500: 文件被占用");
  auto items = TaskItems(out.task_id);
  EXPECT_TRUE(items[0].PostDone);
  EXPECT_EQ(items[0].LiteratureID, Mapping("P1")->LiteratureID);
  EXPECT_EQ(listener_.With("skipped:P1:").size(), 1u);
  // The old fingerprint stays, so the change is seen again.
  auto again = RunMode(mode::kIncremental);
  EXPECT_EQ(again.uploaded, 1);
  EXPECT_EQ(api_->literatures.at(Mapping("P1")->LiteratureID).replacements, 1);
}

TEST_F(ReconcileTest, AnEmptyChangedFileIsRefused) {
  session_->RewriteFile(file_, "", 1700000500);
  auto out = RunMode(mode::kIncremental);
  EXPECT_EQ(out.failed, 1);
  EXPECT_EQ(out.first_failure, "附件更新失败: 附件内容为空");
  EXPECT_EQ(api_->Count("LiteratureAttachmentReplace"), 0);
}

TEST_F(ReconcileTest, FilesWithoutALocalPathAreNotExamined) {
  Fresh();
  auto att = session_->AddFile("A1", "p.pdf", "p");
  session_->Add(MakeItem("P1", "Paper", "journalArticle", 1, {}, {}, {att}));
  ASSERT_FALSE(RunMode(mode::kFull).error);
  // The same item as a channel without file links gives it: the session finds it by key.
  session_->Find("P1")->attachments[0].ref = "";
  const int opens = session_->opens;
  auto out = RunMode(mode::kIncremental);
  EXPECT_EQ(out.total, 0);
  EXPECT_EQ(session_->opens, opens);
}

TEST_F(ReconcileTest, EveryEarlierFailureOfTheScopeIsCarriedNoneLostToALimit) {
  Fresh();
  constexpr int kItems = 205;  // more than the history view's limit of 200
  for (int i = 0; i < kItems; ++i) {
    std::string key = "K" + std::to_string(i);
    session_->Add(MakeItem(key, "T" + std::to_string(i), "webpage", i + 1));
  }
  api_->AddFault("LiteratureAdd", Refusal(500, "维护中"), false, kItems);
  auto first = RunMode(mode::kFull);
  ASSERT_FALSE(first.error);
  ASSERT_EQ(first.failed, kItems);
  EXPECT_EQ(first.status, "failed");

  auto second = RunMode(mode::kIncremental);
  ASSERT_FALSE(second.error) << second.error->Text();
  EXPECT_EQ(second.total, kItems);
  EXPECT_EQ(second.uploaded, kItems);
  EXPECT_EQ(api_->literatures.size(), static_cast<size_t>(kItems));

  // Once resolved, they are no longer carried.
  auto third = RunMode(mode::kIncremental);
  EXPECT_EQ(third.total, 0);
}

TEST_F(ReconcileTest, AFailureIsCarriedPastLaterAttemptsOfItsKeyElsewhere) {
  Fresh();
  session_->Add(MakeItem("W1", "Site", "webpage", 1));
  api_->AddFault("LiteratureAdd", Refusal(500, "维护中"));
  ASSERT_EQ(RunMode(mode::kFull).failed, 1);
  // Later attempts of the same key into another target folder, all successful.
  Deps elsewhere = MakeDeps();
  elsewhere.target_folder_id = api_->AddFolderNode("Target", 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(RunMode(mode::kFull, elsewhere).failed, 0);

  auto carried = RunMode(mode::kIncremental);
  ASSERT_FALSE(carried.error) << carried.error->Text();
  EXPECT_EQ(carried.total, 1);
  EXPECT_EQ(carried.uploaded, 1);
}

TEST_F(ReconcileTest, ARunReadsEachMappingOnce) {
  // Items of version 0: every incremental run reads them all and skips them by their mappings.
  Fresh();
  session_->Add(MakeItem("W1", "Site", "webpage", 0));
  session_->Add(MakeItem("P1", "Paper", "journalArticle", 0, {}, {}, {session_->AddFile("A1", "p.pdf", "%PDF p")}));
  ASSERT_FALSE(RunMode(mode::kFull).error);
  api_->prechecks.clear();
  // Once the incremental extras have read every mapping, the pre-check and the batch step
  // decide from what the run read: a mapping table that cannot be read any more changes nothing.
  listener_.on_line = [&](const std::string& line) {
    if (line == "phase:folders") BreakTable("sync_mapping");
  };
  auto out = RunMode(mode::kIncremental);
  listener_.on_line = nullptr;
  BreakTable("sync_mapping", true);
  ASSERT_FALSE(out.error) << out.error->Text();
  EXPECT_EQ(out.failed, 0) << out.first_failure;
  EXPECT_EQ(out.skipped, 2);
  EXPECT_TRUE(api_->prechecks.empty());
}

TEST_F(ReconcileTest, FailuresOfAnotherTargetFolderAreNotCarried) {
  Fresh();
  session_->Add(MakeItem("W1", "Site", "webpage", 1));
  const int64_t target = api_->AddFolderNode("Target", 0);
  api_->AddFault("LiteratureAdd", Refusal(500, "维护中"));
  Deps elsewhere = MakeDeps();
  elsewhere.target_folder_id = target;
  ASSERT_EQ(RunMode(mode::kFull, elsewhere).failed, 1);
  // The root's run and its incremental follow-up know nothing of that failure...
  ASSERT_FALSE(RunMode(mode::kFull).error);
  auto root = RunMode(mode::kIncremental);
  EXPECT_EQ(root.total, 0);
  // ...while the target's incremental run takes it up.
  auto again = RunMode(mode::kIncremental, elsewhere);
  EXPECT_EQ(again.total, 1);
  EXPECT_EQ(again.uploaded, 1);
}

}  // namespace
}  // namespace qb::syncengine
