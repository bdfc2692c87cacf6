// The headless run's one-line description of an error.
#include "quillbridge/user_facing_error.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "syncengine/errors.h"

namespace qb::quillbridge {
namespace {

TEST(UserFacingErrorTest, RefusedPrecheckIsFoundAnywhereInTheChain) {
  ASSERT_TRUE(i18n::Load("", i18n::kZhCN).has_value());
  struct Case {
    const char* name;
    Error err;
    std::string text;
  };
  const Error storage = syncengine::MakePrecheckDeniedError("STORAGE_QUOTA_INSUFFICIENT");
  const Case cases[] = {
      {"as it is", storage, "存储配额不足，请清理附件或升级会员"},
      {"wrapped twice", Errorf("outer: %w", Errorf("syncengine: step failed: %w", storage)), "存储配额不足，请清理附件或升级会员"},
      {"beside another cause", Error("two causes", {Error("network down"), syncengine::MakePrecheckDeniedError("")}),
       "上传预检未通过，本次同步已中止"},
      {"no refusal in it", Errorf("syncengine: fetch item failed: %w", Error("disk gone")),
       "syncengine: fetch item failed: disk gone"},
  };
  for (const Case& c : cases) EXPECT_EQ(UserFacingError(c.err), c.text) << c.name;
}

}  // namespace
}  // namespace qb::quillbridge
