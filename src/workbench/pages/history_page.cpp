// The history page: the tasks of the current workspace with their filters, and one task's
// detail with its run log, its synced items and its failed and skipped items, from which failed
// items are retried.
#include "workbench/pages/history_page.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "appsvc/friendly_error.h"
#include "base/timefmt.h"
#include "i18n/i18n.h"
#include "workbench/frame/model.h"
#include "workbench/kit/buttons.h"
#include "workbench/kit/containers.h"
#include "workbench/kit/controls.h"
#include "workbench/kit/display_texts.h"
#include "workbench/kit/text_rows.h"
#include "workbench/pages/run_view.h"
#include "workbench/pages/tone_color.h"

namespace qb::workbench {

using i18n::T;
using i18n::Tf;
using namespace kit;

namespace {

constexpr float kTaskRowHeight = 44;
constexpr float kHeadHeight = 38;
constexpr float kHeadGap = 4;
constexpr float kSyncedRowHeight = 28;
constexpr float kDetailRowHeight = 34;
constexpr float kLogLineHeight = 26;
constexpr float kTitleWidth = 200;
// Used twice, for the box of a row and for the least row width in MeasureColumns; both must agree,
// or the cells no longer fit the width reserved for them.
constexpr float kRowPadding = 12, kCellGap = 10;
constexpr float kCellText = 12;

// In the order of CountTexts and of the `count` columns, which are matched by index.
constexpr const char* kCountHeads[] = {"总数", "成功", "跳过", "失败"};

// The four count cells of a task row; "—" each when its counts are not known.
std::array<std::string, 4> CountTexts(const pages::TaskCounts& c) {
  if (!c.known) return {EmptyDash(""), EmptyDash(""), EmptyDash(""), EmptyDash("")};
  return {pages::HistNumber(c.total), pages::HistNumber(c.uploaded), pages::HistNumber(c.skipped), pages::HistNumber(c.failed)};
}

// Works out the column widths from the headings and from the tasks that pass the filter, including
// those scrolled out of view, so that scrolling does not shift the columns. Widths start at the
// defaults of TaskTableColumns and can only grow from there.
TaskTableColumns MeasureColumns(Ui& ui, const std::vector<const appsvc::TaskView*>& tasks, const appsvc::RunState& run) {
  TaskTableColumns c;
  // Rounded up, so that a fraction of a pixel does not cut a text to an ellipsis.
  auto text = [&](const std::string& s) { return std::ceil(ui.MeasureText(s, kCellText)); };
  // A column that shrinks keeps its content; one that does not widens to it.
  auto least = [](TaskTableColumn& col, float w) {
    col.min_width = std::max(col.min_width, w);
    col.width = std::max(col.width, w);
  };
  least(c.start, text(T("开始时间")));
  least(c.mode, std::max({text(T("类型")), text(ModeText("full")), text(ModeText("incremental"))}));
  // Measured on the labels of the filter's statuses and of "running", not on the tasks at hand, so
  // the column keeps its width whatever statuses the rows have. The label is measured at size 11,
  // with 18 added for the rest of the chip.
  float chip = text(T("状态"));
  for (const std::string& status : pages::HistoryStatusValues()) chip = std::max(chip, std::ceil(ui.MeasureText(HistoryStatusLabel(status), 11)) + 18);
  chip = std::max(chip, std::ceil(ui.MeasureText(TaskStatusText("running"), 11)) + 18);
  least(c.status, chip);
  for (size_t i = 0; i < std::size(kCountHeads); ++i) least(c.count[i], text(T(kCountHeads[i])));
  least(c.duration, text(T("耗时")));
  least(c.action, std::max(text(T("操作")), std::ceil(ui.MeasureText(T("查看详情"), 13))));
  for (const appsvc::TaskView* task : tasks) {
    least(c.start, text(FormatTS(task->StartedAt, ui.Now())));
    const std::array<std::string, 4> counts = CountTexts(pages::ShownCounts(*task, run));
    for (size_t i = 0; i < counts.size(); ++i) least(c.count[i], text(counts[i]));
    least(c.duration, text(DurationText(task->StartedAt, task->EndedAt)));
  }
  const TaskTableColumn* columns[] = {&c.start, &c.mode, &c.status, &c.count[0], &c.count[1], &c.count[2], &c.count[3], &c.duration, &c.action};
  // With nine columns the padding and gaps alone take 2 × 12 + 10 × 8 = 104. To that a column that
  // may shrink adds its least width, and a fixed one its full width.
  c.min_row_width = 2 * kRowPadding + kCellGap * (std::size(columns) - 1);
  for (const TaskTableColumn* col : columns) c.min_row_width += col->shrink > 0 ? col->min_width : col->width;
  return c;
}

// Headings and rows both build their cells here from the same column, which keeps them lined up. A
// growing column takes its measured width as the basis and shares the space left over; the others
// are fixed at that width.
void Cell(Ui& ui, const TaskTableColumn& c, const std::function<void()>& content) {
  ui.Row({.width = c.grow > 0 ? Natural() : Fixed(c.width), .grow = c.grow, .shrink = c.shrink, .basis = c.grow > 0 ? c.width : -1,
          .min_width = c.min_width, .align = Align::kCenter, .justify = c.align},
         content);
}

void TextCell(Ui& ui, const TaskTableColumn& c, const std::string& text, Color color) {
  Cell(ui, c, [&] { ui.Text(text, {.size = kCellText, .color = color, .mode = TextMode::kEllipsis, .align = c.align, .width = Fill()}); });
}

// The rows of the table and of its header share this box.
BoxStyle TableRow(const Palette& p) {
  return {.width = Fill(), .height = Fill(), .padding = {0, kRowPadding, 0, kRowPadding}, .gap = kCellGap, .align = Align::kCenter,
          .hover_background = p.SurfaceAlt, .radius = 8};
}

void TableHead(Ui& ui, const TaskTableColumns& c) {
  const Palette& p = ui.palette();
  BoxStyle head = TableRow(p);
  head.height = Fixed(kHeadHeight);
  head.hover_background = {};
  head.background = p.SurfaceAlt;
  ui.Row(head, [&] {
    TextCell(ui, c.start, T("开始时间"), p.Text);
    TextCell(ui, c.mode, T("类型"), p.Text);
    TextCell(ui, c.status, T("状态"), p.Text);
    for (size_t i = 0; i < std::size(kCountHeads); ++i) TextCell(ui, c.count[i], T(kCountHeads[i]), p.Text);
    TextCell(ui, c.duration, T("耗时"), p.Text);
    TextCell(ui, c.action, T("操作"), p.Text);
  });
}

void TaskRow(Model& m, Ui& ui, const TaskTableColumns& c, const appsvc::TaskView& task, const appsvc::RunState& run) {
  const Palette& p = ui.palette();
  // Copied for the click handlers: `task` lies in the loaded list, which a later load replaces.
  const int64_t id = task.ID;
  const std::string started = FormatTS(task.StartedAt, ui.Now());
  ui.Row(TableRow(p), [&] {
      TextCell(ui, c.start, started, p.Text);
      TextCell(ui, c.mode, ModeText(task.Mode), p.Text);
      Cell(ui, c.status, [&] { TaskStatusChip(ui, task.Status); });
      const std::array<std::string, 4> counts = CountTexts(pages::ShownCounts(task, run));
      for (size_t i = 0; i < counts.size(); ++i) TextCell(ui, c.count[i], counts[i], p.Text);
      TextCell(ui, c.duration, DurationText(task.StartedAt, task.EndedAt), p.TextMuted);
      Cell(ui, c.action, [&] { LinkButton(ui, T("查看详情"), [&m, id] { m.LoadDetail(id); }); });
    }).OnClick(T("查看任务 ") + started, [&m, id] { m.LoadDetail(id); });
}

// Draws the three filters. Each select stores an index into the matching values function, and
// HistoryPageState::Filter() turns it back into a value, so the labels must be built in the order
// of the values.
void FilterBar(Model& m, Ui& ui) {
  HistoryPageState& h = m.history;
  std::vector<std::string> status, mode, days;
  for (const auto& v : pages::HistoryStatusValues()) status.push_back(HistoryStatusLabel(v));
  for (const auto& v : pages::HistoryModeValues()) mode.push_back(pages::HistoryModeLabel(v));
  for (int v : pages::HistoryDaysValues()) days.push_back(pages::HistoryDaysLabel(v));
  // A change loads nothing: the next frame filters the tasks already held.
  auto changed = [&m] { m.Invalidate(); };
  const BoxStyle select{.width = Fixed(120), .height = Fixed(34), .shrink = 0};
  ui.Row({.width = Fill(), .gap = 8, .align = Align::kCenter}, [&] {
    ui.Select(T("按状态筛选"), &h.statusIdx, std::move(status), select, changed);
    ui.Select(T("按类型筛选"), &h.modeIdx, std::move(mode), select, changed);
    ui.Select(T("按时间范围筛选"), &h.daysIdx, std::move(days), select, changed);
    if (h.Filter().Active()) {
      LinkButton(ui, T("清除筛选"), [&m] {
        // Index 0 is also the entry that Filter() falls back to when an index is out of range.
        m.history.statusIdx = m.history.modeIdx = m.history.daysIdx = 0;
        m.Invalidate();
      });
    }
  });
}

void ErrorCard(Model& m, Ui& ui) {
  Card(ui, [&] {
    ui.Row({.width = Fill(), .gap = 12, .align = Align::kCenter}, [&] {
      ui.Text(m.taskErr, {.size = 12, .color = ui.palette().Danger, .mode = TextMode::kEllipsis, .grow = 1, .basis = 0});
      // LoadHistory clears the error before it fetches, so the card goes away at once and comes
      // back if the new load fails too.
      OutlineButtonSize(ui, T("重新加载"), 38, 0, [&m] { m.LoadHistory(); });
    });
  });
}

// Draws the list view. A failed load leaves the earlier tasks in place, so the error card can
// stand above a list that is still usable. The filters are left out when there are no tasks at
// all, but stay when none match, so that the user can change them.
void TaskList(Model& m, Ui& ui, const appsvc::State& st) {
  HistoryPageState& h = m.history;
  PageHeader(ui, T("同步历史"),
             Tf("工作空间：%s · 点击任意记录查看运行日志与失败原因；本地保留最近 200 条。", pages::HistorySpaceName(st.Cloud.Workspace)));
  if (!m.taskErr.empty()) ErrorCard(m, ui);
  if (h.tasks.empty()) {
    Card(ui, [&] {
      EmptyState(ui, T("当前工作空间还没有同步记录"), T("完成一次同步后，这里会保留每轮的结果与失败明细。"), T("去同步"), [&m] {
        m.route = "prepare";
        // A library that is already loaded is not scanned again.
        if (!m.lib) m.Scan();
      });
    });
    return;
  }
  FilterBar(m, ui);
  // `shown` holds pointers into `tasks`, which a load replaces, so it is filled afresh here before
  // each use and not kept from an earlier frame.
  const pages::HistoryFilter filter = h.Filter();
  if (filter.Active()) {
    h.shown = pages::FilteredTasks(h.tasks, filter, ui.Now());
  } else {
    h.shown.clear();
    for (const auto& task : h.tasks) h.shown.push_back(&task);
  }
  if (h.shown.empty()) {
    Card(ui, [&] { EmptyState(ui, T("没有符合条件的记录"), T("换个筛选条件试试。"), "", {}); });
    return;
  }
  // The headings sit above the rows in the list's box and move sideways with them. The columns
  // are measured again when the rows, the language or the day ("today" in the start times) change.
  // The live run's counts widen their cells only when they gain a digit.
  const appsvc::RunState& run = st.Run;
  // Holds the lengths of the counts, not their values: going from 98 to 99 leaves the key as it
  // is, while 99 to 100 turns a 2 into a 3 and has the columns measured again.
  const std::string live = Sprintf("%d %d %d %d %d", appsvc::IsActive(run.Status), pages::HistNumber(run.Total).size(),
                                   pages::HistNumber(run.Uploaded).size(), pages::HistNumber(run.Skipped).size(),
                                   pages::HistNumber(run.Failed).size());
  // The version goes up with each applied load and each reset, so a new list of the same length is
  // still noticed. The filter indices are part of the key because they decide which rows are
  // measured.
  const std::string measured_for = Sprintf("%d %d %d %d %s %s %s", h.tasksVersion, h.statusIdx, h.modeIdx, h.daysIdx, i18n::Current(),
                                           LocalDateTime(ui.Now()).substr(0, 10), live);
  if (h.columnsFor != measured_for) {
    h.columns = MeasureColumns(ui, h.shown, run);
    h.columnsFor = measured_for;
  }
  const TaskTableColumns columns = h.columns;
  const size_t rows = h.shown.size();
  ui.List(h.taskList, T("同步历史任务"), static_cast<int>(rows), kTaskRowHeight,
          {.width = Fill(), .height = Fixed(kHeadHeight + kHeadGap + pages::ListHeight(rows, kTaskRowHeight, 104, 520))},
          [&m, &ui, run = pages::RunCounts(run), columns](int r) { TaskRow(m, ui, columns, *m.history.shown[static_cast<size_t>(r)], run); },
          {.header = [&ui, columns] { TableHead(ui, columns); }, .header_height = kHeadHeight + kHeadGap,
           .min_row_width = columns.min_row_width});
}

std::string TitleOf(const appsvc::TaskItemView& item) { return item.Title.empty() ? item.SourceKey : item.Title; }

// Draws the top card: the way back, the status, the counts and the task's message.
void DetailSummary(Model& m, Ui& ui, const appsvc::TaskView& task, const appsvc::RunState& run) {
  const Theme& t = ui.theme();
  const pages::TaskCounts counts = pages::ShownCounts(task, run);
  Card(ui, [&] {
    ui.Row({.width = Fill(), .gap = 12, .align = Align::kCenter}, [&] {
      BackButton(ui, T("返回列表"), [&m] { m.ExitDetail(); });
      ui.Spacer();
      TaskStatusChip(ui, task.Status);
    });
    // A completed task with nothing in it gets a sentence instead of a row of zeros. When the
    // counts are not known and this case does not apply, neither is drawn.
    if (task.Status == appsvc::run_status::kCompleted && task.Total == 0) {
      ui.Text(T("无变更：本轮所选条目均无变化，没有上传任何内容；云端已删除的文献会在下一轮自动重传。"),
              {.size = t.small_text, .color = t.muted_text, .mode = TextMode::kWrap, .width = Fill()});
    } else if (counts.known) {
      ui.Row({.width = Fill(), .gap = 16, .align = Align::kCenter}, [&] {
        ui.Text(Tf("成功 %d", counts.uploaded), {.size = t.small_text, .color = ui.palette().Text});
        ui.Text(Tf("跳过 %d", counts.skipped), {.size = t.small_text, .color = t.muted_text});
        ui.Text(Tf("失败 %d", counts.failed), {.size = t.small_text, .color = t.danger});
      });
    }
    if (!task.Message.empty()) {
      // The message is wrapped as an Error so that it gets the same friendly wording as a live
      // failure.
      ui.Text(appsvc::FriendlyError(Error(task.Message)), {.size = t.small_text, .color = t.danger, .mode = TextMode::kWrap, .width = Fill()});
    }
  });
}

void DetailLog(Model& m, Ui& ui, const appsvc::TaskDetail& detail) {
  const Theme& t = ui.theme();
  const std::vector<appsvc::LogLine>& logs = detail.Logs;
  Section(ui, Tf("运行日志（%d）", logs.size()), T("按时间顺序记录本轮任务的真实过程与错误。"), [&] {
    if (logs.empty()) {
      ui.Text(pages::NoRunLogText(detail.Task), {.size = t.small_text, .color = t.muted_text, .mode = TextMode::kWrap, .width = Fill()});
      return;
    }
    const float height = pages::ListHeight(logs.size(), kLogLineHeight, 120, 320);
    // The log opens at its newest line and follows the end as lines arrive. Its scroll state lives
    // in the model, apart from the detail, which is replaced whenever a live task is read again.
    ui.Scroll(m.history.detailLog, {.width = Fill(), .height = Fixed(height)}, {.follow_end = true, .start_at_end = true}, [&] {
      for (const auto& line : logs) {
        ui.Row({.width = Fill(), .gap = 10}, [&] {
          ui.Text(ClockText(line.At), {.size = t.small_text, .mono = true, .color = t.muted_text, .width = Fixed(64), .shrink = 0});
          ui.Text(line.Text, {.size = t.small_text, .mono = true, .color = pages::ToneColor(ui, pages::LogTone(line.Level, line.Text)),
                              .mode = TextMode::kWrap, .grow = 1, .basis = 0});
        });
      }
    });
  });
}

void CappedNote(Ui& ui, size_t count) {
  // Takes the full count, not the number of rows drawn, since it has to tell whether the list was
  // cut.
  if (count > pages::kDetailListRows) {
    ui.Text(Tf("仅显示前 %d 条。", pages::kDetailListRows), {.size = ui.theme().small_text, .color = ui.theme().muted_text});
  }
}

void SyncedSection(Model& m, Ui& ui) {
  const auto& synced = m.history.detailItems.synced;
  // The list is capped but the heading gives the full count.
  const size_t rows = std::min(synced.size(), pages::kDetailListRows);
  Section(ui, Tf("已同步（%d）", synced.size()), "", [&] {
    ui.List(m.history.syncedList, T("已同步条目"), static_cast<int>(rows), kSyncedRowHeight,
            {.width = Fill(), .height = Fixed(pages::ListHeight(rows, kSyncedRowHeight, 64, 320))},
            [&m, &ui](int r) {
              // The split items point into the Items of `history.detail`. FetchDetail replaces
              // both in one step, so the two must not be changed separately.
              const appsvc::TaskItemView& item = *m.history.detailItems.synced[static_cast<size_t>(r)];
              const Theme& t = ui.theme();
              ui.Row({.width = Fill(), .height = Fill(), .gap = 10, .align = Align::kCenter}, [&] {
                StatusDot(ui, item.Status);
                ui.Text(TitleOf(item), {.size = t.small_text, .color = ui.palette().Text, .mode = TextMode::kEllipsis, .grow = 1, .basis = 0});
                // An ID below 1 means that there is none to show.
                if (item.LiteratureID >= 1) {
                  ui.Text(Tf("ID %d", item.LiteratureID), {.size = t.small_text, .mono = true, .color = t.muted_text, .shrink = 0});
                }
              });
            });
    CappedNote(ui, synced.size());
  });
}

// Draws a failed or skipped item. On a failed one the whole row is the click target that ticks it
// for a retry; the others show a dot and react to pointing alone.
void DetailItemRow(Model& m, Ui& ui, const appsvc::TaskItemView& item) {
  const Theme& t = ui.theme();
  const bool failed = item.Status == "failed";
  const TextStyle title{.size = t.small_text, .color = ui.palette().Text, .mode = TextMode::kEllipsis, .width = Fixed(kTitleWidth), .shrink = 0};
  const TextStyle reason{.size = t.small_text, .color = failed ? t.danger : t.muted_text, .mode = TextMode::kWrap, .grow = 1, .basis = 0};
  Node row = ui.Row({.width = Fill(), .height = Fill(), .padding = {2, 0, 2, 0}, .gap = 10, .align = Align::kCenter, .clip = true}, [&] {
    if (failed) {
      // Looked up with find, since operator[] would add an entry for each row that is merely
      // drawn.
      auto ticked = m.history.retrySelected.find(item.SourceKey);
      CheckMarkState(ui, ticked != m.history.retrySelected.end() && ticked->second, false);
    } else {
      // In the check box's place, so that every title starts at the same x.
      ui.Row({.width = Fixed(22), .shrink = 0, .justify = Align::kCenter}, [&] { StatusDot(ui, item.Status); });
    }
    ui.Text(TitleOf(item), title);
    ui.Text(item.Reason, reason);
  });
  if (failed) {
    row.OnClick(T("选择重试 ") + item.SourceKey, [&m, key = item.SourceKey] {
      // The first click creates the entry as false and turns it to true; later clicks flip it.
      // Unticked keys stay in the map as false, which is why the drawing code tests the value as
      // well as the presence.
      bool& on = m.history.retrySelected[key];
      on = !on;
      m.Invalidate();
    });
  }
  // A reason longer than its row shows itself whole while pointed at.
  if (!item.Reason.empty()) {
    // A failed row already has its area from OnClick; the others need one for the tooltip.
    if (!failed) row.Area(TitleOf(item), ClickKind::kHoverOnly);
    row.Tooltip(item.Reason);
  }
}

// Offers a retry of the ticked items, when there are some, and of the task's failed ones. Ticks
// are kept by source key and survive a second reading of the same task; LoadDetail clears them
// when a task is opened.
void RetryBar(Model& m, Ui& ui, const appsvc::TaskDetail& detail) {
  const Theme& t = ui.theme();
  const std::vector<std::string> ticked = pages::TickedKeys(m.history.retrySelected);
  ui.Row({.width = Fill(), .gap = 8, .align = Align::kCenter}, [&] {
    const int64_t failed = static_cast<int64_t>(m.history.detailItems.failed);
    ui.Text(i18n::ForCount(failed, Tf("one.failedTick", failed), Tf("失败 %d 条，勾选后重试。", failed)),
            {.size = t.small_text, .color = t.muted_text});
    ui.Spacer();
    if (!ticked.empty()) {
      ui.Text(Tf("已选 %d 项", ticked.size()), {.size = t.small_text, .color = t.muted_text});
      Button(ui, T("重试选中"), ButtonLook::kOutline, ButtonSize::kSmall, [&m, ticked] { m.StartRetry(ticked, false); });
    }
    // The keys come from the task's full items, not from the capped list, so failed items beyond
    // the last row drawn are retried as well.
    Button(ui, T("重试本任务失败项"), ButtonLook::kPrimary, ButtonSize::kSmall,
           [&m, keys = pages::FailedKeys(detail.Items)] { m.StartRetry(keys, false); });
  });
  // Set when StartRetry fails, and cleared when one succeeds or the detail is left.
  if (!m.history.retryErr.empty()) {
    ui.Text(m.history.retryErr, {.size = t.small_text, .color = t.danger, .mode = TextMode::kWrap, .width = Fill()});
  }
}

void OthersSection(Model& m, Ui& ui, const appsvc::TaskDetail& detail) {
  const auto& others = m.history.detailItems.others;
  const size_t rows = std::min(others.size(), pages::kDetailListRows);
  Section(ui, Tf("失败与跳过（%d）", others.size()), T("勾选失败项后可在本任务内重试；已入库条目只补标签与元数据，不会重复上传文献。"), [&] {
    // Skipped items cannot be retried, so a task with nothing but those gets no bar.
    if (m.history.detailItems.failed > 0) RetryBar(m, ui, detail);
    ui.List(m.history.detailList, T("任务明细"), static_cast<int>(rows), kDetailRowHeight,
            {.width = Fill(), .height = Fixed(pages::ListHeight(rows, kDetailRowHeight, 64, 340))},
            [&m, &ui](int r) { DetailItemRow(m, ui, *m.history.detailItems.others[static_cast<size_t>(r)]); });
    CappedNote(ui, others.size());
  });
}

// Draws one task from top to bottom. The item sections are left out when empty, while the log
// section stays and explains why it has no lines.
void TaskDetailView(Model& m, Ui& ui, const appsvc::TaskDetail& detail, const appsvc::State& st) {
  const appsvc::TaskView& task = detail.Task;
  PageHeader(ui, Tf("任务 #%d 运行日志", task.ID),
             Tf("%s · 开始于 %s · 耗时 %s", pages::TaskScopeText(task), FormatTSPhrase(task.StartedAt, ui.Now()),
                DurationText(task.StartedAt, task.EndedAt)));
  DetailSummary(m, ui, task, st.Run);
  DetailLog(m, ui, detail);
  if (!m.history.detailItems.synced.empty()) SyncedSection(m, ui);
  if (!m.history.detailItems.others.empty()) OthersSection(m, ui, detail);
}

}  // namespace

void Model::HistoryPage(Ui& ui, const appsvc::State& st) {
  // Both checks run on each frame, before drawing. The first reads again what was loaded during a
  // run that has since ended; the second refreshes the open detail of a live task, at most once
  // per interval. They just start background loads, so this frame still draws the data held now.
  FollowRunEnd(st);
  FollowLiveDetail(st);
  // LoadDetail empties `detail` and the result fills it later, so the list stays on screen until
  // the task has arrived. If that load fails, its error appears above the list.
  if (history.detail) {
    TaskDetailView(*this, ui, *history.detail, st);
  } else {
    TaskList(*this, ui, st);
  }
}

}  // namespace qb::workbench
