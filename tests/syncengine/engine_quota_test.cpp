// The upload quota through the real client and uploader against the fake cloud on loopback:
// what the pre-check counts, and a quota used up by another client in the middle of a run.
#include <gtest/gtest.h>

#include <set>

#include "base/files.h"
#include "base/json.h"
#include "cloud_rig_test.h"
#include "fake_session.h"
#include "i18n/i18n.h"
#include "mapping/type_table.h"
#include "syncengine/errors.h"

namespace qb::syncengine {
namespace {

using testing::FakeSession;
using testing::MakeItem;

class QuotaTest : public testing::CloudRigTest {
 protected:
  void SetUp() override {
    CloudRigTest::SetUp();
    if (HasFatalFailure()) return;
    session_ = std::make_unique<FakeSession>(JoinPath(dir_.path(), "files"));
  }

  // A paper with a file of `content`, listed at `version`.
  void AddPaper(const std::string& key, const std::string& content, int64_t version) {
    session_->Add(MakeItem(key, "Paper " + key, "journalArticle", version, {}, {},
                           {session_->AddFile("A" + key, key + ".pdf", content)}));
  }

  RunOutcome Sync() {
    Deps d = RigDeps();
    d.server_instance = session_->instance;
    d.session = session_.get();
    d.whitelist = {".pdf"};
    Engine engine(d);
    return engine.Run(Context::Background(), mode::kFull);
  }

  fakecloud::QuotaSeed Limited(int64_t literature_total, int64_t storage_total) {
    fakecloud::QuotaSeed quota;
    quota.unlimited = false;
    quota.literature_total = literature_total;
    quota.storage_total = storage_total;
    return quota;
  }

  size_t StoredObjects() { return rig_->fake().Dump()["objects"].size(); }
  size_t Literatures() { return rig_->Workspace()["literatures"].size(); }

  std::unique_ptr<FakeSession> session_;
};

// Another client uses up the quota after the run's pre-check was admitted. The first add the
// quota refuses ends the run: no further file goes up, the units not reached stay pending, and
// the next run takes them up and reuses the one file that went up without its record.
TEST_F(QuotaTest, AQuotaUsedUpMidRunStopsTheUploadsAtTheFirstRefusal) {
  const std::string content = "%PDF seven";  // every file of the same size
  const int64_t size = static_cast<int64_t>(content.size());
  struct Case {
    std::string name;
    std::string fail_code;
    fakecloud::QuotaSeed meanwhile;  // the quota after the pre-check: room for two more records
    QuotaLeft left;                  // what the quota has left when the run stops
  };
  std::vector<Case> cases = {
      {"literature quota", std::string(kLiteratureQuotaCode), Limited(2, int64_t{1} << 30), {0, (int64_t{1} << 30) - 2 * size}},
      {"storage quota", std::string(kStorageQuotaCode), Limited(100, 2 * size), {98, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    for (int i = 1; i <= 6; ++i) AddPaper("Q" + std::to_string(i), content.substr(0, content.size() - 1) + std::to_string(i), i);
    listener_.on_line = [&](const std::string& line) {
      if (line == "phase:upload") {
        ASSERT_TRUE(rig_->fake().SetQuota(testing::kRigWorkspace, c.meanwhile));
      }
    };
    auto out = Sync();
    listener_.on_line = nullptr;
    ASSERT_TRUE(out.error);
    const auto* denied = out.error->As<PrecheckDeniedError>();
    ASSERT_NE(denied, nullptr) << out.error->Text();
    EXPECT_EQ(denied->fail_code, c.fail_code);
    EXPECT_EQ(denied->uploaded, 2);
    EXPECT_EQ(denied->needed_records, 4) << "the refused unit and the three not reached";
    EXPECT_EQ(denied->needed_bytes, 4 * size);
    ASSERT_TRUE(denied->left.has_value());
    EXPECT_EQ(denied->left->records, c.left.records);
    EXPECT_EQ(denied->left->bytes, c.left.bytes);
    EXPECT_EQ(out.uploaded, 2);
    EXPECT_EQ(out.failed, 1);
    EXPECT_EQ(out.status, "failed");
    EXPECT_EQ(Literatures(), 2u);
    EXPECT_EQ(StoredObjects(), 3u) << "nothing went up after the first refusal";
    auto items = store_->TaskItems(out.task_id);
    ASSERT_TRUE(items) << items.error().Text();
    std::set<std::string> recorded;
    for (const auto& item : *items) recorded.insert(item.SourceKey);
    EXPECT_EQ(recorded, (std::set<std::string>{"Q1", "Q2", "Q3"})) << "the units not reached stay pending";

    ASSERT_TRUE(rig_->fake().SetQuota(testing::kRigWorkspace, fakecloud::QuotaSeed{}));
    auto next = Sync();
    ASSERT_FALSE(next.error) << next.error->Text();
    EXPECT_EQ(next.uploaded, 4);
    EXPECT_EQ(next.failed, 0) << next.first_failure;
    EXPECT_EQ(Literatures(), 6u);
    EXPECT_EQ(StoredObjects(), 6u) << "the file whose record was refused is reused";
  }
}

// A record without a file takes one literature of the quota too: the pre-check of a group
// counts the link records among its files, so a quota that cannot take them all refuses the
// group before any file goes up.
TEST_F(QuotaTest, ThePrecheckCountsTheRecordsWithoutAFileAmongTheFiles) {
  struct Case {
    std::string name;
    int64_t literature_total;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"room for every record", 4, false},
      {"room for the files but not the link records as well", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    session_->Add(MakeItem("W1", "Site one", "webpage", 1));
    session_->Add(MakeItem("W2", "Site two", "webpage", 2));
    AddPaper("P1", "%PDF one", 3);
    AddPaper("P2", "%PDF two", 4);
    ASSERT_TRUE(rig_->fake().SetQuota(testing::kRigWorkspace, Limited(c.literature_total, int64_t{1} << 30)));
    auto out = Sync();
    const std::vector<std::string> checks = rig_->fake().Bodies("UploadPrecheck");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(json::Parse(checks[0])->at("fileCount"), 4);
    if (c.refused) {
      ASSERT_TRUE(out.error);
      const auto* denied = out.error->As<PrecheckDeniedError>();
      ASSERT_NE(denied, nullptr) << out.error->Text();
      EXPECT_EQ(denied->uploaded, 0);
      EXPECT_EQ(denied->needed_records, 4);
      ASSERT_TRUE(denied->left.has_value());
      EXPECT_EQ(denied->left->records, 3);
      EXPECT_EQ(Literatures(), 0u);
      EXPECT_EQ(rig_->fake().Count("OssPut"), 0u);
    } else {
      ASSERT_FALSE(out.error) << out.error->Text();
      EXPECT_EQ(out.uploaded, 4);
      EXPECT_EQ(Literatures(), 4u);
    }
  }
}

}  // namespace
}  // namespace qb::syncengine
