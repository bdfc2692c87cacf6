// A service that goes away or drops a connection in the middle of a run: a handful of units in a
// row failing on the network ends the run and leaves the rest for the next one; reads that
// change nothing are tried again; a refused certificate is never tried again.
#include <gtest/gtest.h>

#include <set>

#include "engine_fixture.h"
#include "http/client.h"
#include "syncengine/outage.h"

namespace qb::syncengine {
namespace {

using testing::EngineTest;
using testing::MakeItem;
using testing::NetworkFailure;

// What the transport gives for a server whose certificate is not trusted.
Error CertificateRefused() {
  http::TransportError t;
  t.method = "GET";
  t.url = "https://gateway.test/restapi/x";
  t.curl_code = 60;
  t.connect_failed = true;
  t.tls_certificate = true;
  return Error::Typed(std::move(t), "Get \"https://gateway.test/restapi/x\": SSL certificate problem: self-signed "
                                    "certificate");
}

class OutageTest : public EngineTest {
 protected:
  // `n` items with a file each, in no collection, keys U01, U02, ...
  void Library(int n) {
    Fresh();
    for (int i = 1; i <= n; ++i) {
      std::string key = Sprintf("U%02d", i);
      session_->Add(MakeItem(key, "Paper " + key, "journalArticle", i, {}, {},
                             {session_->AddFile("A" + key, key + ".pdf", "%PDF " + key)}));
    }
  }
  std::set<std::string> ItemKeys(int64_t task_id) {
    std::set<std::string> keys;
    for (const auto& item : TaskItems(task_id)) keys.insert(item.SourceKey);
    return keys;
  }
};

TEST_F(OutageTest, AServiceGoneMidRunEndsItAndTheUnitsNotReachedWaitForTheNextRun) {
  Library(12);
  // The service goes away once three units are through, as the fourth begins.
  api_->before = [&](const std::string& op) {
    if (op == "AttachmentExists" && api_->literatures.size() >= 3) api_->offline = true;
  };
  auto out = RunMode(mode::kIncremental);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->Text().rfind("syncengine: service unreachable, run stopped after 5 units in a row failed: ", 0),
            0u)
      << out.error->Text();
  EXPECT_TRUE(IsNetworkFailure(*out.error));
  EXPECT_EQ(out.status, "failed");
  EXPECT_EQ(out.uploaded, 3);
  EXPECT_EQ(out.failed, OutageWatch::kUnitsInARow);
  // Units 4 to 8 were tried and failed; 9 to 12 were never reached and left no trace.
  EXPECT_EQ(ItemKeys(out.task_id), (std::set<std::string>{"U01", "U02", "U03", "U04", "U05", "U06", "U07", "U08"}));
  EXPECT_EQ(Task(out.task_id).Status, "failed");
  auto cursor = store_->GetCursor(Scope());
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->ItemsVersion, 0) << "the cursor stays where it was";

  // Back online, the next run takes up every unit not synced, and sends none twice.
  api_->before = nullptr;
  api_->offline = false;
  auto next = RunMode(mode::kIncremental);
  ASSERT_FALSE(next.error) << next.error->Text();
  EXPECT_EQ(next.status, "completed");
  EXPECT_EQ(next.uploaded, 9);
  EXPECT_EQ(api_->literatures.size(), 12u);
  for (int i = 1; i <= 12; ++i) EXPECT_EQ(api_->Named(Sprintf("Paper U%02d", i)).size(), 1u) << i;
}

TEST_F(OutageTest, NetworkFailuresBetweenUnitsThatGetThroughDoNotEndTheRun) {
  Library(12);
  // Every other unit's file check fails on the network with all its attempts.
  int unit = 0;
  int retries_left = 0;
  api_->before = [&](const std::string& op) {
    if (op != "AttachmentExists") return;
    if (retries_left > 0) {
      --retries_left;
      return;
    }
    if (++unit % 2 == 0) {
      api_->AddFault("AttachmentExists", NetworkFailure(false), false, 3);
      retries_left = 2;
    }
  };
  auto out = RunMode(mode::kFull);
  ASSERT_FALSE(out.error) << out.error->Text();
  EXPECT_EQ(out.status, "partial-failed");
  EXPECT_EQ(out.uploaded, 6);
  EXPECT_EQ(out.failed, 6);
}

TEST_F(OutageTest, ReadsThatChangeNothingAreTriedAgainAfterADroppedConnection) {
  for (const char* op : {"FolderList", "UploadPrecheck"}) {
    SCOPED_TRACE(op);
    Library(2);
    sleeper_.waits.clear();
    api_->AddFault(op, NetworkFailure(false));
    auto out = RunMode(mode::kFull);
    ASSERT_FALSE(out.error) << out.error->Text();
    EXPECT_EQ(out.uploaded, 2);
    EXPECT_EQ(api_->Count(op), 2);
    EXPECT_EQ(sleeper_.waits, (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(1)}));
  }
}

TEST_F(OutageTest, ARefusedCertificateIsNeverTriedAgain) {
  for (const char* op : {"AttachmentExists", "GetStsToken", "Put", "FolderList"}) {
    SCOPED_TRACE(op);
    Library(1);
    sleeper_.waits.clear();
    api_->AddFault(op, CertificateRefused(), false, 3);
    auto out = RunMode(mode::kFull);
    EXPECT_EQ(api_->Count(op), 1);
    EXPECT_TRUE(sleeper_.waits.empty());
    EXPECT_TRUE(out.error || out.failed == 1);
    EXPECT_EQ(listener_.With("retry").size(), 0u);
  }
}

}  // namespace
}  // namespace qb::syncengine
