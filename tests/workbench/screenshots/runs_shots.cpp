/*
 * Builds the scenes of the run, history and settings pages. A builder makes its own Window, puts
 * made-up data into the fake service or the model, sets the route, and returns a PageShot whose
 * page callback shares ownership of that Window and draws its model. The history builders also
 * start a load and settle it before returning, so the first frame has its data. Texts passed
 * through i18n are translated while a scene is built, so a change of language needs a new list.
 */
#include "runs_shots.h"

#include <ctime>
#include <memory>

#include "fake_service.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "manual_tasks.h"
#include "workbench/frame/model.h"
#include "workbench/kit/display_texts.h"
#include "workbench/pages/history_view.h"

namespace qb::workbench::screenshots {
namespace {

using namespace std::chrono_literals;

// A window over a fake service, kept alive by the scene's page.
struct Window {
  testing::FakeService svc;
  testing::ManualTasks tasks;
  std::shared_ptr<Dispatcher> disp = std::make_shared<Dispatcher>();
  // The model is given the addresses of svc and tasks, so it is declared last: it is built after
  // them and destroyed before them. A copied Window would still point into the first one, which is
  // why scenes share it by pointer.
  Model model{{.svc = &svc, .disp = disp, .tasks = &tasks}};

  Window() {
    // The common starting state; a builder then adds or overwrites what its scene needs, such as
    // the run or the history.
    svc.state.Phase = "ready";
    svc.state.Username = "researcher@example.org";
    svc.state.Cloud.Account = "researcher@example.org";
    svc.state.Cloud.Nickname = "林知远";
    svc.state.Cloud.Workspace = "课题组共享空间";
    svc.state.Env = {.Installed = true, .Running = true, .APIDetected = true, .Channel = "api", .Dir = "/home/researcher/Zotero"};
    model.Version = "0.1.0";
  }
  // Runs what the page started and applies what it posted.
  void Settle() {
    // The tasks go first because they post the results that Wake applies; the other way round,
    // those results would still be waiting when the page is drawn.
    tasks.RunAll();
    model.Wake();
  }
};

appsvc::RunState LiveRun() {
  // Read once, so that the start, item and log times keep fixed distances from each other.
  const auto now = std::chrono::system_clock::now();
  appsvc::RunState run;
  run.Status = "running";
  run.Mode = "incremental";
  run.Phase = "upload";
  run.Total = 240;
  // The counts have to agree: 129 uploaded, 6 skipped and 2 failed make the 137 done. FinishedShot
  // starts from these numbers too.
  run.Done = 137;
  run.Uploaded = 129;
  run.Skipped = 6;
  run.Failed = 2;
  run.SelectedCount = 240;
  run.CurrentTitle = "基于知识图谱的文献推荐方法研究";
  run.UploadBytes = 1'363'148;
  run.UploadTotal = 3'250'585;
  run.StartedAt = now - 95s;
  const struct {
    const char* title;
    const char* status;
    const char* reason;
  } items[] = {
      {"Deep learning for literature triage", "skipped", "目标目录下已存在该文献，按映射跳过"},
      {"面向开放科学的数据管理实践", "failed", "网络超时"},
      {"Reproducible pipelines", "skipped", "附件类型不在白名单"},
      {"A study of citation habits in the humanities, with a title long enough to be cut at the end of its row", "failed",
       "附件上传失败"},
  };
  // More entries than the list shows at once: it scrolls, its bar beside the times.
  for (int round = 0; round < 3; ++round) {
    for (const auto& it : items) {
      // The list size before the push sets the age, so entries run from newest to oldest: 20 s, 27
      // s, 34 s and so on to 97 s for the twelfth. Titles stay as they are, while reasons are
      // translated.
      run.Items.push_back({.SourceKey = "K", .Title = it.title, .Status = it.status, .Reason = i18n::T(it.reason),
                           .At = now - std::chrono::seconds(20 + 7 * run.Items.size())});
    }
  }
  using i18n::T;
  // T fills numbered places such as {0}, Tf fills printf-style ones such as %s. A reason placed
  // inside a message is translated on its own first, or it would stay in the source language.
  const std::pair<const char*, std::string> logs[] = {
      {"info", T("已连接 {0}：{1}", "Zotero", T("本地 API（实时、支持增量）"))},
      {"info", T("阶段：扫描条目与集合")},
      {"info", T("阶段：准备云端目录")},
      {"info", T("阶段：配额预检")},
      {"info", T("阶段：上传附件并提交条目")},
      {"skip", i18n::Tf("跳过：%s（%s）", "Deep learning for literature triage", T("目标目录下已存在该文献，按映射跳过"))},
      {"warn", T("第 {0}/{1} 次重试：{2}", 1, 3, T("网络超时"))},
      {"error", i18n::Tf("失败：%s（%s）", "面向开放科学的数据管理实践", T("网络超时"))},
      {"info", i18n::Tf("已同步 %d/%d 条", 125, 240)},
  };
  for (const auto& [level, text] : logs) run.Logs.push_back({.At = now - 30s, .Level = level, .Text = text});
  return run;
}

PageShot RunningShot(float wheel) {
  auto w = std::make_shared<Window>();
  w->svc.state.Run = LiveRun();
  w->model.route = "run";
  // Set for both scroll positions, so the two pictures show the same page state and differ only in
  // how far it is scrolled.
  w->model.runPage.showLogs = true;
  // An exact comparison is enough, since callers pass literal values. Zero checks the top of the
  // page, and any other value checks the log section further down.
  if (wheel == 0) {
    return {.name = "run-active", .page = [w](kit::Ui& ui) { w->model.Page(ui); },
            .shows = {"同步执行", "暂停", "取消", "附件", "处理阶段", "当前："}};
  }
  return {.name = "run-active-end", .page = [w](kit::Ui& ui) { w->model.Page(ui); }, .shows = {"运行日志", "显示日志"},
          .wheel = wheel};
}

PageShot FinishedShot() {
  auto w = std::make_shared<Window>();
  appsvc::RunState run = LiveRun();
  run.Status = "partial-failed";
  run.Phase = "upload";
  // Keeps the sum right for a finished run: 232 uploaded, with the 6 skipped and 2 failed kept
  // from LiveRun, make 240. The 2 in the error text below is that same failed count.
  run.Done = run.Total;
  run.Uploaded = 232;
  // Counted from the start and not from the clock, so the duration is 4 min 1 s in every picture.
  run.EndedAt = run.StartedAt + 241s;
  run.Error = i18n::Tf("%d 条失败，首条原因：%s", 2, i18n::T("网络超时"));
  w->svc.state.Run = run;
  w->svc.state.Resumable = false;
  w->model.route = "run";
  return {.name = "run-finished", .page = [w](kit::Ui& ui) { w->model.Page(ui); },
          .shows = {"部分条目失败", "查看同步历史", "回概览", "返回"}};
}

// A stored local time of today.
std::string Today(const char* clock) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 print as 2026-03. The clock text is
  // appended unchanged, even if that hour has not come yet today.
  return Sprintf("%04d-%02d-%02d %s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, clock);
}

// Rows for the fake history, newest first, with a mix of modes and outcomes. DetailShot takes the
// second row by index, so a row added at the top would change its task. The first two rows carry
// today's date; the others keep fixed dates.
std::vector<appsvc::TaskView> Tasks() {
  return {
      {.ID = 42, .Mode = "retry", .Status = "completed", .Total = 2, .Uploaded = 2, .StartedAt = Today("10:12:03"),
       .EndedAt = Today("10:12:09"), .TargetFolder = "课题组共享空间 / 2026 投稿"},
      {.ID = 41, .Mode = "incremental", .Status = "partial-failed", .Total = 1240, .Uploaded = 1232, .Skipped = 6, .Failed = 2,
       .StartedAt = Today("09:30:00"), .EndedAt = Today("09:34:01"), .TargetFolder = "课题组共享空间 / 2026 投稿"},
      {.ID = 40, .Mode = "full", .Status = "cancelled", .Total = 3100, .Uploaded = 880, .StartedAt = "2026-03-12 21:02:44",
       .EndedAt = "2026-03-12 21:10:02"},
      {.ID = 39, .Mode = "incremental", .Status = "completed", .StartedAt = "2026-03-10 08:00:10", .EndedAt = "2026-03-10 08:00:12"},
      {.ID = 38, .Mode = "full", .Status = "failed", .Message = "folioscribe: upload precheck refused", .StartedAt = "2026-02-27 16:45:00",
       .EndedAt = "2026-02-27 16:45:03"},
  };
}

PageShot HistoryShot() {
  auto w = std::make_shared<Window>();
  w->svc.history = Tasks();
  w->model.route = "history";
  // The service's history must be filled before this load is settled, and Settle must run before
  // the scene is handed over, because the page callback only draws.
  w->model.LoadHistory();
  w->Settle();
  return {.name = "history", .page = [w](kit::Ui& ui) { w->model.Page(ui); },
          .shows = {"同步历史", "开始时间", "操作", "查看详情", "按状态筛选"},
          .whole = {"开始时间", "类型", "状态", "总数", "成功", "跳过", "失败", "耗时", "操作"}};
}

// The options of a filter as shown, in the current language.
template <class Values, class Label>
std::vector<std::string> Labels(const Values& values, Label label) {
  // Keeps the order of the values; any range works whose elements the label function accepts.
  std::vector<std::string> out;
  for (const auto& v : values) out.push_back(label(v));
  return out;
}

// The history with one of its filters' drop-downs open (`filter` names it): every option shows
// whole.
PageShot HistoryFilterShot(const char* name, const char* filter, std::vector<std::string> options) {
  auto w = std::make_shared<Window>();
  w->svc.history = Tasks();
  w->model.route = "history";
  w->model.LoadHistory();
  w->Settle();
  // The drop-down is still closed here; the click named in the scene opens it before the picture
  // is taken.
  return {.name = name, .page = [w](kit::Ui& ui) { w->model.Page(ui); }, .whole = std::move(options), .click = filter};
}

PageShot DetailShot(float wheel) {
  auto w = std::make_shared<Window>();
  appsvc::TaskDetail detail;
  // Task 41, the partly failed one, which suits the failed items and the error logs below.
  detail.Task = Tasks()[1];
  const auto at = std::chrono::system_clock::now() - 3h;
  using i18n::T;
  // The last entry has a default time point, so the list also holds a log line without a real
  // time.
  detail.Logs = {{at, "info", T("已连接 {0}：{1}", "Zotero", T("本地 API（实时、支持增量）"))},
                 {at, "info", T("阶段：上传附件并提交条目")},
                 {at, "error", i18n::Tf("失败：%s（%s）", "面向开放科学的数据管理实践", T("网络超时"))},
                 {{}, "error", i18n::Tf("%d 条失败，首条原因：%s", 2, T("网络超时"))}};
  // Covers the different rows: failed, failed with an empty title, skipped, and uploaded. Only
  // uploaded items carry a LiteratureID.
  detail.Items = {
      {.SourceKey = "3QK8XNVA", .Title = "面向开放科学的数据管理实践", .Status = "failed", .Reason = T("网络超时")},
      {.SourceKey = "7HD2MPQR", .Title = "", .Status = "failed", .Reason = T("附件上传失败")},
      {.SourceKey = "9AB3CDEF", .Title = "Reproducible pipelines", .Status = "skipped", .Reason = T("附件类型不在白名单")},
      {.SourceKey = "2XY4ZW56", .Title = "Deep learning for literature triage", .Status = "uploaded", .LiteratureID = 88231},
      {.SourceKey = "5MN6PQ78", .Title = "基于知识图谱的文献推荐方法研究", .Status = "uploaded", .LiteratureID = 88232},
  };
  // More synced items than the list shows at once: it scrolls, its bar beside the ids.
  for (int i = 0; i < 14; ++i) {
    // Each key is distinct: i = 3 gives S0000003, "Imported paper 4" and id 1033.
    detail.Items.push_back({.SourceKey = Sprintf("S%07d", i), .Title = Sprintf("Imported paper %d", i + 1), .Status = "uploaded",
                            .LiteratureID = 1030 + i});
  }
  // Stored under the same id that LoadDetail asks for, and before Settle runs the load.
  w->svc.details[detail.Task.ID] = detail;
  w->model.route = "history";
  w->model.LoadDetail(detail.Task.ID);
  w->Settle();
  // Selects the first failed item by its source key, so the key must match the one above. It comes
  // after Settle so that the load cannot undo it.
  w->model.history.retrySelected["3QK8XNVA"] = true;
  if (wheel == 0) {
    return {.name = "history-detail", .page = [w](kit::Ui& ui) { w->model.Page(ui); },
            .shows = {"返回列表", "按时间顺序记录本轮任务的真实过程与错误。"}};
  }
  return {.name = "history-detail-end", .page = [w](kit::Ui& ui) { w->model.Page(ui); },
          .shows = {"重试选中", "重试本任务失败项"}, .wheel = wheel};
}

PageShot SettingsShot(float wheel) {
  auto w = std::make_shared<Window>();
  w->model.route = "settings";
  w->model.setSaveMsg = i18n::T("设置已保存");
  if (wheel == 0) {
    return {.name = "settings", .page = [w](kit::Ui& ui) { w->model.Page(ui); },
            .shows = {"设置", "恢复默认", "保存设置", "账号", "界面语言"}};
  }
  // The wheel picks the scene: 0 is the top, below 10 the middle, and the rest the end. With the
  // values used here, 5 gives the middle and 40 the end.
  if (wheel < 10) {
    // The data source while the environment is being checked again (a busy button).
    w->model.refreshing = true;
    return {.name = "settings-middle", .page = [w](kit::Ui& ui) { w->model.Page(ui); }, .shows = {"当前通道", "检测中…"},
            .wheel = wheel};
  }
  return {.name = "settings-end", .page = [w](kit::Ui& ui) { w->model.Page(ui); },
          .shows = {"上传并发", "附件扩展名白名单", "导出诊断包"}, .wheel = wheel};
}

// The settings page with the language drop-down open.
PageShot LanguageChoiceShot() {
  auto w = std::make_shared<Window>();
  w->model.route = "settings";
  // The click goes to the control labelled with both language names; each name must then appear
  // uncut as an option.
  return {.name = "settings-language", .page = [w](kit::Ui& ui) { w->model.Page(ui); }, .whole = {"简体中文", "English"},
          .click = "简体中文 / English"};
}

}  // namespace

// Each call builds fresh Windows, so no scene sees state left by another. The wheel arguments must
// suit the branches in the builders, which choose the scene's name and expected texts from them.
std::vector<PageShot> RunsPageShots() {
  return {RunningShot(0),
          RunningShot(40),
          FinishedShot(),
          HistoryShot(),
          HistoryFilterShot("history-status", "按状态筛选", Labels(pages::HistoryStatusValues(), kit::HistoryStatusLabel)),
          HistoryFilterShot("history-mode", "按类型筛选", Labels(pages::HistoryModeValues(), pages::HistoryModeLabel)),
          HistoryFilterShot("history-days", "按时间范围筛选", Labels(pages::HistoryDaysValues(), pages::HistoryDaysLabel)),
          DetailShot(0),
          DetailShot(40),
          SettingsShot(0),
          SettingsShot(5),
          SettingsShot(40),
          LanguageChoiceShot()};
}

}  // namespace qb::workbench::screenshots
