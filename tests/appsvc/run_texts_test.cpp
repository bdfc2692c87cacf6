// The words of a run: reasons, log lines, and the status a run ends with.
#include "appsvc/run_texts.h"

#include <gtest/gtest.h>

#include "appsvc/state.h"
#include "base/context.h"
#include "i18n/i18n.h"
#include "syncengine/add_trace.h"

namespace qb::appsvc {
namespace {

using i18n::T;
using i18n::Tf;

TEST(RunTextsTest, Reasons) {
  // The same wrapping is used twice below: around text with no wording of its own, which must come
  // back bare, and around "context canceled", which must still be recognised with the trace
  // attached.
  const std::string traced = syncengine::WithTrace(
      "文献入库失败: gateway time-out", syncengine::AddTrace{12, "a.pdf", 3, true, "0cc175b9c0f1b6a831c399e269772661"});
  // Fixed codes and free error text go through one function. "Type not in WHITELIST" shows that
  // letter case is ignored and a phrase inside a longer message is enough. Cancellation wins over
  // the upload wording in the "oss:" row. Text that matches nothing is returned unchanged:
  // "time-out" with a hyphen does not count as "Timeout".
  struct Case {
    std::string reason;
    std::string want;
  } cases[] = {
      {"", T("未说明原因")},
      {"unsyncable", T("该类型不同步（笔记、批注或非文献附件）")},
      {"FALLBACK_TYPE", T("按兜底类型同步")},
      {"no-attachment", T("条目没有可用附件")},
      {"outside-scope", T("不在本次选择的集合范围内")},
      {"already-synced", T("目标目录下已存在该文献，按映射跳过")},
      {"attachment upload failed", T("附件上传失败")},
      {"attachment-not-in-whitelist", T("附件类型不在白名单")},
      {"Type not in WHITELIST", T("附件类型不在白名单")},
      {"file exceeds 500 MiB", T("附件超过大小上限")},
      {"oss: direct upload failed: context canceled", T("任务被取消")},
      {"Timeout reading answer", T("网络超时")},
      {"服务端拒绝：目录不存在", "服务端拒绝：目录不存在"},
      // The trace of an unfinished add is machine data and never shown.
      {traced, "文献入库失败: gateway time-out"},
      {syncengine::WithTrace("context canceled", syncengine::AddTrace{12, "a.pdf", 3, true, ""}), T("任务被取消")},
  };
  for (const Case& c : cases) EXPECT_EQ(ReasonText(c.reason), c.want) << c.reason;
}

TEST(RunTextsTest, LinesOfARun) {
  syncengine::ItemEvent failed{"K1", "A title", "failed", "no-attachment", 0, false};
  EXPECT_EQ(SkipText(failed), Tf("失败：%s（%s）", "A title", T("条目没有可用附件")));
  // With an empty title the line falls back to the item's key, so K2 stands where the title would.
  syncengine::ItemEvent skipped{"K2", "", "skipped", "already-synced", 9, false};
  EXPECT_EQ(SkipText(skipped), Tf("跳过：%s（%s）", "K2", T("目标目录下已存在该文献，按映射跳过")));

  EXPECT_EQ(PhaseText("fetch"), T("阶段：扫描条目与集合"));
  EXPECT_EQ(PhaseText("upload"), T("阶段：上传附件并提交条目"));
  // An unknown phase is shown by its raw name after the general label.
  EXPECT_EQ(PhaseText("tidy"), T("阶段：") + "tidy");

  EXPECT_EQ(DescribeChannel("snapshot-0123456789abcdef"), T("本地库只读快照（未开启本地 API，读取较慢且无法增量）"));
  EXPECT_EQ(DescribeChannel("snapshot-"), T("本地库只读快照（未开启本地 API，读取较慢且无法增量）"));
  // The hyphen belongs to the prefix: "snapshot-" with nothing after it is a snapshot, while the
  // bare word gets the local API text, just like "u12345".
  EXPECT_EQ(DescribeChannel("snapshot"), T("本地 API（实时、支持增量）"));
  EXPECT_EQ(DescribeChannel("u12345"), T("本地 API（实时、支持增量）"));
}

TEST(RunTextsTest, OutcomeOfARunsError) {
  // The cancellation is wrapped with %w, so it has to be found through the error's chain of
  // causes.
  const Error cancelled = Errorf("syncengine: fetch item failed: %w", ErrCanceled());
  struct Case {
    std::optional<Error> err;
    // This flag only separates paused from cancelled; "disk full" is a failure even with it set.
    bool pausing;
    std::string status, finish, level;
  } cases[] = {
      {std::nullopt, false, "completed", T("同步完成"), "success"},
      {cancelled, true, "paused", T("已暂停，可从断点继续"), "warn"},
      {cancelled, false, "cancelled", T("已取消，已完成的条目不会回滚"), "warn"},
      {Error("disk full"), true, "failed", T("同步失败：") + "disk full", "error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunStatus(c.err, c.pausing), c.status);
    EXPECT_EQ(FinishText(c.err, c.pausing), c.finish);
    // The level is looked up from the expected status, so a wrong RunStatus does not also fail
    // this check.
    EXPECT_EQ(LevelFor(c.status), c.level);
  }
  EXPECT_EQ(LevelFor("partial-failed"), "error");
}

}  // namespace
}  // namespace qb::appsvc
