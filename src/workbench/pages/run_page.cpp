// The run page: the live run's progress and stages, its outcome once it has ended, the failed
// and skipped items and the run log. Everything comes from the frame's copy of the state.
#include "workbench/pages/run_page.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "i18n/i18n.h"
#include "workbench/frame/model.h"
#include "workbench/kit/buttons.h"
#include "workbench/kit/containers.h"
#include "workbench/kit/display_texts.h"
#include "workbench/kit/text_rows.h"
#include "workbench/pages/run_view.h"
#include "workbench/pages/tone_color.h"

namespace qb::workbench {

using i18n::T;
using i18n::Tf;
using namespace kit;

namespace {

// Used both as the height of a list row and in the height of the whole list, so the two must stay
// the same value.
constexpr float kItemRowHeight = 40;

void StageChip(Ui& ui, const std::string& label, pages::StageState state) {
  const Theme& t = ui.theme();
  // A zero basis with equal growth gives the stages equal shares of the row, however long their
  // labels are.
  ui.Row({.grow = 1, .basis = 0, .gap = 6, .align = Align::kCenter, .justify = Align::kCenter}, [&] {
    switch (state) {
      case pages::StageState::kCurrent: Chip(ui, label, t.on_primary, t.primary); break;
      case pages::StageState::kDone: Chip(ui, label, t.success, WithAlpha(t.success, 0.12f)); break;
      case pages::StageState::kPending: Chip(ui, label, t.muted_text, t.muted); break;
    }
  });
}

void StageCard(Ui& ui, const appsvc::RunState& run) {
  Card(ui, [&] {
    ui.Text(T("处理阶段"), {.size = ui.theme().small_text, .color = ui.theme().muted_text});
    ui.Row({.width = Fill(), .gap = 6, .align = Align::kCenter}, [&] {
      const auto& stages = pages::RunStages();
      // The label is translated at each draw, because the table holds translation keys rather than
      // finished text.
      for (size_t i = 0; i < stages.size(); ++i) StageChip(ui, T(stages[i].label), pages::StageAt(run, static_cast<int>(i)));
    });
  });
}

// One failed or skipped entry: its dot, title over reason, and the time it ended.
void ItemRow(Ui& ui, const appsvc::ItemView& item) {
  const Theme& t = ui.theme();
  ui.Row({.width = Fill(), .height = Fill(), .gap = 10, .align = Align::kCenter}, [&] {
    StatusDot(ui, item.Status);
    ui.Column({.grow = 1, .basis = 0}, [&] {
      ui.Text(EmptyDash(item.Title), {.size = t.medium_text, .color = ui.palette().Text, .mode = TextMode::kEllipsis, .width = Fill()});
      ui.Text(item.Reason, {.size = t.small_text, .color = t.muted_text, .mode = TextMode::kEllipsis, .width = Fill()});
    });
    // The time does not shrink; the column before it takes the remaining width and cuts long
    // titles and reasons with an ellipsis.
    ui.Text(ClockText(item.At), {.size = t.small_text, .color = t.muted_text, .shrink = 0});
  });
}

// Draws the buttons for the case that RunActionsFor picks from the state. The callbacks capture
// the model by reference and not `st`, so they act on the model as it is when clicked.
void ActionButtons(Model& m, Ui& ui, const appsvc::State& st) {
  using pages::RunActions;
  switch (pages::RunActionsFor(st)) {
    case RunActions::kPauseCancel: {
      // The pause button keeps its place when pausing is not possible; PauseEnabled is passed as
      // its enabled flag, so the row does not jump.
      Button(ui, T("暂停"), ButtonLook::kOutline, ButtonSize::kDefault, [&m] { m.svc.Pause(); }, pages::PauseEnabled(st.Run));
      Button(ui, T("取消"), ButtonLook::kOutline, ButtonSize::kDefault, [&m] {
        // Only raises the confirmation flag and asks for a redraw. The run is not cancelled by
        // this click.
        m.confirmCancel = true;
        m.Invalidate();
      });
      break;
    }
    case RunActions::kResume:
      Button(ui, T("继续未完成清单"), ButtonLook::kPrimary, ButtonSize::kDefault, [&m] { m.StartResume(); });
      // Deliberate: a resumable run offers both buttons, so resuming continues into the case that
      // adds the choice of a new scope.
      [[fallthrough]];
    case RunActions::kRescope:
      Button(ui, T("重新选择范围"), ButtonLook::kOutline, ButtonSize::kDefault, [&m] { m.route = "prepare"; });
      break;
    case RunActions::kBack:
      Button(ui, T("返回"), ButtonLook::kOutline, ButtonSize::kDefault, [&m] { m.route = "prepare"; });
      break;
  }
}

// Draws the card for active and ended runs alike. `active` gates the current title and the
// attachment bar, while `finished` serves only to drop a progress bar that would have nothing to
// measure.
void RunProgressCard(Model& m, Ui& ui, const appsvc::State& st) {
  const appsvc::RunState& run = st.Run;
  const Theme& t = ui.theme();
  const bool active = IsActiveRunStatus(run.Status);
  const bool finished = pages::IsFinished(run.Status);
  const TextStyle small{.size = t.small_text, .color = t.muted_text};
  Card(ui, [&] {
    ui.Row({.width = Fill(), .gap = 10, .align = Align::kCenter}, [&] {
      StatusChip(ui, run.Status);
      ui.Text(pages::StageLine(run), {.size = t.small_text, .color = t.muted_text, .mode = TextMode::kEllipsis, .shrink = 1});
      ui.Spacer();
      ActionButtons(m, ui, st);
    });
    // A finished run with a total of 0 has no bar. An active run with a total of 0 still gets its
    // row, with `active` passed on to it.
    if (!(finished && run.Total <= 0)) ProgressRow(ui, run.Done, run.Total, active);
    ui.Row({.width = Fill(), .gap = 16, .align = Align::kCenter}, [&] {
      if (pages::IsEmptyRun(run)) {
        ui.Text(pages::EmptyRunSummary(run), small);
        // Leaves this row's lambda only; the rest of the card, including an error text, is still
        // drawn.
        return;
      }
      ui.Text(Tf("已完成 %d / %d", run.Done, run.Total), small);
      ui.Text(Tf("成功 %d", run.Uploaded), {.size = t.small_text, .color = ui.palette().Text});
      ui.Text(Tf("跳过 %d", run.Skipped), small);
      ui.Text(Tf("失败 %d", run.Failed), {.size = t.small_text, .color = t.danger});
    });
    // Tied to `active` so that the last title does not linger once the run has stopped.
    if (active && !run.CurrentTitle.empty()) {
      ui.Text(T("当前：") + run.CurrentTitle, {.size = t.small_text, .color = t.muted_text, .mode = TextMode::kEllipsis, .width = Fill()});
    }
    // The byte row belongs to the upload phase, and a total above 0 means that the fraction and
    // the percentage have a real divisor.
    if (active && run.Phase == "upload" && run.UploadTotal > 0) {
      ui.Row({.width = Fill(), .gap = 10, .align = Align::kCenter}, [&] {
        ui.Text(Tf("附件 %s / %s", BytesText(run.UploadBytes), BytesText(run.UploadTotal)), {.size = t.small_text, .color = t.muted_text, .shrink = 0});
        ui.ProgressBar(Fraction(run.UploadBytes, run.UploadTotal), false, {.height = Fixed(6), .grow = 1, .basis = 0});
        // A fixed width, aligned to the end, keeps the bar from changing length when the
        // percentage goes from one digit to two or three.
        ui.Text(Percent64(run.UploadBytes, run.UploadTotal),
                {.size = t.small_text, .color = t.muted_text, .align = Align::kEnd, .width = Fixed(44), .shrink = 0});
      });
    }
    // Depends on the text alone, so an error is shown whatever the status or phase.
    if (!run.Error.empty()) ui.Text(run.Error, {.size = t.small_text, .color = t.danger, .mode = TextMode::kWrap, .width = Fill()});
  });
}

// RunPage calls this only for a finished status, since the elapsed time is taken from the start to
// `EndedAt`.
void RunResultCard(Model& m, Ui& ui, const appsvc::RunState& run) {
  const Theme& t = ui.theme();
  const pages::Heading heading = pages::ResultHeading(run);
  Card(ui, [&] {
    ui.Row({.width = Fill(), .gap = 12, .align = Align::kCenter}, [&] {
      ui.Text(heading.text, {.size = 15, .bold = true, .color = pages::ToneColor(ui, heading.tone), .mode = TextMode::kEllipsis, .shrink = 1});
      ui.Spacer();
      ui.Text(Tf("耗时 %s", ElapsedText(run.StartedAt, run.EndedAt)), {.size = t.small_text, .color = t.muted_text, .shrink = 0});
    });
    const TextStyle sentence{.size = t.medium_text, .color = ui.palette().Text, .mode = TextMode::kWrap, .width = Fill()};
    const TextStyle note{.size = t.small_text, .color = t.muted_text, .mode = TextMode::kWrap, .width = Fill()};
    if (pages::IsEmptyRun(run)) {
      ui.Text(pages::EmptyRunHint(run), sentence);
      ui.Text(T("增量同步只处理有变更的条目；云端已删除的文献会自动重新上传，如需整库重传可在同步准备页改用全量同步。"), note);
    } else {
      ui.Text(Tf("成功 %d 条，跳过 %d 条，失败 %d 条。", run.Uploaded, run.Skipped, run.Failed), sentence);
      // For example, 0 uploaded, 0 failed and 12 skipped: the counts alone could be read as
      // "already in this folder", so the note explains what skipping means.
      if (pages::NoNewItems(run)) {
        ui.Text(T("跳过不代表已同步到当前目录：所选文献可能已在目标目录下，或不在本次范围。如需分发到另一个目录，请切换「同步到」的目标目录后重新同步。"), note);
      }
    }
    ui.Row({.gap = 8, .align = Align::kCenter}, [&] {
      OutlineButton(ui, T("查看同步历史"), [&m] {
        // Both buttons switch the route and also start the load or refresh for the page they lead
        // to.
        m.route = "history";
        m.LoadHistory();
      });
      OutlineButton(ui, T("回概览"), [&m] {
        m.route = "overview";
        m.RunRefresh(false);
      });
    });
  });
}

// The heading counts all entries, while the list is capped at `kRunListRows`. RunPage calls this
// only with at least one entry.
void RunItemsSection(Model& m, Ui& ui, const appsvc::RunState& run) {
  const size_t count = run.Items.size();
  const size_t rows = std::min(count, pages::kRunListRows);
  // The rows are declared while the frame is drawn, after this copy of the state has gone:
  // they keep the newest entries, newest first, for themselves.
  auto shown = std::make_shared<std::vector<appsvc::ItemView>>();
  shown->reserve(rows);
  // With 700 entries and a cap of 500, row 0 copies entry 699 and row 499 copies entry 200; the
  // 200 oldest are left out.
  for (size_t r = 0; r < rows; ++r) shown->push_back(run.Items[pages::NewestFirst(count, r)]);
  Section(ui, Tf("失败与跳过（%d）", count), T("单条失败不会中断任务；可在下次同步中重试。"), [&] {
    // The height follows the rows within limits: 1 row asks for 40 and gets 60, 5 rows get 200,
    // and from 8 rows on it stays at 320 and the list scrolls. The row callback shares ownership
    // of `shown` but holds `ui` by reference, so `ui` must live until the rows are drawn.
    ui.List(m.runPage.itemList, T("失败与跳过条目"), static_cast<int>(rows), kItemRowHeight,
            {.width = Fill(), .height = Fixed(pages::ListHeight(rows, kItemRowHeight, 60, 320))},
            [shown, &ui](int r) { ItemRow(ui, (*shown)[static_cast<size_t>(r)]); });
    if (count > pages::kRunListRows) {
      ui.Text(Tf("仅显示最近 %d 条，完整明细见同步历史。", pages::kRunListRows),
              {.size = ui.theme().small_text, .color = ui.theme().muted_text});
    }
  });
}

// The header with its check box is always drawn; the box writes straight to `showLogs`, which
// decides whether the lines follow.
void RunLogCard(Model& m, Ui& ui, const appsvc::RunState& run) {
  const Theme& t = ui.theme();
  Card(ui, [&] {
    ui.Row({.width = Fill(), .gap = 12, .align = Align::kCenter}, [&] {
      ui.Text(T("运行日志"), {.size = t.medium_text, .bold = true, .color = ui.palette().Text});
      ui.Spacer();
      ui.CheckBox(T("显示日志"), &m.runPage.showLogs);
    });
    if (!m.runPage.showLogs) return;
    ui.Scroll(m.runPage.logScroll, {.width = Fill(), .height = Fixed(220), .gap = 2}, {.follow_end = true}, [&] {
      // The size is compared before subtracting because it is unsigned and would wrap for a short
      // log. 400 lines start at 250, 80 lines start at 0.
      const size_t first = run.Logs.size() > pages::kRunLogLines ? run.Logs.size() - pages::kRunLogLines : 0;
      for (size_t i = first; i < run.Logs.size(); ++i) {
        const appsvc::LogLine& line = run.Logs[i];
        ui.Text(ClockText(line.At) + "  " + line.Text, {.size = t.small_text, .mono = true,
                                                        .color = pages::ToneColor(ui, pages::LogTone(line.Level, line.Text)),
                                                        .mode = TextMode::kWrap, .width = Fill()});
      }
    });
  });
}

}  // namespace

// Puts the page together from one copy of the state. The cards take the same `run`, so the counts,
// stages and result in one frame agree with each other.
void Model::RunPage(Ui& ui, const appsvc::State& st) {
  const appsvc::RunState& run = st.Run;
  // Without a run there is no mode or start time to print, so the page ends with a pointer to the
  // preparation page.
  if (run.Status.empty() || run.Status == appsvc::run_status::kIdle) {
    PageHeader(ui, T("同步执行"), T("还没有运行中的任务。"));
    Card(ui, [&] {
      EmptyState(ui, T("尚未开始同步"), T("先选择同步范围，再开始。"), T("去同步准备"), [this] { route = "prepare"; });
    });
    return;
  }
  PageHeader(ui, T("同步执行"), Tf("%s · 开始于 %s", ModeText(run.Mode), ClockText(run.StartedAt)));
  RunProgressCard(*this, ui, st);
  StageCard(ui, run);
  // A paused run counts as finished and gets a result card too. The item list below does not wait
  // for the end: it appears with the first failed or skipped entry.
  if (pages::IsFinished(run.Status)) RunResultCard(*this, ui, run);
  if (!run.Items.empty()) RunItemsSection(*this, ui, run);
  RunLogCard(*this, ui, run);
}

}  // namespace qb::workbench
