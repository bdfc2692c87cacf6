// Sync runs through the real service and engine, against the fake cloud and a Zotero library
// built from Zotero's own schema: refusals, and how a run ends.
#include <gtest/gtest.h>

#include <thread>

#include "run_fixture.h"

namespace qb::appsvc::testing {
namespace {

using fakecloud::Fault;
using i18n::T;
using i18n::Tf;

class RunTest : public RunFixture {};

TEST_F(RunTest, RefusedWithoutSessionOrWhileARunIsActive) {
  AddPaper("Alpha");
  ASSERT_TRUE(rig_->cloud().AddFault("LiteratureAdd", Fault::Status(400, "bad body", "text/plain")).has_value());
  Sync();  // a task with a failed item to retry
  const int64_t task = St().Run.TaskID;
  ASSERT_GT(task, 0);
  auto opened = rig_->HoldLibraryOpen();
  ASSERT_TRUE(svc().StartSync({}).has_value());
  ASSERT_TRUE(opened->AwaitArrivals(1));
  EXPECT_EQ(St().Run.Status, run_status::kScanning);

  struct Case {
    const char* name;
    std::function<Result<>()> start;
  } cases[] = {
      {"start", [&] { return svc().StartSync({}); }},
      {"resume", [&] { return svc().Resume(); }},
      {"retry", [&] { return svc().RetryFailed(task, {}, true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int seen = rig_->Notifications();
    auto r = c.start();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(FriendlyError(r.error()), T("已有同步任务正在运行"));
    EXPECT_EQ(St().Run.Status, run_status::kScanning);
    EXPECT_EQ(rig_->Notifications(), seen);
  }
  const int ended = rig_->RunsEnded();
  opened->Release();
  ASSERT_TRUE(rig_->AwaitRunsEnded(ended + 1));

  ASSERT_TRUE(svc().Logout().has_value());
  const State before = St();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " while signed out");
    auto r = c.start();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(FriendlyError(r.error()), T("请先登录"));
    EXPECT_EQ(St().Run.Status, before.Run.Status);
    EXPECT_EQ(St().Run.Logs.size(), before.Run.Logs.size());
  }
}

// Each way a run can end, through the real engine: its status, its error sentence, whether it
// can be resumed, its closing lines, and its task record with the saved run log.
TEST_F(RunTest, HowARunEnds) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string status;
    std::function<std::string(const State&)> error;
    std::string task_status;  // "" when the run ended before making a task
    bool resumable;
    std::function<std::string(const State&)> line;  // a line the run log holds
  };
  auto none = [](const State&) { return std::string(); };
  const std::vector<Case> cases = {
      {"completed", [this] { AddPaper("Alpha"), AddPaper("Beta"); }, "completed", none, "completed",
       false, [](const State&) { return T("同步完成"); }},
      {"partial-failed with the first reason",
       [this] {
         AddPaper("Alpha"), AddPaper("Beta");
         ASSERT_TRUE(rig_->cloud().AddFault("LiteratureAdd", Fault::Status(400, "bad body", "text/plain")).has_value());
       },
       "partial-failed",
       [](const State& st) {
         return Tf("%d 条失败，首条原因：%s", 1, st.Run.Items.empty() ? "?" : st.Run.Items.front().Reason);
       },
       "partial-failed", false, [](const State& st) { return st.Run.Error; }},
      {"every item failed",
       [this] {
         AddPaper("Alpha");
         ASSERT_TRUE(rig_->cloud().AddFault("LiteratureAdd", Fault::Status(400, "bad body", "text/plain")).has_value());
       },
       "failed",
       [](const State& st) {
         return Tf("%d 条失败，首条原因：%s", 1, st.Run.Items.empty() ? "?" : st.Run.Items.front().Reason);
       },
       "failed", false, [](const State& st) { return st.Run.Error; }},
      {"refused for quota",
       [this] {
         AddPaper("Alpha"), AddPaper("Beta"), AddPaper("Gamma");
         fakecloud::QuotaSeed quota;
         quota.unlimited = false;
         quota.literature_total = 2;
         quota.literature_used = 2;
         quota.storage_total = int64_t{1} << 30;
         ASSERT_TRUE(rig_->cloud().SetQuota(kPersonalSpace, quota).has_value());
       },
       "failed", [](const State&) { return PrecheckMessage("LITERATURE_QUOTA_INSUFFICIENT"); }, "failed", true,
       [](const State&) { return T("同步失败：") + PrecheckMessage("LITERATURE_QUOTA_INSUFFICIENT"); }},
      {"pre-check refused",
       [this] {
         AddPaper("Alpha");
         fakecloud::QuotaSeed quota;
         quota.precheck_fail_code = "MEMBER_EXPIRED";
         ASSERT_TRUE(rig_->cloud().SetQuota(kPersonalSpace, quota).has_value());
       },
       "failed", [](const State&) { return PrecheckMessage("MEMBER_EXPIRED"); }, "failed", true,
       [](const State&) { return T("同步失败：") + PrecheckMessage("MEMBER_EXPIRED"); }},
      {"literature quota with room for part of the run",
       [this] {
         AddPaper("Alpha"), AddPaper("Beta"), AddPaper("Gamma");
         fakecloud::QuotaSeed quota;
         quota.unlimited = false;
         quota.literature_total = 2;
         quota.storage_total = int64_t{1} << 30;
         ASSERT_TRUE(rig_->cloud().SetQuota(kPersonalSpace, quota).has_value());
       },
       "failed",
       [](const State&) {
         return Tf("文献数量额度不足：本次同步需要 %d 篇，额度只剩 %d 篇，本次同步未开始。请扩容或清理云端文献后重试。", 3, 2);
       },
       "failed", true,
       [](const State&) {
         return T("同步失败：") + Tf("文献数量额度不足：本次同步需要 %d 篇，额度只剩 %d 篇，本次同步未开始。请扩容或清理云端文献后重试。", 3, 2);
       }},
      {"literature quota used up by another client after the pre-check",
       [this] {
         AddPaper("Alpha"), AddPaper("Beta");
         fakecloud::QuotaSeed quota;
         quota.unlimited = false;
         quota.literature_total = 1;
         quota.storage_total = int64_t{1} << 30;
         ASSERT_TRUE(rig_->cloud().SetQuota(kPersonalSpace, quota).has_value());
         // The run's own pre-check was admitted before the quota was used.
         ASSERT_TRUE(rig_->cloud()
                         .AddFault("UploadPrecheck",
                                   Fault::Status(200, R"({"code":200,"msg":"success","data":{"allowed":true}})"))
                         .has_value());
       },
       "failed",
       [](const State&) {
         return Tf("文献数量额度不足：本次同步已上传 %d 条后停止，其余还需要 %d 篇，额度只剩 %d 篇。请扩容或清理云端文献后重试，其余条目会在下次同步时继续。",
                   1, 1, 0);
       },
       "failed", true,
       [](const State& st) { return T("同步失败：") + st.Run.Error; }},
      {"library that cannot be opened",
       [this] { ASSERT_TRUE(rig_->store().SetConfig("source.zotero.dir", "/nonexistent/Zotero").has_value()); },
       "failed",
       [](const State&) {
         return T("未找到 {0} 数据目录（{1}）。请先安装并运行一次 {0}，或在设置里把数据目录改成正确路径。", "Zotero",
                  "/nonexistent/Zotero");
       },
       "", true, [](const State& st) { return T("同步失败：") + st.Run.Error; }},
      {"session gone",
       [this] {
         AddPaper("Alpha");
         rig_->cloud().ExpireAccessTokens();
         rig_->cloud().RevokeRefreshTokens();
       },
       "login-expired", [](const State&) { return T("登录状态已失效，请重新登录。"); }, "", true,
       [](const State&) { return T("同步失败：") + T("登录状态已失效，请重新登录。"); }},
      {"nothing to sync", []  {}, "completed", none, "completed", false,
       [](const State&) {
         return T("本次没有需要同步的条目（增量无变化）：云端已删除的文献会自动重传，若仍无变化请确认所选工作空间与同步范围");
       }},
      {"everything already synced",
       [this] {
         AddPaper("Alpha");
         Sync();
       },
       "completed", none, "completed", false,
       [](const State&) {
         return T("本次未新增任何条目：所选文献在目标目录下已存在，或不在本次范围。如需分发到另一个目录，请切换目标目录后重新同步。");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange();
    if (HasFatalFailure()) return;
    Sync();
    const State st = St();
    EXPECT_EQ(st.Run.Status, c.status);
    EXPECT_EQ(st.Run.Error, c.error(st));
    EXPECT_EQ(st.Resumable, c.resumable);
    EXPECT_TRUE(HasLine(st.Run, c.line(st))) << ::testing::PrintToString(Texts(st.Run.Logs));
    if (c.status == run_status::kCompleted) {
      EXPECT_EQ(st.Run.Phase, kPhaseDone);
    }
    if (c.task_status.empty()) {
      EXPECT_EQ(st.Run.TaskID, 0) << "no task was made";
      continue;
    }
    ASSERT_GT(st.Run.TaskID, 0);
    ASSERT_TRUE(st.Last);
    EXPECT_EQ(st.Last->ID, st.Run.TaskID);
    EXPECT_EQ(st.Last->Status, c.task_status);
    // The run page, the history and the overview tell the same outcome and the same counts.
    EXPECT_EQ(st.Run.Status, st.Last->Status);
    EXPECT_EQ(st.Run.Total, st.Last->Total);
    EXPECT_EQ(st.Run.Uploaded, st.Last->Uploaded);
    EXPECT_EQ(st.Run.Skipped, st.Last->Skipped);
    EXPECT_EQ(st.Run.Failed, st.Last->Failed);
    if (!st.Resumable) {
      EXPECT_EQ(st.Run.Phase, kPhaseDone) << "a run that went through finished every stage";
    } else {
      EXPECT_NE(st.Run.Phase, kPhaseDone) << "a run that stopped did not finish its last stage";
    }
    auto saved = rig_->store().TaskLogs(st.Run.TaskID);
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->size(), st.Run.Logs.size()) << "the task keeps the run's log";
    for (size_t i = 0; i < saved->size(); ++i) {
      EXPECT_EQ((*saved)[i].Text, st.Run.Logs[i].Text);
      EXPECT_EQ((*saved)[i].Level, st.Run.Logs[i].Level);
    }
  }
}

// A session that ends during a run (its refresh token refused) sends the window back to the
// sign-in page and keeps the run resumable.
TEST_F(RunTest, SessionThatEndsDuringARunEndsItLoginExpired) {
  AddPaper("Alpha");
  AddPaper("Beta");
  auto add = Hold("LiteratureAdd", fakecloud::HoldPoint::kBeforeEffect);
  const int ended = rig_->RunsEnded();
  ASSERT_TRUE(svc().StartSync({}).has_value());
  ASSERT_TRUE(add->AwaitArrivals(1));
  rig_->cloud().ExpireAccessTokens();
  rig_->cloud().RevokeRefreshTokens();
  add->Release();
  ASSERT_TRUE(rig_->AwaitRunsEnded(ended + 1));

  State st = St();
  EXPECT_EQ(st.Run.Status, run_status::kLoginExpired);
  EXPECT_EQ(st.Phase, app_phase::kLogin);
  EXPECT_TRUE(st.Resumable);
  EXPECT_EQ(st.Notice, T("登录已过期，请重新登录后继续未完成的同步。"));
  EXPECT_TRUE(st.NoticeErr);
  EXPECT_FALSE(svc().HasSession());
  ASSERT_GT(st.Run.TaskID, 0);
  EXPECT_EQ(LiteratureCount(), 0u);
  // History and the overview say why it ended, not that it failed.
  auto task = rig_->store().GetTask(st.Run.TaskID);
  ASSERT_TRUE(task.has_value() && *task);
  EXPECT_EQ((*task)->Status, run_status::kLoginExpired);
  EXPECT_FALSE((*task)->ErrorMessage.empty());
  ASSERT_TRUE(st.Last);
  EXPECT_EQ(st.Last->Status, run_status::kLoginExpired);

  // Signed in again, the resume finishes the work.
  SignIn();
  RunToEnd([&] { return svc().Resume(); });
  EXPECT_EQ(St().Run.Status, run_status::kCompleted);
  EXPECT_EQ(LiteratureCount(), 2u);
}

// The overview counts the cloud's folders; the folder list also holds every literature record.
TEST_F(RunTest, OverviewCountsCloudFoldersNotRecords) {
  const std::string physics = AddCollection("Physics");
  AddPaper("Alpha", {physics});
  AddPaper("Beta", {physics});
  AddPaper("Gamma");
  Sync();
  ASSERT_EQ(LiteratureCount(), 3u);
  svc().Refresh(Context::Background());
  size_t folders = 0;
  const json::Json dump = rig_->cloud().Dump();
  for (const auto& ws : dump["workspaces"]) {
    if (ws["id"] == kPersonalSpace) folders = ws["folders"].size();
  }
  EXPECT_EQ(folders, 2u) << "the library's folder and its collection";
  EXPECT_EQ(St().Cloud.Folders, 2);
}

// Only the task the run created is touched at its end: a run that fails before making one
// leaves the newest task and its saved log alone.
TEST_F(RunTest, RunFailingBeforeItsTaskLeavesThePreviousTaskAlone) {
  AddPaper("Alpha");
  Sync();
  const int64_t first = St().Run.TaskID;
  auto first_log = rig_->store().TaskLogs(first);
  ASSERT_TRUE(first_log.has_value());
  ASSERT_FALSE(first_log->empty());

  rig_->cloud().ExpireAccessTokens();
  ASSERT_TRUE(rig_->cloud().AddFault("Token", Fault::Status(500, "{}")).has_value());
  Sync();  // the workspace cannot be read: no task
  State st = St();
  EXPECT_EQ(st.Run.Status, run_status::kFailed);
  EXPECT_EQ(st.Run.TaskID, 0);
  ASSERT_TRUE(st.Last);
  EXPECT_EQ(st.Last->ID, first);
  EXPECT_EQ(st.Last->Status, "completed");
  EXPECT_EQ(rig_->store().TaskLogs(first).value(), *first_log);
}

// The run names the workspace it belongs to: the one current as it starts, else the one it
// reads from the server. Shown another workspace (switched to, or followed after signing out and
// in), the service shows that workspace's newest task and statistics, and the run stays named
// by its own, so that the window does not take it for a run of the workspace shown.
TEST_F(RunTest, TheRunNamesItsWorkspace) {
  AddPaper("Alpha");
  Sync();
  State st = St();
  ASSERT_EQ(st.Run.Status, run_status::kCompleted);
  EXPECT_EQ(st.Run.WorkspaceID, kPersonalSpace);
  ASSERT_TRUE(st.Last);

  auto team_shown = [this](const char* when) {
    SCOPED_TRACE(when);
    const State shown = St();
    EXPECT_EQ(shown.Cloud.WorkspaceID, kTeamSpace);
    EXPECT_FALSE(shown.Last) << "the team space has no task";
    EXPECT_EQ(shown.Stats.Tasks, 0);
    EXPECT_EQ(shown.Run.WorkspaceID, kPersonalSpace);
    EXPECT_EQ(shown.Run.Status, run_status::kCompleted);
  };
  Ok(svc().SwitchWorkspace(Context::Background(), kTeamSpace, "课题组"));
  team_shown("switched");
  Ok(svc().Logout());
  SignIn();
  team_shown("signed out and in");

  // A data directory whose account was never read: the run takes the workspace it reads.
  TearDown();
  RigTest::SetUp();
  Ok(rig_->cloud().AddFault("GetSelectedWorkspace", Fault::Status(500)));
  SignIn();
  ASSERT_EQ(St().Cloud.WorkspaceID, 0);
  AddPaper("Alpha");
  Sync();
  EXPECT_EQ(St().Run.Status, run_status::kCompleted);
  EXPECT_EQ(St().Run.WorkspaceID, kPersonalSpace);
}

// With a slow gateway the account's read is still out when a run or a retry ends: the figures
// of the local store (the statistics, the newest task, the synced count) are shown at once.
TEST_F(RunTest, TheLocalFiguresAreShownWhenARunOrRetryEndsWithoutWaitingForTheCloud) {
  AddPaper("Alpha");
  AddPaper("Beta");
  ASSERT_EQ(St().Cloud.SyncedItems, 0);
  Ok(rig_->cloud().AddFault("LiteratureAdd", Fault::Status(400, "bad body", "text/plain")));
  auto profile = Hold("GetUserProfile", fakecloud::HoldPoint::kBeforeEffect);
  std::thread refresh([this] { svc().RefreshAccount(Context::Background()); });
  ASSERT_TRUE(profile->AwaitArrivals(1)) << "the account's read is out";

  Sync();
  State st = St();
  ASSERT_EQ(st.Run.Status, run_status::kPartialFailed);
  const int64_t run_task = st.Run.TaskID;
  EXPECT_EQ(st.Cloud.SyncedItems, 1);
  ASSERT_TRUE(st.Last);
  EXPECT_EQ(st.Last->ID, run_task);
  EXPECT_EQ(st.Stats.Tasks, 1);
  EXPECT_EQ(st.Stats.FailedItems, 1);

  RunToEnd([&] { return svc().RetryFailed(run_task, {}, true); });
  st = St();
  ASSERT_EQ(st.Run.Status, run_status::kCompleted);
  EXPECT_EQ(st.Run.WorkspaceID, kPersonalSpace) << "the retry's task's";
  EXPECT_EQ(st.Cloud.SyncedItems, 2);
  ASSERT_TRUE(st.Last);
  EXPECT_GT(st.Last->ID, run_task) << "the retry's task";
  EXPECT_EQ(st.Last->Status, "completed");
  EXPECT_EQ(st.Stats.Tasks, 2);

  EXPECT_EQ(profile->Waiting(), 1) << "all this while the account's read was out";
  profile->Release();
  refresh.join();
  EXPECT_EQ(St().Cloud.SyncedItems, 2);
}

TEST_F(RunTest, SwitchingWorkspaceIsRefusedWhileARunIsActive) {
  auto opened = rig_->HoldLibraryOpen();
  const int ended = rig_->RunsEnded();
  ASSERT_TRUE(svc().StartSync({}).has_value());
  ASSERT_TRUE(opened->AwaitArrivals(1));
  auto refused = svc().SwitchWorkspace(Context::Background(), kTeamSpace, "课题组");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(FriendlyError(refused.error()), T("已有同步任务正在运行"));
  EXPECT_EQ(rig_->cloud().Count("SwitchWorkspace"), 0u);
  opened->Release();
  ASSERT_TRUE(rig_->AwaitRunsEnded(ended + 1));

  ASSERT_TRUE(svc().SwitchWorkspace(Context::Background(), kTeamSpace, "课题组").has_value());
  EXPECT_EQ(St().Cloud.WorkspaceID, kTeamSpace);
  EXPECT_EQ(St().Cloud.Workspace, "课题组");
  EXPECT_EQ(svc().Setting("cloud.last_workspace_id"), std::to_string(kTeamSpace));
}

}  // namespace
}  // namespace qb::appsvc::testing
