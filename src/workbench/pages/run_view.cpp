/*
 * Derives what the run page shows from a run's status, phase and counts, without drawing or
 * keeping state. The status is asked first: whether a run ended, and whether it went through its
 * last stage, decides how the phase is read. The stage chips and the description line both build
 * on PhaseIndex, so they name the same stage. Headings and hints treat runs with nothing to do
 * before they fall back to the status.
 */
#include "workbench/pages/run_view.h"

#include <algorithm>

#include "i18n/i18n.h"
#include "workbench/kit/display_texts.h"

namespace qb::workbench::pages {

using i18n::T;
using i18n::Tf;
namespace rs = appsvc::run_status;

// The order is the order of the chips, and PhaseIndex returns positions in it. Two phases cover
// two chips each: during "upload" position 4 is current and 5 pending, and both turn done when the
// phase moves on.
const std::array<RunStage, kRunStageCount>& RunStages() {
  static const std::array<RunStage, kRunStageCount> stages = {{
      {"扫描", "fetch"},
      {"比对", "fetch"},
      {"目录", "folders"},
      {"预检", "precheck"},
      {"附件", "upload"},
      {"条目", "upload"},
      {"收尾", "done"},
  }};
  return stages;
}

// An unknown status counts as not finished.
bool IsFinished(std::string_view status) {
  return status == rs::kCompleted || status == rs::kPartialFailed || status == rs::kFailed || status == rs::kCancelled ||
         status == rs::kPaused || status == "interrupted" || status == rs::kLoginExpired;
}

bool IsEmptyRun(const appsvc::RunState& run) { return run.Status == rs::kCompleted && run.Total == 0; }

bool NoNewItems(const appsvc::RunState& run) {
  // An empty run is ruled out first, so the two special headings exclude each other.
  return !IsEmptyRun(run) && run.Uploaded == 0 && run.Failed == 0 && run.Skipped > 0;
}

bool WentThrough(const appsvc::RunState& run) {
  return run.Status == rs::kCompleted || run.Status == rs::kPartialFailed ||
         (IsFinished(run.Status) && run.Phase == appsvc::kPhaseDone);
}

int PhaseIndex(const appsvc::RunState& run) {
  // One past the last position, 7, is greater than each chip's index, so StageAt reports them all
  // as done. It is not a valid index into the table.
  if (WentThrough(run)) return static_cast<int>(kRunStageCount);
  const auto& stages = RunStages();
  for (size_t i = 0; i < stages.size(); ++i) {
    if (stages[i].phase == run.Phase) return static_cast<int>(i);
  }
  return 0;
}

StageState StageAt(const appsvc::RunState& run, int index) {
  const int current = PhaseIndex(run);
  if (index < current) return StageState::kDone;
  return index == current ? StageState::kCurrent : StageState::kPending;
}

std::string StageLine(const appsvc::RunState& run) {
  if (WentThrough(run)) return T("任务已结束");
  // WentThrough has returned above, so PhaseIndex is below 7 here and can index the table.
  if (IsFinished(run.Status)) return Tf("停在「%s」阶段", T(RunStages()[static_cast<size_t>(PhaseIndex(run))].label));
  if (run.Phase == "fetch") return T("正在读取 Zotero 条目与集合");
  if (run.Phase == "folders") return T("正在核对云端目录");
  if (run.Phase == "precheck") return T("正在检查配额");
  if (run.Phase == "upload") return T("正在上传附件并提交条目");
  return T("准备中");
}

std::string ResultTitle(std::string_view status) {
  if (status == rs::kPaused) return T("已暂停");
  if (status == rs::kCancelled) return T("已取消");
  if (status == rs::kCompleted) return T("同步完成");
  if (status == "interrupted") return T("已中断");
  if (status == rs::kLoginExpired) return T("登录已过期");
  if (status == rs::kPartialFailed) return T("部分条目失败");
  // The title for the failed status and also for any status not listed above.
  return T("同步失败");
}

Tone ResultTone(std::string_view status) {
  if (status == rs::kFailed || status == rs::kLoginExpired || status == rs::kPartialFailed) return Tone::kDanger;
  if (status == rs::kCompleted) return Tone::kSuccess;
  return Tone::kMuted;
}

Heading ResultHeading(const appsvc::RunState& run) {
  if (IsEmptyRun(run)) return {T("无需同步"), Tone::kMuted};
  // Comes before the status, so a cancelled run that only skipped items gets this heading as well.
  if (NoNewItems(run)) return {T("未新增条目"), Tone::kMuted};
  return {ResultTitle(run.Status), ResultTone(run.Status)};
}

std::string EmptyRunSummary(const appsvc::RunState& run) {
  if (run.SelectedCount <= 0) return T("本次没有需要同步的条目（增量无变化）");
  return i18n::ForCount(run.SelectedCount, Tf("one.emptyRunSelected", run.SelectedCount),
                        Tf("本次没有需要同步的条目（所选 %d 篇均无变化）", run.SelectedCount));
}

std::string EmptyRunHint(const appsvc::RunState& run) {
  const int64_t selected = run.SelectedCount, outside = run.PreSkipped;
  // With 3 selected and 5 outside, one sentence carries both numbers; the single-number cases
  // below go through ForCount for their singular form.
  if (selected > 0 && outside > 0) {
    return Tf("本次没有需要同步的条目：所选 %d 篇均无变化，另有 %d 篇不在所选范围或类型不同步。", selected, outside);
  }
  if (selected > 0) {
    return i18n::ForCount(selected, Tf("one.emptyRunSelectedHint", selected), Tf("本次没有需要同步的条目：所选 %d 篇均无变化。", selected));
  }
  if (outside > 0) {
    return i18n::ForCount(outside, Tf("one.emptyRunOutside", outside), Tf("本次没有需要同步的条目：另有 %d 篇不在所选范围或类型不同步。", outside));
  }
  return T("本次没有需要同步的条目（增量无变化）");
}

Tone LogTone(std::string_view level, std::string_view text) {
  namespace ll = appsvc::log_level;
  if (level == ll::kInfo) return Tone::kMuted;
  if (level == ll::kSkip) return Tone::kWarn;
  if (level == ll::kError) return Tone::kDanger;
  if (level == ll::kSuccess) return Tone::kSuccess;
  // The prefixes exist in two languages because the log text is already translated. A warning that
  // starts with one of them turns danger, since `kWarn` is tested only afterwards.
  for (std::string_view prefix : {"失败：", "同步失败：", "Failed: ", "Sync failed: "}) {
    if (text.starts_with(prefix)) return Tone::kDanger;
  }
  if (text.starts_with("跳过：") || text.starts_with("Skipped: ") || level == ll::kWarn) return Tone::kWarn;
  return Tone::kMuted;
}

bool PauseEnabled(const appsvc::RunState& run) {
  return kit::IsActiveRunStatus(run.Status) && run.Status != rs::kPausing && run.Mode != "retry";
}

RunActions RunActionsFor(const appsvc::State& st) {
  const std::string& status = st.Run.Status;
  if (kit::IsActiveRunStatus(status)) return RunActions::kPauseCancel;
  if (status == rs::kPaused || status == rs::kCancelled || status == rs::kFailed) {
    // Of the stopped statuses, these three may resume; a retry or a run that is not resumable can
    // only choose its scope again.
    return st.Resumable && st.Run.Mode != "retry" ? RunActions::kResume : RunActions::kRescope;
  }
  return RunActions::kBack;
}

// Needs `row < count`. The arithmetic is unsigned, so an empty list would wrap; with 3 entries,
// row 0 gives 2.
size_t NewestFirst(size_t count, size_t row) { return count - 1 - row; }

float ListHeight(size_t rows, float row_height, float min, float max) {
  // Needs `min <= max`, as std::clamp does.
  return std::clamp(static_cast<float>(rows) * row_height, min, max);
}

}  // namespace qb::workbench::pages
