// The run page, the history with its task detail and the settings page, drawn by the real
// frame and shell in the window-less context over a fake service, clicked as a user would.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>

#include "appsvc/friendly_error.h"
#include "base/format.h"
#include "base/timefmt.h"
#include "fake_desktop.h"
#include "fake_service.h"
#include "headless_driver.h"
#include "i18n/i18n.h"
#include "manual_tasks.h"
#include "recording_sleeper.h"
#include "workbench/frame/model.h"

namespace qb::workbench {
namespace {

using i18n::T;
using i18n::Tf;

// Every finding of a frame's structure checks, one a line: boxes outside their parents, texts
// wider than their box, and texts and controls outside their pane; empty when there is none.
std::string Misplaced(testing::HeadlessDriver& d) {
  std::string out;
  for (const std::string& o : d.ui().Overflows()) out += o + "\n";
  for (const std::string& o : d.registry().OutsidePanes()) out += o + "\n";
  return out;
}

// A stored local time of today.
std::string Today(const char* clock) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return Sprintf("%04d-%02d-%02d %s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, clock);
}

class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetLanguage(i18n::kZhCN);
    svc.state.Phase = "ready";
    d.SetPage([this](kit::Ui& ui) { m.Page(ui); });
  }
  void TearDown() override { i18n::SetLanguage(i18n::kZhCN); }

  // Runs what the page started in the background and applies what it posted.
  void Settle() {
    tasks.RunAll();
    m.Wake();
    d.Frame();
  }
  // The service's run: an incremental one uploading since `started`, its counts left to the test.
  appsvc::RunState& LiveRun(std::chrono::system_clock::time_point started) {
    appsvc::RunState& run = svc.state.Run;
    run.Status = "running";
    run.Mode = "incremental";
    run.Phase = "upload";
    run.StartedAt = started;
    return run;
  }
  bool Enabled(std::string_view label) {
    auto c = d.Find(label);
    EXPECT_TRUE(c.has_value()) << "no control " << label;
    return c && c->enabled;
  }

  testing::FakeService svc;
  testing::ManualTasks tasks;
  testing::FakeDesktop desktop;
  ManualClock clock;
  testing::RecordingSleeper sleeper;
  int frames_asked = 0;  // by the Model
  std::shared_ptr<Dispatcher> disp = std::make_shared<Dispatcher>();
  Model m{{.svc = &svc, .disp = disp, .tasks = &tasks, .invalidate = [this] { ++frames_asked; }, .clock = &clock,
           .sleeper = &sleeper, .desktop = &desktop}};
  testing::HeadlessDriver d{1180, 2400};  // tall enough that every page fits without scrolling
};

// ---- The run page.

// A retry has no pause (the service would end it cancelled): its pause is disabled too.
TEST_F(Pages, PauseIsDisabledWhilePausingAndForARetryAndCancelAlwaysAsksFirst) {
  m.route = "run";
  struct Case {
    const char* status;
    const char* mode;
    bool pause_enabled;
  };
  const Case cases[] = {{"scanning", "incremental", true}, {"running", "full", true},     {"pausing", "incremental", false},
                        {"cancelling", "incremental", true}, {"running", "retry", false}, {"cancelling", "retry", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + c.mode);
    svc.state.Run.Status = c.status;
    svc.state.Run.Mode = c.mode;
    svc.state.Run.Phase = "upload";
    d.Frame();
    EXPECT_EQ(Enabled(T("暂停")), c.pause_enabled);
    EXPECT_TRUE(Enabled(T("取消")));
    const int pauses = svc.pauses;
    d.Click(T("暂停"));
    EXPECT_EQ(svc.pauses, pauses + (c.pause_enabled ? 1 : 0)) << "a disabled pause ignores the click";
  }

  ASSERT_TRUE(d.Click(T("取消")));
  d.Frame();  // the dialog is sized, hidden, in the frame it opens
  EXPECT_TRUE(m.confirmCancel);
  EXPECT_EQ(svc.cancels, 0) << "nothing is cancelled before the user confirms";
  EXPECT_TRUE(d.Shows(T("取消本次同步？")));
  d.Press(platform::Key::kEscape);
  d.Frame();
  EXPECT_FALSE(m.confirmCancel);
  EXPECT_EQ(svc.cancels, 0) << "dismissing the confirmation leaves the run going";
  ASSERT_TRUE(d.Click(T("取消")));
  d.Frame();
  ASSERT_TRUE(d.Click(T("取消任务")));
  EXPECT_EQ(svc.cancels, 1);
}

TEST_F(Pages, TheRunPageFollowsARunFromItsEmptyStateToItsOutcome) {
  m.route = "run";
  d.Frame();
  EXPECT_TRUE(d.Shows(T("尚未开始同步")));
  ASSERT_TRUE(d.Click(T("去同步准备")));
  EXPECT_EQ(m.route, "prepare");

  m.route = "run";
  appsvc::RunState& run = svc.state.Run;
  run.Status = "partial-failed";
  run.Mode = "full";
  run.Total = 2000;
  run.Done = 2000;
  run.Uploaded = 1998;
  run.Failed = 2;
  for (int i = 0; i < 2000; ++i) {
    run.Items.push_back({.SourceKey = Sprintf("K%04d", i), .Title = Sprintf("Paper %04d", i), .Status = "failed", .Reason = "网络超时"});
  }
  for (int i = 0; i < 800; ++i) run.Logs.push_back({.Level = "info", .Text = Sprintf("line %03d", i)});
  svc.state.Resumable = true;
  d.Frame(2);
  EXPECT_TRUE(d.Shows(T("部分条目失败")));
  EXPECT_TRUE(d.Shows(Tf("失败与跳过（%d）", 2000)));
  EXPECT_TRUE(d.Shows("Paper 1999")) << "the newest entry comes first";
  EXPECT_FALSE(d.Shows("Paper 0000"));
  EXPECT_TRUE(d.Shows(Tf("仅显示最近 %d 条，完整明细见同步历史。", 500)));
  EXPECT_FALSE(d.Find(T("继续未完成清单"))) << "a partly failed run is not resumed";
  EXPECT_FALSE(d.Shows("line 799")) << "the log stays hidden until asked for";

  ASSERT_TRUE(d.Click(T("显示日志")));
  d.Frame(2);
  EXPECT_TRUE(d.Shows("line 799"));
  EXPECT_FALSE(d.Shows("line 649")) << "only the last 150 lines";

  const size_t pending = tasks.Pending();
  ASSERT_TRUE(d.Click(T("查看同步历史")));
  EXPECT_EQ(m.route, "history");
  EXPECT_EQ(tasks.Pending(), pending + 1) << "the history is loaded";
}

// ---- The history and the task detail.

appsvc::TaskDetail DetailWithFailures() {
  appsvc::TaskDetail detail;
  detail.Task = {.ID = 7, .Mode = "incremental", .Status = "partial-failed", .Total = 4, .Uploaded = 1, .Skipped = 1, .Failed = 2,
                 .StartedAt = "2026-03-14 09:00:00", .EndedAt = "2026-03-14 09:01:05", .TargetFolder = "课题组"};
  detail.Items = {{.SourceKey = "AAAA1111", .Title = "First failure", .Status = "failed", .Reason = "附件上传失败"},
                  {.SourceKey = "BBBB2222", .Title = "Synced one", .Status = "uploaded", .LiteratureID = 501},
                  {.SourceKey = "CCCC3333", .Title = "", .Status = "failed", .Reason = "网络超时"},
                  {.SourceKey = "DDDD4444", .Title = "Skipped one", .Status = "skipped", .Reason = "目标目录下已存在该文献，按映射跳过"}};
  return detail;
}

TEST_F(Pages, ResultsThatArriveAfterTheViewWasResetAreDropped) {
  svc.history = {{.ID = 7, .Status = "completed"}};
  m.LoadHistory();
  m.ResetHistoryCache();  // the workspace changed meanwhile
  Settle();
  EXPECT_TRUE(m.history.tasks.empty());

  // Two loads under way together: the list of the later one stays, whichever arrives last.
  m.LoadHistory();
  m.LoadHistory();
  svc.history = {{.ID = 8, .Status = "completed"}, {.ID = 7, .Status = "completed"}};
  tasks.RunNewest();
  svc.history = {{.ID = 7, .Status = "running"}};
  tasks.RunNext();
  m.Wake();
  ASSERT_EQ(m.history.tasks.size(), 2u) << "the older list, answered last, is dropped";
  EXPECT_EQ(m.history.tasks[0].ID, 8);

  svc.details[7] = DetailWithFailures();
  svc.details[8] = DetailWithFailures();
  m.LoadDetail(7);
  m.LoadDetail(8);
  tasks.RunNext();  // task 7's detail arrives after the user opened task 8
  m.Wake();
  EXPECT_FALSE(m.history.detail);
  tasks.RunNext();
  m.Wake();
  ASSERT_TRUE(m.history.detail);
  m.LoadDetail(7);
  m.ExitDetail();
  Settle();
  EXPECT_FALSE(m.history.detail) << "the user went back to the list";
}

// A load that fails, of the list or of a task's detail, says why in the list's error card with
// its reload; the list loaded before stays on screen.
TEST_F(Pages, FailedLoadsShowTheirSentenceAndKeepTheEarlierList) {
  m.route = "history";
  svc.history = {DetailWithFailures().Task};
  m.LoadHistory();
  Settle();
  const Error store_error("storage: list tasks failed: disk I/O error");
  struct Case {
    const char* name;
    std::function<void()> load;
    std::string sentence;
  } cases[] = {
      {"the list",
       [&] {
         svc.history_error = store_error;
         m.LoadHistory();
       },
       appsvc::FriendlyError(store_error)},
      {"a task's detail", [&] { m.LoadDetail(99); }, T("任务不存在")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.load();
    Settle();
    d.Frame();
    EXPECT_TRUE(d.Shows(c.sentence));
    EXPECT_FALSE(m.history.detail);
    ASSERT_EQ(m.history.tasks.size(), 1u) << "the earlier list stays";
    EXPECT_TRUE(d.Find(T("查看详情"))) << "and is shown";
    svc.history_error.reset();
    ASSERT_TRUE(d.Click(T("重新加载")));
    Settle();
    d.Frame();
    EXPECT_FALSE(d.Shows(c.sentence)) << "a reload that succeeds clears it";
  }
}

TEST_F(Pages, FailedItemsAreRetriedFromTheDetailAndARefusalShowsThere) {
  m.route = "history";
  svc.history = {DetailWithFailures().Task};
  svc.details[7] = DetailWithFailures();
  m.LoadHistory();
  Settle();
  ASSERT_TRUE(d.Click(T("查看详情")));
  Settle();
  ASSERT_TRUE(d.Shows(Tf("任务 #%d 运行日志", 7)));
  EXPECT_TRUE(d.Shows(Tf("已同步（%d）", 1)));
  EXPECT_TRUE(d.Shows(Tf("失败与跳过（%d）", 3)));
  EXPECT_TRUE(d.Shows(T("该任务没有保存运行日志：从命令行运行的任务，运行日志输出在命令行中。")));
  EXPECT_TRUE(d.Shows("CCCC3333")) << "an untitled item shows its key";

  ASSERT_TRUE(d.Click(T("选择重试 ") + "AAAA1111"));
  ASSERT_TRUE(d.Click(T("选择重试 ") + "CCCC3333"));
  EXPECT_TRUE(d.Shows(Tf("已选 %d 项", 2)));
  ASSERT_TRUE(d.Click(T("选择重试 ") + "CCCC3333"));
  EXPECT_TRUE(d.Shows(Tf("已选 %d 项", 1)));

  svc.retry_error = Error(T("已有同步任务正在运行"));
  ASSERT_TRUE(d.Click(T("重试选中")));
  Settle();  // the retry starts in the background
  EXPECT_EQ(m.route, "history") << "a refused retry keeps the user on the detail";
  EXPECT_TRUE(d.Shows(T("已有同步任务正在运行"))) << "... and says why, there";
  ASSERT_TRUE(d.Click(T("返回列表")));
  EXPECT_TRUE(d.Shows(T("已有同步任务正在运行"))) << "the list's error card keeps the sentence";
  ASSERT_TRUE(d.Find(T("重新加载")));

  svc.retry_error.reset();
  ASSERT_TRUE(d.Click(T("查看详情")));
  Settle();
  EXPECT_FALSE(d.Shows(T("已有同步任务正在运行"))) << "another detail starts without it";
  ASSERT_TRUE(d.Click(T("重试本任务失败项")));
  Settle();
  EXPECT_EQ(m.route, "run");
  ASSERT_EQ(svc.retries.size(), 2u);
  EXPECT_EQ(svc.retries[0], (testing::FakeService::RetryCall{7, {"AAAA1111"}, false}));
  EXPECT_EQ(svc.retries[1], (testing::FakeService::RetryCall{7, {"AAAA1111", "CCCC3333"}, false}))
      << "every failed item of that task, in stored order";
}

// While a run goes, its task shows as running with the counts the run page shows, not those of
// its last finished batch, and its detail says where its log is; once the run has ended, the
// list and the open detail are read again.
TEST_F(Pages, TheLiveRunsTaskShowsTheRunsCountsAndIsReadAgainOnceTheRunHasEnded) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  appsvc::RunState& run = LiveRun(now - 5s);
  run.Total = 4321, run.Uploaded = 2468, run.Skipped = 97, run.Failed = 3, run.Done = 2568;
  appsvc::TaskView task{.ID = 9, .Mode = "incremental", .Status = "running", .Total = 4321, .Uploaded = 1357, .Skipped = 96,
                        .Failed = 2, .StartedAt = LocalDateTime(now - 4s)};
  svc.history = {task};
  svc.details[9] = appsvc::TaskDetail{.Task = task};
  m.route = "history";
  m.LoadHistory();
  Settle();
  EXPECT_TRUE(d.Shows(T("进行中")));
  EXPECT_TRUE(d.Shows("2,468"));
  EXPECT_FALSE(d.Shows("1,357")) << "the count of the last finished batch";
  ASSERT_TRUE(d.Click(T("查看详情")));
  Settle();
  EXPECT_TRUE(d.Shows(Tf("成功 %d", 2468)));
  EXPECT_FALSE(d.Shows(Tf("成功 %d", 1357)));
  EXPECT_TRUE(d.Shows(T("任务进行中：运行日志显示在「同步执行」页，任务结束后保存在这里。")));

  // The run is paused; its task is finished "paused" with its log.
  run.Status = "paused";
  run.EndedAt = now;
  task.Status = "paused";
  task.Uploaded = 2470;
  task.EndedAt = LocalDateTime(now);
  svc.history = {task};
  svc.details[9] = appsvc::TaskDetail{.Task = task, .Logs = {{now, "info", T("已暂停，可从断点继续")}}};
  const int loads = svc.history_loads;
  d.Frame();  // sees the run ended
  Settle();
  EXPECT_EQ(svc.history_loads, loads + 1) << "the list is read again once";
  EXPECT_EQ(m.history.detailID, 9) << "the detail stays open";
  EXPECT_TRUE(d.Shows(T("已暂停")));
  EXPECT_TRUE(d.Shows(Tf("成功 %d", 2470)));
  EXPECT_TRUE(d.Shows(Tf("运行日志（%d）", 1)));
  ASSERT_TRUE(d.Click(T("返回列表")));
  Settle();
  EXPECT_TRUE(d.Shows("2,470"));
  EXPECT_EQ(svc.history_loads, loads + 1) << "and not again";
}

// The open detail of the live run's task keeps its synced list with its counts: it is read
// again when the run's counts have moved, at most once a second (a move within the second is
// read once the second has passed, though nothing else moves), and not while they stand still,
// when the window asks for no frame.
TEST_F(Pages, TheLiveTasksSyncedListGrowsWithItsCounts) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::system_clock::now();
  appsvc::RunState& run = LiveRun(now - 5s);
  run.Total = 3;
  // The task as the store holds it once `synced` units have gone up.
  auto stored = [&](int synced) {
    appsvc::TaskDetail detail{.Task = {.ID = 9, .Mode = "incremental", .Status = "running", .Total = 3, .Uploaded = synced,
                                       .StartedAt = LocalDateTime(now - 4s)}};
    for (int i = 1; i <= synced; ++i) {
      detail.Items.push_back({.SourceKey = Sprintf("KEY%d", i), .Title = Sprintf("Paper %d", i), .Status = "uploaded",
                              .LiteratureID = 100 + i});
    }
    svc.details[9] = detail;
    run.Uploaded = run.Done = synced;
  };
  auto shows = [&](int synced) {
    EXPECT_TRUE(d.Shows(Tf("成功 %d", synced))) << synced;
    EXPECT_TRUE(d.Shows(Tf("已同步（%d）", synced))) << synced;
    EXPECT_TRUE(d.Shows(Sprintf("Paper %d", synced)));
  };
  stored(1);
  m.route = "history";
  m.LoadDetail(9);
  Settle();
  shows(1);
  EXPECT_EQ(svc.detail_loads, 1);

  // A unit goes up within the second: its count shows at once, the list once the second has
  // passed.
  clock.Advance(300ms);
  stored(2);
  d.Frame();
  EXPECT_TRUE(d.Shows(Tf("成功 %d", 2)));
  EXPECT_EQ(svc.detail_loads, 1) << "not read again within the second";
  ASSERT_TRUE(tasks.RunNext()) << "a wait for the second's end";
  EXPECT_EQ(sleeper.asked, (std::vector<std::chrono::milliseconds>{700ms}));
  clock.Advance(700ms);
  const int asked = frames_asked;
  m.Wake();
  EXPECT_GT(frames_asked, asked) << "the wait's end asks for a frame";
  d.Frame();  // which reads the detail again
  Settle();
  shows(2);
  EXPECT_EQ(svc.detail_loads, 2);

  // Nothing moves: nothing is read, and once the page has settled no frame is asked for.
  clock.Advance(5s);
  for (int i = 0; i < 10 && d.Frame() != platform::Redraw::kIdle; ++i) {
  }
  frames_asked = 0;
  for (int still = 0; still < 10; ++still) ASSERT_EQ(d.Frame(), platform::Redraw::kIdle) << "held still";
  EXPECT_EQ(frames_asked, 0);
  EXPECT_EQ(tasks.Pending(), 0u);
  EXPECT_EQ(svc.detail_loads, 2);

  // A unit goes up after the second: the detail is read at once.
  stored(3);
  d.Frame();
  Settle();
  shows(3);
  EXPECT_EQ(svc.detail_loads, 3);
}

TEST_F(Pages, FiltersNarrowTheListAndClearTogether) {
  m.route = "history";
  svc.history = {{.ID = 3, .Mode = "full", .Status = "failed", .StartedAt = "2026-03-14 09:00:00"},
                 {.ID = 2, .Mode = "incremental", .Status = "partial-failed", .StartedAt = "2026-03-13 09:00:00"}};
  m.LoadHistory();
  Settle();
  EXPECT_EQ(d.registry().FindControl(T("查看详情"), 1).has_value(), true);
  EXPECT_FALSE(d.Find(T("清除筛选")));
  m.history.statusIdx = 3;  // "failed": exactly, not "partial-failed"
  d.Frame();
  EXPECT_TRUE(d.Find(T("查看详情")));
  EXPECT_FALSE(d.registry().FindControl(T("查看详情"), 1));
  m.history.modeIdx = 1;  // incremental: none left
  d.Frame();
  EXPECT_TRUE(d.Shows(T("没有符合条件的记录")));
  ASSERT_TRUE(d.Click(T("清除筛选")));
  EXPECT_EQ(m.history.statusIdx + m.history.modeIdx + m.history.daysIdx, 0);
}

// ---- The settings page.

TEST_F(Pages, DuringARunTheSyncFieldsAreLockedButSavingStillWorksOnceAtATime) {
  m.route = "settings";
  svc.state.Run.Status = "running";
  d.Frame();
  for (const char* field : {"上传并发", "重试次数", "批大小", "默认目标目录"}) {
    EXPECT_FALSE(Enabled(T(field))) << field;
  }
  EXPECT_TRUE(Enabled(T("Zotero 数据目录")));

  m.settings.zoteroDir = "/data/zotero";
  ASSERT_TRUE(d.Click(T("保存设置")));
  EXPECT_TRUE(d.Shows(T("正在保存…")));
  EXPECT_FALSE(Enabled(T("保存设置"))) << "a second save waits for the first";
  d.Click(T("保存设置"));
  m.ApplySettings();
  EXPECT_EQ(tasks.Pending(), 1u);
  Settle();
  EXPECT_TRUE(d.Shows(T("设置已保存")));
  ASSERT_EQ(svc.saved_settings.size(), 1u);
  EXPECT_EQ(svc.saved_settings[0], (std::map<std::string, std::string>{{"source.zotero.dir", "/data/zotero"}}))
      << "only what the user changed is stored";

  ASSERT_TRUE(d.Click(T("恢复默认")));
  EXPECT_TRUE(d.Shows(T("已恢复默认值，点击保存生效")));
  EXPECT_EQ(svc.saved_settings.size(), 1u) << "a reset saves nothing";

  m.settings.concurrency = "9";
  ASSERT_TRUE(d.Click(T("保存设置")));
  EXPECT_TRUE(d.Shows(T("上传并发需为 1–4 的整数")));
  EXPECT_EQ(tasks.Pending(), 0u);

  m.settings.concurrency = "2";
  m.settings.batchSize = "50";
  svc.save_error = Error("storage: write setting failed: disk I/O error");
  ASSERT_TRUE(d.Click(T("保存设置")));
  Settle();
  EXPECT_TRUE(d.Shows(T("保存失败：") + T("本地数据库读写失败，请确认磁盘空间充足、数据目录可写。")));
  EXPECT_EQ(m.settings.batchSize, "50") << "the form keeps what the user typed";
}

// A throw-away folder with a file in it.
class Folder {
 public:
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qb-settings-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
    std::ofstream(path_ + "/file.txt") << "x";
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(Pages, TheZoteroFolderIsCheckedBeforeItIsRevealed) {
  Folder folder;
  struct Case {
    std::string dir;
    std::string hint;
    bool error;
    bool revealed;
  };
  const Case cases[] = {
      {"  ", T("请先填写数据目录"), true, false},
      {"~/Zotero", Tf("数据目录需为绝对路径：%s", "~/Zotero"), true, false},
      {folder.path() + "/file.txt", Tf("路径不是目录：%s", folder.path() + "/file.txt"), true, false},
      {folder.path() + "/missing", Tf("目录不存在：%s。未安装 Zotero 时请先安装并运行一次；若你在 Zotero 里改过数据目录，重启本工具即可跟随，也可在设置里直接回填。",
                                      folder.path() + "/missing"), true, false},
      {" " + folder.path() + " ", "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    desktop.revealed.clear();
    m.settings.zoteroDir = c.dir;
    m.OpenZoteroDir();
    Settle();
    EXPECT_EQ(m.settings.dirHintMsg, c.hint);
    EXPECT_EQ(m.settings.dirHintErr, c.error);
    EXPECT_EQ(desktop.revealed, c.revealed ? std::vector<std::string>{folder.path()} : std::vector<std::string>{});
  }
  desktop.reveal_error = Error("no file manager answered");
  m.OpenZoteroDir();
  Settle();
  EXPECT_EQ(m.settings.dirHintMsg, Tf("无法打开目录：%s（%s）", folder.path(), "no file manager answered"));
}

TEST_F(Pages, DiagnosticsAreExportedOnceAtATimeAndTheArchiveIsShown) {
  m.route = "settings";
  d.Frame();
  ASSERT_TRUE(d.Click(T("导出诊断包")));
  EXPECT_TRUE(d.Shows(T("正在导出…")));
  m.ExportDiagnostics();
  EXPECT_EQ(tasks.Pending(), 1u) << "a second export waits for the first";
  Settle();
  EXPECT_TRUE(d.Shows(T("已导出：") + svc.export_path));
  EXPECT_FALSE(m.settings.diagErr);
  EXPECT_EQ(desktop.revealed, std::vector<std::string>{svc.export_path});

  desktop.reveal_error = Error("no file manager answered");
  ASSERT_TRUE(d.Click(T("导出诊断包")));
  Settle();
  EXPECT_EQ(m.diagMsg, T("已导出：") + svc.export_path + Tf("；无法自动打开所在目录（%s）", "no file manager answered"));
  EXPECT_TRUE(m.settings.diagErr) << "the archive exists, but the user must find it";

  svc.export_error = Error("appsvc: create diagnostics archive failed: disk full");
  ASSERT_TRUE(d.Click(T("导出诊断包")));
  Settle();
  EXPECT_EQ(m.diagMsg, T("导出失败：") + "appsvc: create diagnostics archive failed: disk full");
  EXPECT_EQ(svc.exports, 3);
}


// ---- Texts that fit.

TEST_F(Pages, TimesAndIdsAtTheEndOfListRowsStayClearOfTheScrollBar) {
  m.route = "run";
  appsvc::RunState& run = svc.state.Run;
  run.Status = "running";
  run.Phase = "upload";
  run.Total = 40;
  for (int i = 0; i < 20; ++i) {
    run.Items.push_back({.SourceKey = Sprintf("K%02d", i), .Title = Sprintf("Paper %02d", i), .Status = "failed", .Reason = "网络超时",
                         .At = std::chrono::system_clock::now()});
  }
  d.Frame(2);
  EXPECT_EQ(Misplaced(d), "") << "the failed-and-skipped list scrolls: its times sit beside the bar";

  appsvc::TaskDetail detail = DetailWithFailures();
  for (int i = 0; i < 14; ++i) {
    detail.Items.push_back({.SourceKey = Sprintf("S%02d", i), .Title = Sprintf("Imported %02d", i), .Status = "uploaded", .LiteratureID = 1030 + i});
  }
  svc.details[7] = detail;
  m.route = "history";
  m.LoadDetail(7);
  Settle();
  ASSERT_TRUE(d.Shows("ID 1030"));
  EXPECT_EQ(Misplaced(d), "") << "the synced list scrolls: its ids sit beside the bar";
}

TEST_F(Pages, AtTheLeastSizeTheHistoryTableKeepsItsHeadingsWhole) {
  i18n::SetLanguage(i18n::kEnUS);
  m.langIdx = m.appliedLang = 1;
  testing::HeadlessDriver least{960, 640};
  least.SetPage([this](kit::Ui& ui) { m.Page(ui); });
  m.route = "history";
  svc.history = {{.ID = 41, .Mode = "incremental", .Status = "partial-failed", .Total = 12400, .Uploaded = 12320, .Skipped = 60,
                  .Failed = 20, .StartedAt = "2026-03-14 09:30:00", .EndedAt = "2026-03-14 10:34:01"},
                 {.ID = 40, .Mode = "full", .Status = "cancelled", .Total = 3100, .Uploaded = 880, .StartedAt = "2019-12-12 21:02:44",
                  .EndedAt = "2019-12-12 21:10:02"}};
  m.LoadHistory();
  tasks.RunAll();
  m.Wake();
  least.Frame(2);
  for (const char* key : {"开始时间", "类型", "状态", "总数", "成功", "跳过", "失败"}) {
    auto heading = least.registry().FindText(T(key));
    ASSERT_TRUE(heading) << key;
    EXPECT_FALSE(heading->cut) << key;
  }
  for (const char* cell : {"2019-12-12 21:02", "Incremental sync", "12,320", "1 h 4 min"}) {
    auto text = least.registry().FindText(cell);
    ASSERT_TRUE(text) << cell;
    EXPECT_FALSE(text->cut) << cell;
  }
  EXPECT_EQ(Misplaced(least), "");

  // A reloaded list with wider cells widens its columns.
  svc.history[0].Total = 1'234'567'890;
  m.LoadHistory();
  tasks.RunAll();
  m.Wake();
  least.Frame(2);
  auto total = least.registry().FindText("1,234,567,890");
  ASSERT_TRUE(total);
  EXPECT_FALSE(total->cut);
  EXPECT_EQ(Misplaced(least), "");
}

TEST_F(Pages, ADetailStartedTodaySaysSoInASentence) {
  i18n::SetLanguage(i18n::kEnUS);
  m.langIdx = m.appliedLang = 1;
  appsvc::TaskDetail detail = DetailWithFailures();
  detail.Task.StartedAt = Today("09:30:00");
  detail.Task.EndedAt = Today("09:34:01");
  svc.details[7] = detail;
  m.route = "history";
  m.LoadDetail(7);
  Settle();
  EXPECT_TRUE(d.Shows("Incremental sync · 课题组 · started today at 09:30 · took 4 min 1 s"));
}

TEST_F(Pages, TheWhitelistReadsAsTextAndTheFolderExampleIsAHomePath) {
  m.route = "settings";
  m.settings.extensions = ".pdf, .docx, .epub";
  m.settings.zoteroDir.clear();
  d.Frame(2);
  auto whitelist = d.Find(T("附件扩展名白名单"));
  ASSERT_TRUE(whitelist);
  EXPECT_FALSE(whitelist->clickable) << "nothing to type into";
  EXPECT_TRUE(d.Shows(".pdf, .docx, .epub"));
  EXPECT_TRUE(d.Shows("~/Zotero"));
  EXPECT_FALSE(d.Shows("C:\\Users"));
}

}  // namespace
}  // namespace qb::workbench
