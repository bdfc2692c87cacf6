// The frame over a fake service: refresh and scan with their busy flags, scan results, the
// language switch, and the per-frame order of the page.
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "fake_service.h"
#include "headless_driver.h"
#include "i18n/i18n.h"
#include "manual_tasks.h"
#include "recording_sleeper.h"
#include "workbench/frame/model.h"

namespace qb::workbench {
namespace {

using namespace std::chrono_literals;

using testing::RecordingSleeper;

class Frame : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetLanguage(i18n::kZhCN); }
  void TearDown() override { i18n::SetLanguage(i18n::kZhCN); }

  testing::FakeService svc;
  testing::ManualTasks tasks;
  ManualClock clock;
  RecordingSleeper sleeper;
  int wakes = 0;
  std::shared_ptr<Dispatcher> disp = std::make_shared<Dispatcher>([this] { ++wakes; });
  Model m{{.svc = &svc, .disp = disp, .tasks = &tasks, .invalidate = [this] { ++wakes; }, .clock = &clock, .sleeper = &sleeper}};
};

TEST_F(Frame, ARefreshIsNeverStartedTwiceAndLooksBusyForFourHundredMilliseconds) {
  m.Refresh();
  EXPECT_TRUE(m.refreshing);
  EXPECT_TRUE(m.checkingLocal);
  EXPECT_TRUE(m.AccountLoading());
  m.Refresh();
  m.RefreshEnv();
  EXPECT_EQ(tasks.Pending(), 2u) << "a second refresh is neither started nor queued (one task reads the library, one the account)";
  svc.during_refresh = [this] { clock.Advance(30ms); };  // the service answers at once ...
  tasks.RunAll();
  EXPECT_EQ(sleeper.asked, (std::vector<std::chrono::milliseconds>{400ms, 400ms - 30ms}))
      << "... and each part's busy look is held until 400 ms after the start";
  EXPECT_TRUE(m.refreshing) << "until the UI thread runs what the tasks posted";
  EXPECT_FALSE(m.scanning) << "a refresh's scan does not set scanning";
  m.Wake();
  EXPECT_FALSE(m.refreshing);
  EXPECT_FALSE(m.checkingLocal);
  EXPECT_FALSE(m.AccountLoading());
  EXPECT_EQ(svc.env_checks, 1);
  EXPECT_EQ(svc.refreshes, 1);
  EXPECT_EQ(svc.scans, 1);
  ASSERT_TRUE(m.lib) << "the scan result was applied before refreshing cleared";
}

// With a gateway that takes its time, the library is detected and scanned while the account's
// read is still out: the cloud here answers only once the scan has run (or after half a minute).
TEST(FrameOnThreads, ARefreshScansTheLibraryWithoutWaitingForTheCloud) {
  i18n::SetLanguage(i18n::kZhCN);
  testing::FakeService svc;
  std::promise<void> scanned;
  std::once_flag once;
  std::shared_future<void> scan_ran = scanned.get_future().share();
  svc.during_scan = [&] { std::call_once(once, [&] { scanned.set_value(); }); };
  svc.during_refresh = [scan_ran] { scan_ran.wait_for(30s); };
  auto tasks = NewThreadTasks({});
  auto disp = std::make_shared<Dispatcher>();
  Model m({.svc = &svc, .disp = disp, .tasks = tasks.get()});
  m.Refresh();
  EXPECT_EQ(scan_ran.wait_for(30s), std::future_status::ready) << "the scan waited for the cloud's answer";
  tasks->Shutdown();
  m.Wake();
  EXPECT_TRUE(m.lib) << "the scan's view was applied";
  EXPECT_FALSE(m.refreshing);
}

TEST_F(Frame, ScansAreRefusedWhileOneRunsButNotDuringARefreshScan) {
  m.Refresh();
  m.Scan();
  m.Scan();
  EXPECT_TRUE(m.scanning);
  EXPECT_EQ(tasks.Pending(), 3u) << "the refresh's scan does not block a scan of its own";
  tasks.RunAll();
  m.Wake();
  EXPECT_FALSE(m.scanning);
  EXPECT_EQ(svc.scans, 2);
}

TEST_F(Frame, AFailedScanKeepsTheLastViewAndTheNextSuccessClearsTheError) {
  m.Scan();
  tasks.RunAll();
  m.Wake();
  ASSERT_TRUE(m.lib);
  auto first = m.lib;
  svc.scan_error = Error("data source: zotero.sqlite is locked");
  m.Scan();
  EXPECT_TRUE(m.scanErr.empty()) << "a new scan clears the old error";
  tasks.RunAll();
  m.Wake();
  EXPECT_EQ(m.lib, first);
  EXPECT_FALSE(m.scanErr.empty());
  svc.scan_error.reset();
  m.Scan();
  tasks.RunAll();
  m.Wake();
  EXPECT_TRUE(m.scanErr.empty());
  EXPECT_NE(m.lib, first);
}

TEST_F(Frame, OnlyTheLastLanguageChoiceBeforeAFrameIsApplied) {
  testing::HeadlessDriver d;
  d.SetPage([&](kit::Ui& ui) { m.Page(ui); });
  m.setDefaultDir = "来自 Zotero";
  m.scanErr = "扫描失败";
  m.langIdx = 1;
  m.langIdx = 0;
  m.langIdx = 1;
  d.Frame();
  EXPECT_EQ(i18n::Current(), "en-US");
  EXPECT_EQ(m.appliedLang, 1);
  EXPECT_EQ(m.setDefaultDir, "From Zotero") << "a default name follows the language";
  EXPECT_TRUE(m.scanErr.empty());
  tasks.RunAll();
  EXPECT_EQ(svc.saved_languages, std::vector<std::string>{"en-US"});
  EXPECT_EQ(svc.localized, 1);
  m.setDefaultDir = "我的文献";
  m.langIdx = 0;
  d.Frame();
  EXPECT_EQ(i18n::Current(), "zh-CN");
  EXPECT_EQ(m.setDefaultDir, "我的文献") << "a name the user chose stays";
}

// The language is stored in the background. A window closed before that task has run still
// keeps the choice, and saves that run late or out of order never store an earlier choice.
TEST_F(Frame, TheLanguageChosenLastIsStoredWhateverTheOrderOfItsSaves) {
  testing::HeadlessDriver d;
  d.SetPage([&](kit::Ui& ui) { m.Page(ui); });

  m.langIdx = 1;
  d.Frame();
  m.FinishLanguageSave();  // the window closes before the task has run
  EXPECT_EQ(svc.saved_languages, std::vector<std::string>{"en-US"});
  tasks.RunAll();
  EXPECT_EQ(svc.saved_languages, std::vector<std::string>{"en-US"}) << "stored once";

  svc.saved_languages.clear();
  m.langIdx = 0;
  d.Frame();
  m.langIdx = 1;
  d.Frame();
  ASSERT_TRUE(tasks.RunNewest());  // the second switch's save ends first
  tasks.RunAll();
  m.FinishLanguageSave();
  EXPECT_EQ(svc.saved_languages, std::vector<std::string>{"en-US"}) << "the earlier choice is never written last";
}

TEST_F(Frame, ThePillsOfTheLanguageSwitchChooseTheNextFramesLanguage) {
  testing::HeadlessDriver d;
  d.SetPage([&](kit::Ui& ui) {
    m.Page(ui);
    ui.Column({.width = kit::Fixed(140)}, [&] { m.LanguageSwitch(ui); });
  });
  d.Frame();
  int before = wakes;
  ASSERT_TRUE(d.Click("EN"));
  EXPECT_GT(wakes, before) << "a new choice wakes the window";
  EXPECT_EQ(m.appliedLang, 1) << "the frames after the click applied it";
  EXPECT_EQ(i18n::Current(), "en-US");
}

TEST_F(Frame, EachFrameRunsPostedResultsBeforeDrawing) {
  testing::HeadlessDriver d;
  std::vector<std::string> order;
  d.SetPage([&](kit::Ui& ui) {
    m.Page(ui);
    order.push_back("drawn");
  });
  m.Post([&](Model&) { order.push_back("posted"); });
  d.Frame();
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "drawn"}));
}

}  // namespace
}  // namespace qb::workbench
