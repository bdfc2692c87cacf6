// The workspace picker over a fake service with a manual task runner: loads (silent and not),
// following a switch made on another client, picking, confirming and switching; and the dialog
// in the window-less context.
#include <gtest/gtest.h>

#include "fake_service.h"
#include "headless_driver.h"
#include "i18n/i18n.h"
#include "library_views.h"
#include "manual_tasks.h"
#include "prepare_world.h"
#include "workbench/frame/model.h"

namespace qb::workbench {
namespace {

using appsvc::WorkspaceList;

// Builds the list answer the fake service gives: two workspaces that can be picked and 1004, which
// is disbanded. The last flag of an item is Disbanded. The argument is the workspace the server
// reports as selected, and 0 stands for a server that did not say.
WorkspaceList Spaces(int64_t selected) {
  return {{{1001, "我的文献库", true, false}, {1002, "信息检索课题组", false, false}, {1004, "旧课题组", false, true}}, selected};
}

// One model over a fake service whose tasks run only when a test says so. That lets a test look at
// the state between a call and its answer.
class Picker : public ::testing::Test {
 protected:
  // The language is fixed because some expectations are literal Chinese texts. The service's
  // current workspace and the list's selection are both 1001, so opening the picker does not look
  // like a switch made elsewhere. Target 13 is marked loaded so that a reset to 0 and false can be
  // seen.
  void SetUp() override {
    i18n::SetLanguage(i18n::kZhCN);
    svc.state.Phase = "ready";
    svc.state.Cloud.WorkspaceID = 1001;
    svc.state.Cloud.Workspace = "我的文献库";
    svc.workspaces_answer = Spaces(1001);
    m.target.id = 13;
    m.target.spaceID = 1001;
    m.target.loaded = true;
  }
  // Runs the queued tasks and applies their answers in turn until a round runs none, so a task
  // queued while an answer is applied runs too. The last Wake happens even when there was no task.
  void Settle() {
    while (tasks.RunAll() > 0) m.Wake();
    m.Wake();
  }
  // Opens the picker and lets its load arrive.
  void Open() {
    m.OpenWorkspacePicker();
    Settle();
  }

  testing::FakeService svc;
  testing::ManualTasks tasks;
  std::shared_ptr<Dispatcher> disp = std::make_shared<Dispatcher>();
  // Declared last because it takes pointers to the service and the tasks: members are built in
  // order and destroyed in reverse, so both outlive the model.
  Model m{{.svc = &svc, .disp = disp, .tasks = &tasks}};
};

TEST_F(Picker, AFailingSilentReloadKeepsTheListAndAFailingFirstLoadShowsItsError) {
  svc.workspaces_answer = Fail(Error("folioscribe: HTTP 503"));
  Open();
  EXPECT_FALSE(m.ws.err.empty()) << "no list yet: the error row shows";
  svc.workspaces_answer = Spaces(1001);
  // False makes this load a loud one, unlike the silent reload further down, whose failure leaves
  // err empty.
  m.LoadWorkspaces(false);  // 重试
  Settle();
  EXPECT_TRUE(m.ws.err.empty());
  ASSERT_EQ(m.ws.workspaces.size(), 3u);
  EXPECT_EQ(m.ws.pendingID, 1001) << "the current workspace is picked";
  m.CancelWorkspacePicker();
  svc.workspaces_answer = Fail(Error("folioscribe: HTTP 503"));
  // Cancelling kept the three loaded items, so this opening has a list to show before its own load
  // has run.
  m.OpenWorkspacePicker();
  EXPECT_EQ(m.ws.workspaces.size(), 3u) << "shown at once while it reloads";
  Settle();
  EXPECT_TRUE(m.ws.err.empty()) << "a silent reload fails quietly";
  EXPECT_EQ(m.ws.workspaces.size(), 3u);
  // The failed first load, the retry and the silent reload.
  EXPECT_EQ(svc.workspace_loads, 3);
}

TEST_F(Picker, PicksAndConfirmsFollowTheirRules) {
  Open();
  struct Case {
    const char* name;
    int64_t pick;
    int64_t want_pending;
  } cases[] = {
      {"a team space", 1002, 1002},
      {"a disbanded space is never picked", 1004, 1002},
      {"an unknown id", 77, 1002},
      {"no id", 0, 1002},
  };
  // The cases share one model and build on each other. The first moves the pick from 1001 to 1002;
  // the refused ones must leave it at 1002, which shows that a refusal keeps the last pick and
  // does not return to the current workspace.
  for (const auto& c : cases) {
    m.PickWorkspace(c.pick);
    EXPECT_EQ(m.ws.pendingID, c.want_pending) << c.name;
  }
  // The pick's workspace is disbanded in the meantime: the next load falls back to the current.
  auto disbanded = Spaces(1001);
  // Item 1 is workspace 1002, the one still picked from the cases above.
  disbanded.Items[1].Disbanded = true;
  svc.workspaces_answer = disbanded;
  m.LoadWorkspaces(false);
  Settle();
  EXPECT_EQ(m.ws.pendingID, 1001);
  EXPECT_FALSE(m.ws.CanConfirm() && m.ws.pendingID == 1004);
  // Confirming the current workspace closes the picker without a call or a notice.
  m.ConfirmWorkspaceSwitch();
  EXPECT_FALSE(m.ws.open);
  EXPECT_TRUE(svc.switches.empty());
  EXPECT_TRUE(svc.state.Notice.empty());
}

TEST_F(Picker, ASwitchResetsTheTargetAndTheHistoryAndSaysSo) {
  Open();
  m.PickWorkspace(1002);
  m.ConfirmWorkspaceSwitch();
  // Set by the confirm itself, before its task has run. The second pick and confirm below
  // therefore meet a switch in progress.
  EXPECT_EQ(m.ws.switching, 1002);
  m.PickWorkspace(1001);
  m.ConfirmWorkspaceSwitch();
  EXPECT_EQ(m.ws.pendingID, 1002) << "no picks while a switch runs";
  Settle();
  // One call only: the second confirm queued nothing.
  ASSERT_EQ(svc.switches.size(), 1u);
  EXPECT_EQ(svc.switches[0], (std::pair<int64_t, std::string>{1002, "信息检索课题组"}));
  EXPECT_FALSE(m.ws.open);
  EXPECT_EQ(m.ws.selectedID, 1002);
  EXPECT_EQ(m.target.id, 0);
  EXPECT_EQ(m.target.spaceID, 1002);
  EXPECT_FALSE(m.target.loaded) << "the new workspace's folders load when next needed";
  // The cleared target is also saved, as id 0, since a folder id of the old workspace means
  // nothing in the new one.
  EXPECT_EQ(svc.saved_targets, std::vector<int64_t>{0});
  EXPECT_EQ(svc.state.Notice, i18n::Tf("已切换到工作空间：%s", "信息检索课题组"));
  EXPECT_FALSE(svc.state.NoticeErr);
  EXPECT_EQ(svc.refreshes, 1);
}

// A list read before a switch that arrives after it says nothing about the switched state: it
// is dropped, whichever of the two is applied first.
TEST_F(Picker, AListLoadedBeforeASwitchIsDroppedWhenItArrives) {
  Open();
  for (bool list_first : {true, false}) {
    SCOPED_TRACE(list_first ? "the list is applied first" : "the switch is applied first");
    // Puts back what the first pass changed: it ends with 1002 selected, a notice and one refresh
    // counted.
    svc.SetNotice("", false);
    svc.state.Cloud.WorkspaceID = 1001;
    svc.refreshes = 0;
    m.ws.selectedID = 1001;
    m.LoadWorkspaces(true);  // answers 1001 selected: read before the switch
    // Runs the load before the switch is even asked for. Its answer then waits for Wake, so the
    // Wake after the switch's task applies the list first and the switch second.
    if (list_first) tasks.RunNext();
    m.SwitchWorkspace(1002);
    if (list_first) {
      tasks.RunNext();
    } else {
      // Both tasks are queued here, the load being the older one. Running the newest lets the
      // switch finish and be applied while the load is still to come.
      tasks.RunNewest();  // the switch's answer comes back first
      m.Wake();
      tasks.RunNext();
    }
    m.Wake();
    Settle();
    // If the stale list were believed, its 1001 would differ from the local 1002 and pass for a
    // switch made on another client: the model would follow back to 1001, with another notice and
    // a second refresh.
    EXPECT_EQ(m.ws.selectedID, 1002) << "the selection does not jump back";
    EXPECT_EQ(svc.Snapshot().Notice, "已切换到工作空间：信息检索课题组") << "no false follow";
    EXPECT_EQ(svc.refreshes, 1) << "only the switch's refresh";
    // Dropping the answer must still end the load, or the flag would stay set.
    EXPECT_FALSE(m.ws.loading) << "the next load may start";
  }
}

TEST_F(Picker, ARefusedSwitchKeepsThePickerTheWorkspaceAndTheCaches) {
  Open();
  svc.switch_error = Error("切换工作空间失败：HTTP 500");
  m.PickWorkspace(1002);
  m.ConfirmWorkspaceSwitch();
  Settle();
  EXPECT_TRUE(m.ws.open);
  EXPECT_EQ(m.ws.err, "切换工作空间失败：HTTP 500");
  EXPECT_EQ(m.ws.selectedID, 1001);
  // The pick survives the refusal while the selection stays at 1001. The target and its saved
  // value are untouched, so they may be reset only after the service has accepted a switch.
  EXPECT_EQ(m.ws.pendingID, 1002);
  EXPECT_EQ(m.target.id, 13);
  EXPECT_TRUE(svc.saved_targets.empty());
}

TEST_F(Picker, ASwitchMadeOnAnotherClientIsFollowedOnlyWhenBothIdsAreKnownAndDiffer) {
  struct Case {
    const char* name;
    int64_t local, server;
    bool follows;
  } cases[] = {
      {"switched elsewhere", 1001, 1002, true},
      {"the same workspace", 1001, 1001, false},
      {"the server did not say", 1001, 0, false},
      {"no local workspace yet", 0, 1002, false},
  };
  // A followed switch changes the model and the service, so each case gets its own pair.
  for (const auto& c : cases) {
    testing::FakeService fresh_svc;
    fresh_svc.state.Phase = "ready";
    fresh_svc.state.Cloud.WorkspaceID = c.local;
    fresh_svc.workspaces_answer = Spaces(c.server);
    testing::ManualTasks fresh_tasks;
    Model fm({.svc = &fresh_svc, .disp = disp, .tasks = &fresh_tasks});
    fm.target.id = 13;
    fm.target.loaded = true;
    // What the service's refresh then publishes.
    fresh_svc.during_refresh = [&] {
      fresh_svc.state.Cloud.WorkspaceID = c.server;
      fresh_svc.state.Cloud.Workspace = "信息检索课题组";
    };
    fm.OpenWorkspacePicker();
    while (fresh_tasks.RunAll() > 0) fm.Wake();
    fm.Wake();
    EXPECT_EQ(fm.target.id, c.follows ? 0 : 13) << c.name;
    EXPECT_EQ(fresh_svc.refreshes, c.follows ? 1 : 0) << c.name;
    EXPECT_EQ(fresh_svc.state.Notice, c.follows ? i18n::Tf("当前工作空间已被其他端切换，已跟随为：%s", "信息检索课题组") : "")
        << c.name;
    if (c.follows) {
      EXPECT_EQ(fm.ws.selectedID, 1002) << c.name;
      EXPECT_EQ(fm.ws.pendingID, 1002) << c.name;
    }
  }
}

TEST_F(Picker, ASwitchDuringARunIsRefusedWithAHintOnTheDisabledButton) {
  Open();
  m.PickWorkspace(1002);
  svc.state.Run.Status = "running";
  // The model refuses by itself, without relying on the button being disabled in the dialog.
  m.ConfirmWorkspaceSwitch();
  EXPECT_EQ(m.ws.switching, 0);
  EXPECT_TRUE(svc.switches.empty());

  testing::HeadlessDriver d;
  // The page takes a new snapshot whenever it is drawn, so a status changed by the test shows
  // after the next frame.
  d.SetPage([&](kit::Ui& ui) { m.WorkspacePickerDialog(ui, svc.Snapshot()); });
  d.Frame(2);
  auto ok = d.Find(i18n::T("确定"));
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->enabled);
  ASSERT_TRUE(d.Hover(i18n::T("同步进行中，结束后才能切换工作空间")));
  EXPECT_TRUE(testing::ShowsTooltip(d.registry(), i18n::T("同步进行中，结束后才能切换工作空间")));
  svc.state.Run.Status = "completed";
  d.Frame();
  EXPECT_TRUE(d.Find(i18n::T("确定"))->enabled);
  EXPECT_TRUE(d.Click(i18n::T("确定")));
  EXPECT_EQ(m.ws.switching, 1002);
}

TEST_F(Picker, TheDialogShowsDisbandedRowsAsUnusableAndLongNamesWithATooltip) {
  auto spaces = Spaces(1001);
  spaces.Items.push_back({1005, "跨学科合作项目 · 知识组织与数字人文方向的长期共享工作空间", false, false});
  svc.workspaces_answer = spaces;
  Open();
  testing::HeadlessDriver d;
  d.SetPage([&](kit::Ui& ui) { m.WorkspacePickerDialog(ui, svc.Snapshot()); });
  d.Frame(2);
  EXPECT_TRUE(d.Shows(i18n::T("不可用")));
  EXPECT_TRUE(d.Shows(i18n::T("当前")));
  // A row is found by its label, the prefix followed by the name, whereas the tooltip checks below
  // look for the bare name.
  auto old = d.Find(i18n::T("工作空间 ") + "旧课题组");
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->clickable);
  d.Click(i18n::T("工作空间 ") + "旧课题组");
  // Still the workspace the load picked: the click on the disbanded row changed nothing.
  EXPECT_EQ(m.ws.pendingID, 1001);
  d.Hover(i18n::T("工作空间 ") + "信息检索课题组");
  EXPECT_FALSE(testing::ShowsTooltip(d.registry(), "信息检索课题组")) << "a short name has no tooltip";
  const std::string long_name = "跨学科合作项目 · 知识组织与数字人文方向的长期共享工作空间";
  d.Hover(i18n::T("工作空间 ") + long_name);
  EXPECT_TRUE(testing::ShowsTooltip(d.registry(), long_name));
  d.Click(i18n::T("工作空间 ") + "信息检索课题组");
  EXPECT_EQ(m.ws.pendingID, 1002);
  // Escape comes while 1002 is picked but not confirmed, so a dismissal that acted on the pick
  // would show up as a recorded switch.
  d.Press(platform::Key::kEscape);
  EXPECT_FALSE(m.ws.open) << "dismissed";
  EXPECT_TRUE(svc.switches.empty()) << "dismissal switches nothing";
}

}  // namespace
}  // namespace qb::workbench
