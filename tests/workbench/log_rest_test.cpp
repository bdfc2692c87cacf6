// The pages that show a log at its end, held still in the window-less context: the run page's
// log and a task's log in its detail settle within a few frames of their log arriving, then ask
// for no frame until something changes. The window draws only when a frame asks for one, so a
// page that kept asking would keep the window drawing for ever.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/format.h"
#include "fake_desktop.h"
#include "fake_service.h"
#include "headless_driver.h"
#include "i18n/i18n.h"
#include "manual_tasks.h"
#include "workbench/frame/model.h"

namespace qb::workbench {
namespace {

// Log lines as a run writes them: of several lengths, some long enough to wrap.
std::vector<appsvc::LogLine> RunLog(int lines, int from = 0) {
  static const char* kTexts[] = {"正在上传：Generated article %05d.pdf", "已上传：Generated article %05d.pdf",
                                 "跳过：Generated article %05d（目标目录下已存在该文献，按映射跳过）",
                                 "失败：Generated article %05d — 文献信息校验未通过；稍后可在同步历史中重试本任务的失败项。"};
  std::vector<appsvc::LogLine> out;
  for (int i = from; i < from + lines; ++i) {
    const char* text = kTexts[i % 4];
    out.push_back({.At = {}, .Level = i % 4 == 3 ? "error" : "info", .Text = Sprintf(text, i)});
  }
  return out;
}

class LogAtRest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetLanguage(i18n::kZhCN);
    svc.state.Phase = "ready";
    d.SetPage([this](kit::Ui& ui) { m.Page(ui); });
  }
  void TearDown() override {
    tasks.Shutdown();
    i18n::SetLanguage(i18n::kZhCN);
  }

  // Runs frames while they ask for the next at once (at most 30); gives how many ran, or 0
  // when the page never settled.
  int SettleFrames() {
    for (int frames = 1; frames <= 30; ++frames) {
      if (d.Frame() != platform::Redraw::kSettle) return frames;
    }
    return 0;
  }

  testing::FakeService svc;
  testing::ManualTasks tasks;
  testing::FakeDesktop desktop;
  std::shared_ptr<Dispatcher> disp = std::make_shared<Dispatcher>();
  Model m{{.svc = &svc, .disp = disp, .tasks = &tasks, .desktop = &desktop}};
  testing::HeadlessDriver d{1180, 1000};  // tall enough that the whole log shows
};

TEST_F(LogAtRest, APageShowingALogAtItsEndSettlesAndThenAsksForNothing) {
  struct Case {
    const char* name;
    int lines;
    std::function<void(std::vector<appsvc::LogLine>)> show;  // opens the page with the log
    std::function<void(appsvc::LogLine)> add;                // a line arrives
  } cases[] = {
      {"the run page, 12 lines", 12,
       [&](std::vector<appsvc::LogLine> log) {
         svc.state.Run = {.Status = "completed", .Mode = "incremental", .Total = 97, .Done = 97, .Uploaded = 97};
         svc.state.Run.Logs.assign(log.begin(), log.end());
         m.route = "run";
         m.runPage.showLogs = true;
       },
       [&](appsvc::LogLine line) { svc.state.Run.Logs.push_back(std::move(line)); }},
      {"the run page, 42 lines", 42, nullptr, nullptr},
      {"a task's detail, 42 lines", 42,
       [&](std::vector<appsvc::LogLine> log) {
         appsvc::TaskDetail detail;
         detail.Task = {.ID = 7, .Mode = "incremental", .Status = "completed", .Total = 97, .Uploaded = 97,
                        .StartedAt = "2026-03-14 09:00:00", .EndedAt = "2026-03-14 09:01:05"};
         detail.Logs = std::move(log);
         svc.details[7] = detail;
         m.route = "history";
         m.LoadDetail(7);
         tasks.RunAll();
         m.Wake();
       },
       nullptr},
  };
  cases[1].show = cases[0].show;
  cases[1].add = cases[0].add;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.show(RunLog(c.lines));
    const int frames = SettleFrames();
    EXPECT_GT(frames, 0) << "the page never settled";
    EXPECT_LE(frames, 5);
    EXPECT_TRUE(d.Shows(RunLog(1, c.lines - 1)[0].Text)) << "the newest line in view";
    for (int still = 0; still < 10; ++still) ASSERT_EQ(d.Frame(), platform::Redraw::kIdle) << "held still";
    if (!c.add) continue;
    c.add(RunLog(1, c.lines)[0]);
    EXPECT_GT(SettleFrames(), 0) << "a line arrived: the page never settled again";
    EXPECT_TRUE(d.Shows(RunLog(1, c.lines)[0].Text)) << "the line that arrived in view";
    for (int still = 0; still < 10; ++still) ASSERT_EQ(d.Frame(), platform::Redraw::kIdle) << "held still";
  }
}

}  // namespace
}  // namespace qb::workbench
