// The service's start of day, its current workspace, the one-time workspace backfill, its
// notices and its shutdown.
#include <gtest/gtest.h>

#include <thread>

#include "appsvc/interrupted.h"
#include "rig_test.h"

namespace qb::appsvc::testing {
namespace {

using i18n::T;
using i18n::Tf;

storage::Scope ScopeIn(int64_t workspace) { return storage::Scope{"zotero", "snapshot-abc", workspace, 0, ""}; }

class ServiceCoreTest : public RigTest {};

TEST_F(ServiceCoreTest, FreshServiceIsSignedOutAndIdle) {
  State st = St();
  EXPECT_EQ(st.Phase, app_phase::kLogin);
  EXPECT_EQ(st.Run.Status, run_status::kIdle);
  EXPECT_EQ(st.Notice, "");
  EXPECT_FALSE(st.Resumable);
  EXPECT_FALSE(svc().HasSession());
  EXPECT_EQ(svc().LogDir(), rig_->data_dir() + "/logs");
}

TEST_F(ServiceCoreTest, StartOfDayMarksInterruptedTasksAndRemembersTheLastUser) {
  storage::Store& store = rig_->store();
  int64_t first = Ok(store.CreateTask("full", ScopeIn(0)));
  int64_t second = Ok(store.CreateTask("incremental", ScopeIn(0)));
  Ok(store.SetConfig("ui.last_username", "alice"));
  Ok(store.SetConfig("ui.last_account", "alice@example.org"));
  Ok(store.SetConfig("ui.last_nickname", "爱丽丝"));

  EXPECT_FALSE(svc().Init());
  State st = St();
  EXPECT_EQ(st.Notice, Tf("上次有 %d 个同步任务未完成，可继续未完成清单。", 2));
  EXPECT_TRUE(st.NoticeErr);
  EXPECT_TRUE(st.Resumable);
  EXPECT_EQ(st.Phase, app_phase::kLogin);
  EXPECT_EQ(st.Username, "alice");
  EXPECT_EQ(st.Cloud.Account, "alice@example.org");
  EXPECT_EQ(st.Cloud.Nickname, "爱丽丝");
  EXPECT_EQ(st.Env.Dir, rig_->zotero_dir());
  ASSERT_TRUE(st.Last);
  EXPECT_EQ(st.Last->ID, second);
  EXPECT_EQ(st.Last->Status, "interrupted");
  EXPECT_EQ(st.Stats.Stopped, 2);
  EXPECT_EQ(Ok(store.GetTask(first))->Status, "interrupted");

  // With a stored session, the next start of day opens the workbench.
  SignIn();
  ASSERT_TRUE(rig_->Restart().has_value());
  EXPECT_TRUE(svc().Init());
  st = St();
  EXPECT_EQ(st.Phase, app_phase::kReady);
  EXPECT_EQ(st.Notice, "") << "no task was left running this time";
  EXPECT_FALSE(st.Resumable);
}

// A windowed run was killed and a headless start marked its task before the window started
// again: the window still announces it and offers the resume, once.
TEST_F(ServiceCoreTest, TasksAnotherStartMarkedAreAnnouncedOnceByTheNextWindow) {
  storage::Store& store = rig_->store();
  Ok(store.CreateTask("incremental", ScopeIn(0)));
  EXPECT_EQ(Ok(MarkInterruptedTasks(store, *logging::Default())), 1) << "the headless start's own step";
  EXPECT_EQ(Ok(MarkInterruptedTasks(store, *logging::Default())), 0);

  svc().Init();
  State st = St();
  EXPECT_EQ(st.Notice, Tf("上次有 %d 个同步任务未完成，可继续未完成清单。", 1));
  EXPECT_TRUE(st.NoticeErr);
  EXPECT_TRUE(st.Resumable);

  ASSERT_TRUE(rig_->Restart().has_value());
  svc().Init();
  EXPECT_EQ(St().Notice, "") << "announced once";
  EXPECT_FALSE(St().Resumable);
}

// While a run is active the newest task shown stays (the running task is not it yet); once
// the run has ended the refresh shows the run's own task.
TEST_F(ServiceCoreTest, ARefreshDuringARunKeepsTheNewestTaskShown) {
  const int64_t earlier = Ok(rig_->store().CreateTask("full", ScopeIn(kPersonalSpace)));
  Ok(rig_->store().FinishTask(earlier, "completed", ""));
  SignIn();
  ASSERT_TRUE(St().Last);
  ASSERT_EQ(St().Last->ID, earlier);
  auto key = rig_->library().AddItem({.type = "journalArticle", .fields = {{"title", "Alpha"}}});
  ASSERT_TRUE(key.has_value());
  Ok(rig_->library().AddAttachment({.parent = *key, .file_name = "Alpha.pdf", .content = "%PDF Alpha"}));
  auto add = rig_->cloud().Hold("LiteratureAdd", fakecloud::HoldPoint::kBeforeEffect);
  ASSERT_TRUE(add.has_value());
  ASSERT_TRUE(svc().StartSync({}).has_value());
  ASSERT_TRUE((*add)->AwaitArrivals(1));  // the run's task exists and is "running"

  svc().Refresh(Context::Background());
  ASSERT_TRUE(St().Last);
  EXPECT_EQ(St().Last->ID, earlier) << "the running task does not replace the one shown";

  (*add)->Release();
  ASSERT_TRUE(rig_->AwaitRunsEnded(1));
  svc().Refresh(Context::Background());
  ASSERT_TRUE(St().Last);
  EXPECT_GT(St().Last->ID, earlier);
  EXPECT_EQ(St().Last->Status, "completed");
}

TEST_F(ServiceCoreTest, CurrentWorkspaceComesFromTheRememberedSettingWhenValid) {
  Ok(rig_->store().CreateTask("full", ScopeIn(42)));
  Ok(rig_->store().CreateTask("full", ScopeIn(7)));
  struct Case {
    const char* setting;
    int64_t tasks;  // the statistics cover the tasks of the current workspace; 0 selects all
  } cases[] = {{"abc", 2}, {"-3", 2}, {" 42 ", 1}, {"7", 1}, {"", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Ok(rig_->store().SetConfig("cloud.last_workspace_id", c.setting));
    svc().Init();
    EXPECT_EQ(St().Stats.Tasks, c.tasks);
  }
}

TEST_F(ServiceCoreTest, WorkspaceBackfillMovesUnscopedRowsOnce) {
  storage::Store& store = rig_->store();
  int64_t before = Ok(store.CreateTask("full", ScopeIn(0)));
  SignIn();  // its refresh reads the selected workspace and backfills
  EXPECT_EQ(Ok(store.GetTask(before))->WorkspaceID, kPersonalSpace);
  EXPECT_EQ(svc().Setting("migration.workspace_scope_backfill"), "1");
  EXPECT_EQ(St().Cloud.WorkspaceID, kPersonalSpace);
  EXPECT_EQ(svc().Setting("cloud.last_workspace_id"), std::to_string(kPersonalSpace));

  int64_t after = Ok(store.CreateTask("full", ScopeIn(0)));
  svc().Refresh(Context::Background());
  EXPECT_EQ(Ok(store.GetTask(after))->WorkspaceID, 0) << "the backfill ran once";
}

TEST_F(ServiceCoreTest, FailedBackfillIsTriedAgainLater) {
  storage::Store& store = rig_->store();
  // The same mapping in workspace 0 and in the selected workspace: moving it must fail.
  Ok(store.SetMapping(ScopeIn(0), "ITEMAAAA", 5, 1));
  Ok(store.SetMapping(ScopeIn(kPersonalSpace), "ITEMAAAA", 6, 1));
  SignIn();
  EXPECT_EQ(svc().Setting("migration.workspace_scope_backfill"), "");
  EXPECT_NE(log_->Text().find("backfill workspace scope failed"), std::string::npos);

  Ok(store.DeleteMapping(ScopeIn(kPersonalSpace), "ITEMAAAA"));
  svc().Refresh(Context::Background());
  EXPECT_EQ(svc().Setting("migration.workspace_scope_backfill"), "1");
  EXPECT_EQ(Ok(store.GetMapping(ScopeIn(kPersonalSpace), "ITEMAAAA"))->LiteratureID, 5);
}

TEST_F(ServiceCoreTest, NoticesNotifyUntilTheNotifierIsRemoved) {
  const int seen = rig_->Notifications();
  svc().SetNotice("磁盘已满", true);
  State st = St();
  EXPECT_EQ(st.Notice, "磁盘已满");
  EXPECT_TRUE(st.NoticeErr);
  svc().ClearNotice();
  EXPECT_EQ(St().Notice, "");
  EXPECT_FALSE(St().NoticeErr);
  EXPECT_EQ(rig_->Notifications(), seen + 2);
  svc().SetNotifier({});
  svc().SetNotice("x", false);
  EXPECT_EQ(rig_->Notifications(), seen + 2);
}

// A refresh hangs in the cloud when the window closes: the shutdown ends it within its bound,
// and nothing of the service is used afterwards.
TEST_F(ServiceCoreTest, ShutdownEndsARefreshThatHangsInTheCloud) {
  SignIn();
  auto hold = rig_->cloud().Hold("GetUserProfile", fakecloud::HoldPoint::kBeforeEffect);
  ASSERT_TRUE(hold.has_value());
  std::jthread refresh([&] { svc().Refresh(Context::Background()); });
  ASSERT_TRUE((*hold)->AwaitArrivals(1));

  EXPECT_TRUE(svc().Shutdown());
  refresh.join();
  EXPECT_TRUE(svc().Shutdown()) << "idempotent";
  auto late = svc().Login(Context::Background(), kUser, kPassword, "");
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().Is(ErrShutDown()));
  EXPECT_FALSE(svc().Scan(Context::Background()).has_value());
  EXPECT_EQ(svc().Setting("ui.last_username"), "");
  (*hold)->Release();
}

}  // namespace
}  // namespace qb::appsvc::testing
