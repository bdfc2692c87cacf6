// The run's memory of item mappings answers what the store holds, through the run's own writes,
// a scope that changes, and a store that cannot be read.
#include "syncengine/mapping_memo.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "engine_fixture.h"

namespace qb::syncengine {
namespace {

using testing::TestDir;

class MappingMemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = storage::Open(JoinPath(dir_.path(), "data"), "", 0);
    ASSERT_TRUE(store.has_value()) << store.error().Text();
    store_ = std::move(*store);
  }
  // The memory and the store agree on `key` in `scope`.
  void ExpectSame(const storage::Scope& scope, const std::string& key) {
    auto remembered = memo_.Get(*store_, scope, key);
    auto stored = store_->GetMappingRecord(scope, key);
    ASSERT_TRUE(remembered.has_value()) << remembered.error().Text();
    ASSERT_TRUE(stored.has_value()) << stored.error().Text();
    EXPECT_EQ(*remembered, *stored) << key;
  }

  TestDir dir_;
  std::unique_ptr<storage::Store> store_;
  MappingMemo memo_;
};

TEST_F(MappingMemoTest, AnswersWhatTheStoreHoldsThroughTheRunsWrites) {
  const storage::Scope root{"zotero", "inst", 7, 0, ""};
  const storage::Scope target{"zotero", "inst", 7, 55, ""};
  ASSERT_TRUE(store_->SetMappingPost(root, "OLD", 501, 1, true));
  ASSERT_TRUE(store_->SetMappingAttachment(root, "OLD", "0123456789abcdef0123456789abcdef", 10, 100));
  ExpectSame(root, "OLD");
  ExpectSame(root, "NEW");  // known to have none

  // A unit added in this run, then post-processed; a fingerprint for it and for a unit
  // without mapping (which the store ignores).
  ASSERT_TRUE(store_->SetMappingPost(root, "NEW", 502, 2, false));
  memo_.NotePost(root, "NEW", 502, 2, false);
  ExpectSame(root, "NEW");
  const storage::AttachmentFingerprint fp{"fedcba9876543210fedcba9876543210", 20, 200};
  ASSERT_TRUE(store_->SetMappingAttachment(root, "NEW", fp.MD5, fp.Size, fp.ModTime));
  memo_.NoteAttachment(root, "NEW", fp);
  ASSERT_TRUE(store_->SetMappingAttachment(root, "NONE", fp.MD5, fp.Size, fp.ModTime));
  memo_.NoteAttachment(root, "NONE", fp);
  ASSERT_TRUE(store_->SetMappingPost(root, "OLD", 503, 3, true));
  memo_.NotePost(root, "OLD", 503, 3, true);
  for (const char* key : {"OLD", "NEW", "NONE"}) ExpectSame(root, key);

  // A write whose outcome is unknown is read again.
  ASSERT_TRUE(store_->SetMappingPost(root, "LOST", 504, 4, false));
  memo_.Forget("LOST");
  ExpectSame(root, "LOST");

  // The target folder replaced during the run: its own mappings, not the root's.
  ASSERT_TRUE(store_->SetMappingPost(target, "OLD", 601, 1, true));
  for (const char* key : {"OLD", "NEW"}) ExpectSame(target, key);
}

TEST_F(MappingMemoTest, AStoreThatCannotBeReadIsAnErrorEachTimeNeverAnAbsence) {
  const storage::Scope root{"zotero", "inst", 7, 0, ""};
  ASSERT_TRUE(store_->SetMappingPost(root, "K", 501, 1, true));
  ASSERT_TRUE(store_->Close());
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(memo_.Get(*store_, root, "K").has_value());
}

}  // namespace
}  // namespace qb::syncengine
