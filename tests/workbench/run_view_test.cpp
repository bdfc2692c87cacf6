// What the run page shows of a run, by tables: stage chips by phase and status, result titles
// and tones, the sentences of a run with nothing to sync, log tones, the buttons offered and the
// windows of its lists.
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "workbench/pages/run_view.h"

namespace qb::workbench::pages {

void PrintTo(const Heading& h, std::ostream* os) { *os << h.text << " (tone " << static_cast<int>(h.tone) << ")"; }

namespace {

class RunView : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetLanguage(i18n::kZhCN); }
  void TearDown() override { i18n::SetLanguage(i18n::kZhCN); }
};

appsvc::RunState RunIn(std::string status, std::string phase = "") {
  appsvc::RunState run;
  run.Status = std::move(status);
  run.Phase = std::move(phase);
  return run;
}

// The chips as letters: D done, C current, P pending.
std::string Chips(const appsvc::RunState& run) {
  std::string out;
  for (int i = 0; i < static_cast<int>(kRunStageCount); ++i) {
    switch (StageAt(run, i)) {
      case StageState::kDone: out += 'D'; break;
      case StageState::kCurrent: out += 'C'; break;
      case StageState::kPending: out += 'P'; break;
    }
  }
  return out;
}

// A run that went through shows every stage done; one that stopped before its end (paused,
// cancelled, failed, its session gone, refused at the pre-check) stands at the stage where it
// stopped, and no stage it did not finish is done.
TEST_F(RunView, StageChipsFollowThePhaseAndOnlyFinishedStagesAreDone) {
  struct Case {
    const char* status;
    const char* phase;
    const char* chips;
  };
  const Case cases[] = {
      {"scanning", "fetch", "CPPPPPP"},
      {"running", "folders", "DDCPPPP"},  // "比对" turns done without ever being current
      {"running", "precheck", "DDDCPPP"},
      {"running", "upload", "DDDDCPP"},
      {"pausing", "upload", "DDDDCPP"},
      {"running", "", "CPPPPPP"},
      {"running", "something new", "CPPPPPP"},
      {"completed", "done", "DDDDDDD"},
      {"partial-failed", "done", "DDDDDDD"},
      {"partial-failed", "upload", "DDDDDDD"},  // went through, whatever the phase says
      {"failed", "done", "DDDDDDD"},            // every item it tried failed
      {"failed", "fetch", "CPPPPPP"},
      {"failed", "precheck", "DDDCPPP"},  // refused for quota
      {"paused", "fetch", "CPPPPPP"},     // paused while the library opened
      {"paused", "upload", "DDDDCPP"},
      {"cancelled", "folders", "DDCPPPP"},
      {"interrupted", "", "CPPPPPP"},
      {"login-expired", "folders", "DDCPPPP"},
  };
  for (const auto& c : cases) EXPECT_EQ(Chips(RunIn(c.status, c.phase)), c.chips) << c.status << " / " << c.phase;
  EXPECT_EQ(RunStages()[5].label, "条目");
}

TEST_F(RunView, TheLineBesideTheChipSaysWhatTheRunDoes) {
  EXPECT_EQ(StageLine(RunIn("running", "upload")), "正在上传附件并提交条目");
  EXPECT_EQ(StageLine(RunIn("scanning", "fetch")), "正在读取 Zotero 条目与集合");
  EXPECT_EQ(StageLine(RunIn("scanning", "")), "准备中");
  EXPECT_EQ(StageLine(RunIn("completed", "done")), "任务已结束");
  EXPECT_EQ(StageLine(RunIn("partial-failed", "done")), "任务已结束");
  EXPECT_EQ(StageLine(RunIn("failed", "done")), "任务已结束");
  // A run that stopped says where; a paused one has not ended for good.
  EXPECT_EQ(StageLine(RunIn("paused", "upload")), "停在「附件」阶段");
  EXPECT_EQ(StageLine(RunIn("cancelled", "folders")), "停在「目录」阶段");
  EXPECT_EQ(StageLine(RunIn("failed", "precheck")), "停在「预检」阶段");
  i18n::SetLanguage(i18n::kEnUS);
  EXPECT_EQ(StageLine(RunIn("paused", "fetch")), "Stopped at the Scan stage");
}

TEST_F(RunView, ResultHeadingsAndTones) {
  struct Case {
    const char* status;
    int64_t total, uploaded, skipped, failed;
    const char* title;
    Tone tone;
  };
  const Case cases[] = {
      {"completed", 10, 10, 0, 0, "同步完成", Tone::kSuccess},
      {"partial-failed", 10, 7, 0, 3, "部分条目失败", Tone::kDanger},
      {"failed", 0, 0, 0, 0, "同步失败", Tone::kDanger},
      {"login-expired", 5, 1, 0, 0, "登录已过期", Tone::kDanger},
      {"paused", 10, 4, 0, 0, "已暂停", Tone::kMuted},
      {"cancelled", 10, 2, 0, 0, "已取消", Tone::kMuted},
      {"interrupted", 10, 2, 0, 0, "已中断", Tone::kMuted},
      {"something else", 10, 2, 0, 0, "同步失败", Tone::kMuted},
      // A run with nothing in scope, and one that only skipped, whatever its status.
      {"completed", 0, 0, 0, 0, "无需同步", Tone::kMuted},
      {"cancelled", 9, 0, 3, 0, "未新增条目", Tone::kMuted},
      {"completed", 3, 0, 3, 0, "未新增条目", Tone::kMuted},
      {"partial-failed", 4, 0, 3, 1, "部分条目失败", Tone::kDanger},
  };
  for (const auto& c : cases) {
    appsvc::RunState run = RunIn(c.status);
    run.Total = c.total;
    run.Uploaded = c.uploaded;
    run.Skipped = c.skipped;
    run.Failed = c.failed;
    EXPECT_EQ(ResultHeading(run), (Heading{c.title, c.tone})) << c.status << " total " << c.total;
  }
}

TEST_F(RunView, SentencesOfARunWithNothingToSync) {
  struct Case {
    int64_t selected, outside;
    const char* summary;
    const char* hint;
  };
  const Case cases[] = {
      {5, 2, "本次没有需要同步的条目（所选 5 篇均无变化）", "本次没有需要同步的条目：所选 5 篇均无变化，另有 2 篇不在所选范围或类型不同步。"},
      {5, 0, "本次没有需要同步的条目（所选 5 篇均无变化）", "本次没有需要同步的条目：所选 5 篇均无变化。"},
      {0, 4, "本次没有需要同步的条目（增量无变化）", "本次没有需要同步的条目：另有 4 篇不在所选范围或类型不同步。"},
      {-1, -1, "本次没有需要同步的条目（增量无变化）", "本次没有需要同步的条目（增量无变化）"},
  };
  for (const auto& c : cases) {
    appsvc::RunState run = RunIn("completed");
    run.SelectedCount = c.selected;
    run.PreSkipped = c.outside;
    EXPECT_TRUE(IsEmptyRun(run));
    EXPECT_EQ(EmptyRunSummary(run), c.summary);
    EXPECT_EQ(EmptyRunHint(run), c.hint);
  }
}

TEST_F(RunView, LogTonesLetTheLevelDecideBeforeTheText) {
  struct Case {
    const char* level;
    const char* text;
    Tone tone;
  };
  const Case cases[] = {
      {"info", "跳过：论文（不在范围）", Tone::kMuted},
      {"info", "同步失败：网络超时", Tone::kMuted},
      {"skip", "跳过：论文", Tone::kWarn},
      {"error", "anything", Tone::kDanger},
      {"success", "同步完成", Tone::kSuccess},
      {"warn", "同步失败：网络超时", Tone::kDanger},
      {"warn", "Sync failed: timeout", Tone::kDanger},
      {"", "失败：论文（超时）", Tone::kDanger},
      {"", "Failed: paper (timeout)", Tone::kDanger},
      {"", "Skipped: paper", Tone::kWarn},
      {"warn", "正在取消：已完成的条目不会回滚", Tone::kWarn},
      {"", "plain", Tone::kMuted},
  };
  for (const auto& c : cases) EXPECT_EQ(LogTone(c.level, c.text), c.tone) << c.level << " / " << c.text;
}

TEST_F(RunView, ResumeIsOfferedOnlyForAResumableRunAndNeverForARetry) {
  struct Case {
    const char* status;
    const char* mode;
    bool resumable;
    RunActions actions;
  };
  const Case cases[] = {
      {"running", "full", true, RunActions::kPauseCancel},
      {"scanning", "incremental", false, RunActions::kPauseCancel},
      {"cancelling", "retry", false, RunActions::kPauseCancel},
      {"paused", "incremental", true, RunActions::kResume},
      {"failed", "full", true, RunActions::kResume},
      {"cancelled", "incremental", true, RunActions::kResume},
      // An earlier run's resumable flag outlives a retry, which must not resume as that run.
      {"failed", "retry", true, RunActions::kRescope},
      {"cancelled", "retry", true, RunActions::kRescope},
      {"failed", "incremental", false, RunActions::kRescope},
      {"completed", "incremental", true, RunActions::kBack},
      {"partial-failed", "full", false, RunActions::kBack},
      {"login-expired", "full", true, RunActions::kBack},
  };
  for (const auto& c : cases) {
    appsvc::State st;
    st.Run = RunIn(c.status);
    st.Run.Mode = c.mode;
    st.Resumable = c.resumable;
    EXPECT_EQ(RunActionsFor(st), c.actions) << c.status << " " << c.mode << " resumable " << c.resumable;
  }
}

TEST_F(RunView, ListsShowTheNewestFirstWithinTheirHeights) {
  EXPECT_EQ(NewestFirst(2000, 0), 1999u);
  EXPECT_EQ(NewestFirst(2000, kRunListRows - 1), 1500u) << "the 500 newest of 2000";
  EXPECT_EQ(NewestFirst(3, 2), 0u);
  struct Case {
    size_t rows;
    float height;
  };
  const Case run_list[] = {{0, 60}, {1, 60}, {2, 80}, {7, 280}, {8, 320}, {500, 320}};
  for (const auto& c : run_list) EXPECT_FLOAT_EQ(ListHeight(c.rows, 40, 60, 320), c.height) << c.rows << " rows";
  const Case task_table[] = {{1, 104}, {3, 132}, {11, 484}, {12, 520}, {200, 520}};
  for (const auto& c : task_table) EXPECT_FLOAT_EQ(ListHeight(c.rows, 44, 104, 520), c.height) << c.rows << " tasks";
}

}  // namespace
}  // namespace qb::workbench::pages
