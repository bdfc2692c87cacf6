// The quota pre-check and the attachment upload with its retries.
#include <gtest/gtest.h>

#include <functional>

#include "base/crypto.h"
#include "base/files.h"
#include "engine_fixture.h"
#include "syncengine/errors.h"

namespace qb::syncengine {
namespace {

using namespace std::chrono_literals;
using testing::EngineTest;
using testing::MakeItem;
using testing::NetworkFailure;
using testing::Refusal;

// Byte counts here are in this binary unit, and so is the configured limit: the "1MB" in the size
// error further down means 1048576 bytes.
constexpr int64_t kMiB = 1048576;

class UploadTest : public EngineTest {
 protected:
  // `n` items with one attachment each whose library size is `size` (the files themselves are
  // tiny: the pre-check uses the size the library reports).
  void AddSizedItems(int n, int64_t size) {
    // Item keys are S0, S1 and so on, with attachments AS0, AS1; tests pick items out by these
    // keys. The key is part of the file content too, so no two files share a digest and none can
    // stand in for another as already stored.
    for (int i = 0; i < n; ++i) {
      std::string key = "S" + std::to_string(i);
      auto att = session_->AddFile("A" + key, key + ".pdf", "content " + key);
      // Set the size before the item is built: the braced list takes a copy of `att`, so a later
      // change would not reach the item.
      att.size = size;
      session_->Add(MakeItem(key, "Item " + key, "journalArticle", i + 1, {}, {}, {att}));
    }
  }
};

// A group closes at 100 files or before its total would pass 1 GiB. 150 files of 1 MiB split by
// count into 100 and 50; two files of 600 MiB make 1200 MiB, more than 1024, so each goes alone. A
// single file above 1 GiB fits no group and is not sent, while the files after it still are.
TEST_F(UploadTest, PrecheckSendsAsFewGroupsAsTheLimitsAllow) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, int64_t>> files;  // count, size
    std::vector<std::pair<int64_t, int64_t>> want;
  };
  const std::vector<Case> cases = {
      {"150 files of 1 MiB", {{150, kMiB}}, {{100, 100 * kMiB}, {50, 50 * kMiB}}},
      {"two files of 600 MiB", {{2, 600 * kMiB}}, {{1, 600 * kMiB}, {1, 600 * kMiB}}},
      {"a file over 1 GiB is left out", {{1, 1536 * kMiB}, {1, kMiB}}, {{1, kMiB}}},
      {"no file", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // Runs on across the count/size pairs, so keys stay unique when a case lists several sizes.
    int index = 0;
    for (const auto& [count, size] : c.files) {
      for (int i = 0; i < count; ++i, ++index) {
        auto att = session_->AddFile("A" + std::to_string(index), "f" + std::to_string(index) + ".pdf", "x");
        att.size = size;
        session_->Add(MakeItem("S" + std::to_string(index), "T", "journalArticle", index + 1, {}, {}, {att}));
      }
    }
    Deps deps = MakeDeps();
    // Above the 1536 MiB file of the third case, so it is the group limit and not this setting
    // that leaves the file out.
    deps.max_attachment_mb = 2048;
    Engine engine(deps);
    // Only the pre-check is looked at; refuse every add to keep the run short.
    api_->AddFault("AttachmentExists", Refusal(500, "stop"), false, 1000);
    auto out = engine.Run(Context::Background(), mode::kFull);
    // Refused adds count as failed units and do not become an error of the run, so this holds
    // although no upload succeeds.
    ASSERT_FALSE(out.error) << out.error->Text();
    EXPECT_EQ(api_->prechecks, c.want);
  }
}

TEST_F(UploadTest, PrecheckCountsOnlyTheFilesTheRunWillUpload) {
  struct Case {
    std::string name;
    // Called after Fresh() and the first run, so the lambdas reach the fixture's state as it is
    // then, not as it was when the table was built.
    std::function<void()> change;  // after the first, full run
    std::vector<std::pair<int64_t, int64_t>> want;
  };
  // Each case starts from three synced items of 1 MiB. Only work that needs a file sent adds to
  // the pre-check: the rewritten file counts with the size the library reports, 1 MiB, not its
  // three bytes, and a mapping that only lacks post-processing adds nothing.
  const std::vector<Case> cases = {
      {"nothing changed", [] {}, {}},
      {"a new item",
       [&] {
         auto att = session_->AddFile("AN", "new.pdf", "new");
         att.size = 2 * kMiB;
         session_->Add(MakeItem("SN", "New", "journalArticle", 10, {}, {}, {att}));
       },
       {{1, 2 * kMiB}}},
      {"a changed file", [&] { session_->RewriteFile(session_->Find("S1")->attachments[0], "new", 1800000000); },
       {{1, kMiB}}},
      {"a literature deleted in the cloud", [&] { api_->literatures.erase(Mapping("S2")->LiteratureID); },
       {{1, kMiB}}},
      {"post-processing still to do",
       [&] { ASSERT_TRUE(store_->SetMappingPost(Scope(), "S0", Mapping("S0")->LiteratureID, 1, false)); },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    AddSizedItems(3, kMiB);
    ASSERT_FALSE(RunMode(mode::kFull).error);
    // Drops the group of three files recorded by the full run, leaving only what the incremental
    // run sends.
    api_->prechecks.clear();
    c.change();
    auto out = RunMode(mode::kIncremental);
    ASSERT_FALSE(out.error) << out.error->Text();
    EXPECT_EQ(out.failed, 0) << out.first_failure;
    EXPECT_EQ(api_->prechecks, c.want);
  }
}

// Unlike a failing upload, which costs one unit, a refusal here fails the whole run, before any
// task item is written.
TEST_F(UploadTest, ARefusedPrecheckEndsTheRunBeforeAnyUpload) {
  AddSizedItems(2, kMiB);
  api_->precheck_fail_code = "MEMBER_EXPIRED";
  auto out = RunMode(mode::kFull);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->Text(), "syncengine: upload precheck rejected (failCode=MEMBER_EXPIRED)");
  // The typed error lets a caller read the fail code without parsing the text.
  const auto* denied = out.error->As<PrecheckDeniedError>();
  ASSERT_NE(denied, nullptr);
  EXPECT_EQ(denied->fail_code, "MEMBER_EXPIRED");
  EXPECT_EQ(out.status, "failed");
  EXPECT_EQ(Task(out.task_id).ErrorMessage, out.error->Text());
  EXPECT_EQ(api_->Count("AttachmentExists"), 0);
  EXPECT_EQ(api_->Count("LiteratureAdd"), 0);
  EXPECT_TRUE(TaskItems(out.task_id).empty());
}

// The limit is inclusive: 1048576 bytes pass and 1048577 fail. The oversized file fails its own
// unit and never reaches Put.
TEST_F(UploadTest, SizeLimitAtExactlyTheLimitAndOneByteOver) {
  session_->Add(MakeItem("EQ", "At the limit", "journalArticle", 1, {}, {},
                         {session_->AddFile("P1", "eq.pdf", std::string(kMiB, 'a'))}));
  session_->Add(MakeItem("OV", "Over the limit", "journalArticle", 2, {}, {},
                         {session_->AddFile("P2", "ov.pdf", std::string(kMiB + 1, 'b'))}));
  Deps deps = MakeDeps();
  deps.max_attachment_mb = 1;
  auto out = RunMode(mode::kFull, deps);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.uploaded, 1);
  EXPECT_EQ(out.failed, 1);
  EXPECT_EQ(api_->Named("At the limit").size(), 1u);
  EXPECT_TRUE(api_->Named("Over the limit").empty());
  EXPECT_EQ(out.first_failure, "syncengine: attachment ov.pdf exceeds 1MB limit");
  EXPECT_EQ(api_->Count("Put"), 1);
}

// A limit whose byte count does not fit 64 bits limits nothing rather than wrapping around.
TEST_F(UploadTest, ALimitBeyondWhatBytesCanCountRefusesNoFile) {
  session_->Add(MakeItem("SM", "Small", "journalArticle", 1, {}, {}, {session_->AddFile("P1", "s.pdf", "%PDF small")}));
  Deps deps = MakeDeps();
  // Times 1048576 this is about 9.44e18, past the signed 64-bit maximum of about 9.22e18. A
  // wrapped product would be negative and refuse even this small file.
  deps.max_attachment_mb = 9'000'000'000'000;
  auto out = RunMode(mode::kFull, deps);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.failed, 0) << out.first_failure;
  EXPECT_EQ(out.uploaded, 1);
}

TEST_F(UploadTest, AStoredFileIsReusedOnlyUnderAReusableName) {
  const std::string content = "%PDF shared content";
  auto a = session_->AddFile("PA", "A.PDF", content);
  session_->Add(MakeItem("IA", "Reused", "journalArticle", 1, {}, {}, {a}));
  // The service already holds this file under a reusable name.
  std::string md5 = "";
  {
    // The stored object is matched by content, so the test needs the real MD5 of the file, in hex.
    Digest d(Digest::Kind::kMd5);
    d.Update(content);
    md5 = HexEncode(d.Finish());
  }
  // The name has the form the engine itself generates: 21 characters and a lower-case extension.
  api_->objects["Kq8vXw2pL0mN4bR7tY1zA.pdf"] = {md5, static_cast<int64_t>(content.size())};
  auto out = RunMode(mode::kFull);
  ASSERT_FALSE(out.error) << out.error->Text();
  // With a reusable object no upload token is requested either.
  EXPECT_EQ(api_->Count("GetStsToken"), 0);
  EXPECT_EQ(api_->Count("Put"), 0);
  EXPECT_EQ(api_->Named("Reused")[0]->dto.file_name, "Kq8vXw2pL0mN4bR7tY1zA.pdf");
  EXPECT_EQ(api_->Named("Reused")[0]->dto.file_type, "pdf");

  // Stored under a name that cannot be reused: uploaded again under a new name.
  Fresh();
  // The content and digest are the same as before, so only the stored name, which has a space in
  // it, can cause the new upload.
  auto b = session_->AddFile("PB", "B.PDF", content);
  session_->Add(MakeItem("IB", "Fresh", "journalArticle", 1, {}, {}, {b}));
  api_->objects["bad name.pdf"] = {md5, static_cast<int64_t>(content.size())};
  ASSERT_FALSE(RunMode(mode::kFull).error);
  EXPECT_EQ(api_->Count("Put"), 1);
  const std::string name = api_->Named("Fresh")[0]->dto.file_name;
  EXPECT_NE(name, "bad name.pdf");
  // 21 generated characters plus the four of ".pdf".
  EXPECT_EQ(name.size(), 21u + 4u);
  EXPECT_TRUE(name.ends_with(".pdf"));  // the lower-case extension
  EXPECT_EQ(uploader_->content_types, std::vector<std::string>{"application/pdf"});
}

TEST_F(UploadTest, UploadStepsAreRetriedWithNoticesAndTheFileIsOpenedAgain) {
  session_->Add(MakeItem("IA", "Paper", "journalArticle", 1, {}, {}, {session_->AddFile("PA", "p.pdf", "%PDF")}));
  // Each step fails fewer times than its three attempts allow, so the unit still succeeds: one
  // failure for the lookup, one for the token and two for Put.
  api_->AddFault("AttachmentExists", NetworkFailure(true));
  api_->AddFault("GetStsToken", Refusal(500, "sts busy"));
  api_->AddFault("Put", Error("oss: direct upload returned 503: SlowDown"), false, 2);
  auto out = RunMode(mode::kFull);
  ASSERT_FALSE(out.error) << out.error->Text();
  EXPECT_EQ(out.uploaded, 1);
  EXPECT_EQ(listener_.With("retry:"), (std::vector<std::string>{"retry:attachmentExists:1/3", "retry:stsToken:1/3",
                                                                 "retry:ossPut:1/3", "retry:ossPut:2/3"}));
  // The delay doubles within a step and starts again at 1s for the next one; only the second Put
  // failure waits 2s.
  EXPECT_EQ(sleeper_.waits, (std::vector<std::chrono::nanoseconds>{1s, 1s, 1s, 2s}));
  EXPECT_EQ(api_->Count("Put"), 3);
  // One open for the digest, one per upload attempt.
  EXPECT_EQ(session_->opens, 4);
  EXPECT_NE(log_->Text().find("msg=\"retrying after network failure\" op=ossPut attempt=2 total=3 delay=2s"),
            std::string::npos)
      << log_->Text();
}

TEST_F(UploadTest, AnUploadThatKeepsFailingFailsTheUnitWithItsStep) {
  session_->Add(MakeItem("IA", "Paper", "journalArticle", 1, {}, {}, {session_->AddFile("PA", "p.pdf", "%PDF")}));
  // Three failures use up all three attempts.
  api_->AddFault("Put", Error("oss: direct upload returned 403: AccessDenied"), false, 3);
  auto out = RunMode(mode::kFull);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.failed, 1);
  EXPECT_EQ(out.first_failure, "syncengine: OSS direct upload failed: oss: direct upload returned 403: AccessDenied");
  // No literature may be created for a file that was not stored.
  EXPECT_EQ(api_->Count("LiteratureAdd"), 0);
  EXPECT_EQ(listener_.With("skipped:IA:"),
            std::vector<std::string>{"skipped:IA:" + out.first_failure});
}

TEST_F(UploadTest, AMissingFileFailsItsUnitAndTheRunGoesOn) {
  // The file is deleted after it is registered, so the item still points to it and the failure
  // shows only when the engine opens it.
  auto gone = session_->AddFile("PG", "gone.pdf", "x");
  (void)RemoveFile(gone.ref);
  session_->Add(MakeItem("GO", "Gone", "journalArticle", 1, {}, {}, {gone}));
  // Added after the broken item, so its upload shows that the run continued.
  session_->Add(MakeItem("OK", "Fine", "journalArticle", 2, {}, {}, {session_->AddFile("PO", "ok.pdf", "%PDF")}));
  auto out = RunMode(mode::kFull);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.failed, 1);
  EXPECT_EQ(out.uploaded, 1);
  // Only the prefix is fixed; what follows is the detail of the failed open.
  EXPECT_TRUE(out.first_failure.starts_with("syncengine: open attachment failed: ")) << out.first_failure;
}

}  // namespace
}  // namespace qb::syncengine
