// Pause, cancel, resume, retry and shutdown of runs through the real service and engine, with
// the races set up by latches on the library's opening and on the fake cloud's routes.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "appsvc/folder_tree.h"
#include "run_fixture.h"

namespace qb::appsvc::testing {
namespace {

using fakecloud::Fault;
using fakecloud::HoldPoint;
using i18n::T;
using i18n::Tf;

class RunControlTest : public RunFixture {
 protected:
  // Starts a run that stops at the first literature add held by the fake (before or after its
  // effect); gives the hold.
  std::shared_ptr<fakecloud::RouteHold> StartHeldAtAdd(HoldPoint point, SyncOptions options = {}) {
    auto add = Hold("LiteratureAdd", point);
    ended_ = rig_->RunsEnded();
    auto started = svc().StartSync(options);
    EXPECT_TRUE(started.has_value()) << started.error().Text();
    EXPECT_TRUE(add->AwaitArrivals(1));
    return add;
  }
  void AwaitEnd() { ASSERT_TRUE(rig_->AwaitRunsEnded(ended_ + 1)) << "the run did not end"; }

  int ended_ = 0;
};

TEST_F(RunControlTest, PauseWhileTheLibraryOpensEndsPausedAndResumable) {
  AddPaper("Alpha");
  auto opened = rig_->HoldLibraryOpen();
  const int ended = rig_->RunsEnded();
  ASSERT_TRUE(svc().StartSync({}).has_value());
  ASSERT_TRUE(opened->AwaitArrivals(1));
  svc().Pause();
  EXPECT_EQ(St().Run.Status, run_status::kPausing);
  opened->Release();
  ASSERT_TRUE(rig_->AwaitRunsEnded(ended + 1));
  State st = St();
  EXPECT_EQ(st.Run.Status, run_status::kPaused);
  EXPECT_TRUE(st.Resumable);
  EXPECT_TRUE(HasLine(st.Run, T("正在暂停：当前条目处理完成后停止")));
  EXPECT_EQ(st.Run.Logs.back().Text, T("已暂停，可从断点继续"));
  EXPECT_EQ(LiteratureCount(), 0u);
}

TEST_F(RunControlTest, CancelAfterPauseEndsCancelled) {
  AddPaper("Alpha");
  auto add = StartHeldAtAdd(HoldPoint::kBeforeEffect);
  svc().Pause();
  svc().Cancel();
  EXPECT_EQ(St().Run.Status, run_status::kCancelling);
  AwaitEnd();
  State st = St();
  EXPECT_EQ(st.Run.Status, run_status::kCancelled);
  EXPECT_TRUE(st.Resumable);
  ASSERT_TRUE(st.Last);
  EXPECT_EQ(st.Last->Status, "cancelled") << "only a paused run's task is re-marked";
  add->Release();
}

// A pause while the cloud holds a literature add ends the run before the add is answered; the
// add's trace lets the resumed run find the literature instead of adding it again. The task of
// the paused run is re-marked "paused", and its details never show the trace.
TEST_F(RunControlTest, PauseWhileTheCloudHoldsAnAddAndResumeAddsNothingTwice) {
  AddPaper("Alpha");
  AddPaper("Beta");
  auto add = StartHeldAtAdd(HoldPoint::kAfterEffect);  // the literature exists, its answer waits
  svc().Pause();
  AwaitEnd();  // before the fake lets go
  EXPECT_EQ(add->Waiting(), 1) << "the add was still held when the run ended";
  State st = St();
  EXPECT_EQ(st.Run.Status, run_status::kPaused);
  ASSERT_GT(st.Run.TaskID, 0);
  auto task = rig_->store().GetTask(st.Run.TaskID);
  ASSERT_TRUE(task.has_value() && task->has_value());
  EXPECT_EQ((*task)->Status, "paused");
  EXPECT_EQ((*task)->ErrorMessage, "paused by user");
  ASSERT_TRUE(st.Last);
  EXPECT_EQ(st.Last->Status, "paused");

  auto detail = svc().TaskDetail(st.Run.TaskID);
  ASSERT_TRUE(detail.has_value()) << detail.error().Text();
  ASSERT_EQ(detail->Items.size(), 1u);
  EXPECT_EQ(detail->Items[0].Reason, T("任务被取消"));
  for (const LogLine& line : detail->Logs) EXPECT_EQ(line.Text.find("pending-add"), std::string::npos) << line.Text;

  add->Release();  // released, the hold still counts every add that passes it
  ASSERT_EQ(LiteratureCount(), 1u);
  RunToEnd([&] { return svc().Resume(); });
  EXPECT_EQ(St().Run.Status, run_status::kCompleted);
  EXPECT_EQ(LiteratureCount(), 2u);
  EXPECT_EQ(add->Arrivals(), 2) << "the held add is not sent again";
}

// After a restart the resume takes the saved options: the same collections and target folder.
TEST_F(RunControlTest, ResumeAfterARestartKeepsTheScopeAndTheTarget) {
  const std::string physics = AddCollection("Physics");
  const std::string biology = AddCollection("Biology");
  AddPaper("Alpha", {physics});
  AddPaper("Beta", {physics});
  AddPaper("Gamma", {biology});
  auto target = svc().CreateCloudFolder(Context::Background(), "Target", 0);
  ASSERT_TRUE(target.has_value()) << target.error().Text();
  SyncOptions options;
  options.Mode = "incremental";
  options.Collections = std::map<std::string, bool>{{physics, true}};
  options.TargetFolderID = *target;
  options.TargetFolderLabel = "Target";
  options.SelectedCount = 2;
  auto add = StartHeldAtAdd(HoldPoint::kAfterEffect, options);
  svc().Pause();
  AwaitEnd();
  add->Release();

  ASSERT_TRUE(rig_->Restart().has_value());
  svc().Init();
  RunToEnd([&] { return svc().Resume(); });
  State st = St();
  EXPECT_EQ(st.Run.Status, run_status::kCompleted);
  auto lits = Literatures();
  ASSERT_EQ(lits.size(), 2u) << "only the chosen collection";
  for (const auto& [title, path] : lits) {
    EXPECT_TRUE(HasPrefix(path, "Target/")) << title << " went to " << path;
    EXPECT_NE(title, "Gamma");
  }
  EXPECT_EQ(add->Arrivals(), 2) << "nothing was added twice";

  // A fresh data directory has nothing to resume.
  ASSERT_TRUE(rig_->store().SetConfig("sync.last_run_options", "").has_value());
  ASSERT_TRUE(rig_->Restart().has_value());
  auto refused = svc().Resume();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(FriendlyError(refused.error()), T("没有可继续的同步任务，请在同步准备页重新选择范围后开始"));
}

// Options that cannot be used (none kept, or unreadable) refuse the resume and drop its offer,
// so that the window stops showing it.
TEST_F(RunControlTest, AResumeWithoutUsableOptionsIsRefusedAndNoLongerOffered) {
  for (const char* saved : {"", "{not json"}) {
    SCOPED_TRACE(saved);
    Ok(rig_->store().CreateTask("incremental", storage::Scope{"zotero", "snapshot-abc", kPersonalSpace, 0, ""}));
    Ok(rig_->store().SetConfig("sync.last_run_options", saved));
    ASSERT_TRUE(rig_->Restart().has_value());
    svc().Init();
    ASSERT_TRUE(St().Resumable) << "a task was left running";
    auto refused = svc().Resume();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(FriendlyError(refused.error()), T("没有可继续的同步任务，请在同步准备页重新选择范围后开始"));
    EXPECT_FALSE(St().Resumable);
    EXPECT_EQ(St().Run.Status, run_status::kIdle);
  }
}

// A paused run belongs to its workspace: after a switch it is not offered and its resume is
// refused; switched on another client behind the window's back, the resumed run ends with the
// same sentence before it sends anything; back in its workspace it resumes there.
TEST_F(RunControlTest, AResumeRunsOnlyInTheWorkspaceOfItsRun) {
  AddPaper("Alpha");
  AddPaper("Beta");
  auto add = StartHeldAtAdd(HoldPoint::kBeforeEffect);
  svc().Pause();
  AwaitEnd();
  add->Release();
  ASSERT_TRUE(St().Resumable);
  const std::string sentence = T("该同步任务属于另一个工作空间，请先切换回该工作空间再继续");

  Ok(svc().SwitchWorkspace(Context::Background(), kTeamSpace, "课题组"));
  EXPECT_FALSE(St().Resumable) << "the run page stops offering it";
  auto refused = svc().Resume();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(FriendlyError(refused.error()), sentence);
  EXPECT_EQ(St().Run.Status, run_status::kPaused) << "nothing started";

  Ok(svc().SwitchWorkspace(Context::Background(), kPersonalSpace, "个人空间"));
  Ok(rig_->cloud().SelectWorkspace(kUser, kTeamSpace));  // another client switches
  RunToEnd([&] { return svc().Resume(); });
  EXPECT_EQ(St().Run.Status, run_status::kFailed);
  EXPECT_EQ(St().Run.Error, sentence);

  Ok(rig_->cloud().SelectWorkspace(kUser, kPersonalSpace));
  RunToEnd([&] { return svc().Resume(); });
  EXPECT_EQ(St().Run.Status, run_status::kCompleted);
  EXPECT_EQ(LiteratureCount(), 2u) << "both in the personal space";
  const json::Json dump = rig_->cloud().Dump();
  for (const auto& ws : dump["workspaces"]) {
    if (ws["id"] == kTeamSpace) {
      EXPECT_TRUE(ws["literatures"].empty()) << "nothing went to the team space";
    }
  }
}

// A run belongs to the workspace it was started in even when it ended before it read the
// server's selection (paused or cancelled while the library opened, or a library that could not
// be opened): after a switch it is not offered, and its resume, also after a restart, is refused
// with the sentence before anything is sent.
TEST_F(RunControlTest, ARunThatEndedBeforeReadingItsWorkspaceResumesOnlyInTheOneItStartedIn) {
  struct Case {
    const char* name;
    std::function<void()> end_run;
  } cases[] = {
      {"paused while the library opens",
       [this] {
         auto opened = rig_->HoldLibraryOpen();
         ASSERT_TRUE(svc().StartSync({}).has_value());
         ASSERT_TRUE(opened->AwaitArrivals(1));
         svc().Pause();
         opened->Release();
       }},
      {"cancelled while the library opens",
       [this] {
         auto opened = rig_->HoldLibraryOpen();
         ASSERT_TRUE(svc().StartSync({}).has_value());
         ASSERT_TRUE(opened->AwaitArrivals(1));
         svc().Cancel();
         opened->Release();
       }},
      {"a library that cannot be opened",
       [this] {
         Ok(rig_->store().SetConfig("source.zotero.dir", "/nonexistent/Zotero"));
         ASSERT_TRUE(svc().StartSync({}).has_value());
       }},
  };
  const std::string sentence = T("该同步任务属于另一个工作空间，请先切换回该工作空间再继续");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    AddPaper("Alpha");
    ASSERT_EQ(St().Cloud.WorkspaceID, kPersonalSpace);
    const int ended = rig_->RunsEnded();
    c.end_run();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(rig_->AwaitRunsEnded(ended + 1));
    Ok(rig_->store().SetConfig("source.zotero.dir", ""));
    ASSERT_TRUE(St().Resumable);

    Ok(svc().SwitchWorkspace(Context::Background(), kTeamSpace, "课题组"));
    EXPECT_FALSE(St().Resumable) << "not offered in the team space";
    const std::string status = St().Run.Status;
    auto refused = svc().Resume();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(FriendlyError(refused.error()), sentence);
    EXPECT_EQ(St().Run.Status, status) << "nothing started";

    ASSERT_TRUE(rig_->Restart().has_value());
    svc().Init();
    svc().Refresh(Context::Background());
    ASSERT_EQ(St().Cloud.WorkspaceID, kTeamSpace);
    refused = svc().Resume();
    ASSERT_FALSE(refused.has_value()) << "the saved run keeps its workspace";
    EXPECT_EQ(FriendlyError(refused.error()), sentence);

    Ok(svc().SwitchWorkspace(Context::Background(), kPersonalSpace, "我的文献库"));
    RunToEnd([&] { return svc().Resume(); });
    EXPECT_EQ(St().Run.Status, run_status::kCompleted);
    EXPECT_EQ(LiteratureCount(), 1u) << "into the personal space, where it started";
    const json::Json dump = rig_->cloud().Dump();
    for (const auto& ws : dump["workspaces"]) {
      if (ws["id"] == kTeamSpace) {
        EXPECT_TRUE(ws["literatures"].empty()) << "nothing went to the team space";
      }
    }
  }
}

// A run is offered for resuming only in its own workspace, and only when that is known. A run
// paused before it read the server's selection in a data directory whose account was never read,
// and options saved without a workspace, know none: while another client selects a workspace,
// they are not offered and their resume is refused, so that nothing goes into whichever
// workspace is selected; their items wait for the next run. A run of a known workspace resumes
// while it is selected and is refused in another.
TEST_F(RunControlTest, AResumeGoesOnOnlyInTheKnownWorkspaceOfItsRun) {
  const std::string no_resume = T("没有可继续的同步任务，请在同步准备页重新选择范围后开始");
  const std::string other_space = T("该同步任务属于另一个工作空间，请先切换回该工作空间再继续");
  auto pause_while_opening = [this] {
    auto opened = rig_->HoldLibraryOpen();
    const int ended = rig_->RunsEnded();
    ASSERT_TRUE(svc().StartSync({}).has_value());
    ASSERT_TRUE(opened->AwaitArrivals(1));
    svc().Pause();
    opened->Release();
    ASSERT_TRUE(rig_->AwaitRunsEnded(ended + 1));
    ASSERT_EQ(St().Run.Status, run_status::kPaused);
  };
  auto in_space = [this](int64_t id) {
    const json::Json dump = rig_->cloud().Dump();
    for (const auto& ws : dump["workspaces"]) {
      if (ws["id"] == id) return ws["literatures"].size();
    }
    return size_t{0};
  };
  struct Case {
    const char* name;
    std::function<void()> leave_unfinished;  // signs in and leaves a run unfinished
    int64_t selected;                        // by another client, meanwhile
    std::string refusal;                     // empty: it resumes in the personal space
  } cases[] = {
      {"paused before its workspace was read, the account never read",
       [&] {
         Ok(rig_->cloud().AddFault("GetSelectedWorkspace", Fault::Status(500)));
         SignIn();
         ASSERT_EQ(St().Cloud.WorkspaceID, 0) << "the sign-in's refresh did not read the workspace";
         pause_while_opening();
       },
       kTeamSpace, no_resume},
      {"options saved without a workspace, a task left running",
       [&] {
         SignIn();
         Ok(rig_->store().CreateTask("incremental", storage::Scope{"zotero", "snapshot-abc", kPersonalSpace, 0, ""}));
         Ok(rig_->store().SetConfig("sync.last_run_options", R"({"mode":"incremental","attachments":true})"));
         ASSERT_TRUE(rig_->Restart().has_value());
         svc().Init();
         EXPECT_FALSE(St().Resumable) << "not offered at the start of day";
       },
       kTeamSpace, no_resume},
      {"paused in its workspace, still selected", [&] { SignIn(); pause_while_opening(); }, kPersonalSpace, ""},
      {"paused in its workspace, another one selected", [&] { SignIn(); pause_while_opening(); }, kTeamSpace,
       other_space},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    RigTest::SetUp();
    AddPaper("Alpha");
    c.leave_unfinished();
    if (HasFatalFailure()) return;
    Ok(rig_->cloud().SelectWorkspace(kUser, c.selected));
    svc().Refresh(Context::Background());
    ASSERT_EQ(St().Cloud.WorkspaceID, c.selected);
    EXPECT_EQ(St().Resumable, c.refusal.empty());

    if (c.refusal.empty()) {
      RunToEnd([&] { return svc().Resume(); });
      EXPECT_EQ(St().Run.Status, run_status::kCompleted);
      EXPECT_EQ(in_space(kPersonalSpace), 1u);
      continue;
    }
    const std::string status = St().Run.Status;
    auto refused = svc().Resume();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(FriendlyError(refused.error()), c.refusal);
    EXPECT_EQ(St().Run.Status, status) << "nothing started";
    EXPECT_FALSE(St().Resumable);
    EXPECT_EQ(in_space(kPersonalSpace) + in_space(kTeamSpace), 0u) << "nothing was sent";

    // The run's item waits for the next run, which goes into the workspace selected now.
    Sync();
    EXPECT_EQ(St().Run.Status, run_status::kCompleted);
    EXPECT_EQ(in_space(c.selected), 1u);
  }
}

// A target folder deleted in the cloud and built again by the run is the target from then on,
// for the window and for a resume.
TEST_F(RunControlTest, RebuiltTargetFolderIsSavedAsTheTarget) {
  const std::string physics = AddCollection("Physics");
  AddPaper("Alpha", {physics});
  Sync();  // makes the folders "来自 Zotero" and "来自 Zotero/Physics"
  auto folders = svc().ListCloudFolders(Context::Background());
  ASSERT_TRUE(folders.has_value());
  int64_t target = 0;
  for (const FolderView& row : *folders) {
    if (row.Name == "Physics") target = row.ID;
  }
  ASSERT_GT(target, 0);
  SyncOptions options;
  options.TargetFolderID = target;
  options.TargetFolderLabel = FolderPath(*folders, target);
  ASSERT_TRUE(svc().SaveTargetFolder(target).has_value());
  Sync(options);
  ASSERT_EQ(St().Run.Status, run_status::kCompleted);

  ASSERT_TRUE(rig_->cloud().DeleteFolder(kPersonalSpace, target).has_value());
  Sync(options);
  ASSERT_EQ(St().Run.Status, run_status::kCompleted);
  const int64_t rebuilt = svc().SavedTargetFolder();
  EXPECT_GT(rebuilt, 0);
  EXPECT_NE(rebuilt, target);
  folders = svc().ListCloudFolders(Context::Background());
  ASSERT_TRUE(folders.has_value());
  EXPECT_EQ(FolderPath(*folders, rebuilt), "来自 Zotero / Physics");

  // The resume goes into the rebuilt folder, not into the deleted one.
  const size_t before = LiteratureCount();
  RunToEnd([&] { return svc().Resume(); });
  EXPECT_EQ(St().Run.Status, run_status::kCompleted);
  EXPECT_EQ(St().Run.Uploaded, 0) << "everything is already in the rebuilt target";
  EXPECT_EQ(LiteratureCount(), before);
}

// A retry goes back into the failed task's own target folder, with the chosen keys as its only
// scope, and says how many keys it did not find.
TEST_F(RunControlTest, RetryGoesBackIntoTheTasksFolder) {
  const std::string physics = AddCollection("Physics");
  AddPaper("Alpha", {physics});
  AddPaper("Beta", {physics});
  auto first_target = svc().CreateCloudFolder(Context::Background(), "First", 0);
  auto second_target = svc().CreateCloudFolder(Context::Background(), "Second", 0);
  ASSERT_TRUE(first_target && second_target);
  ASSERT_TRUE(rig_->cloud().AddFault("LiteratureAdd", Fault::Status(400, "bad body", "text/plain")).has_value());
  SyncOptions into_first;
  into_first.TargetFolderID = *first_target;
  into_first.TargetFolderLabel = "First";
  Sync(into_first);
  const int64_t failed_task = St().Run.TaskID;
  ASSERT_EQ(St().Run.Status, run_status::kPartialFailed);
  auto detail = svc().TaskDetail(failed_task);
  ASSERT_TRUE(detail.has_value());
  std::string failed_key, failed_title;
  for (const TaskItemView& item : detail->Items) {
    if (item.Status == "failed") failed_key = item.SourceKey, failed_title = item.Title;
  }
  ASSERT_FALSE(failed_key.empty());
  // The user moves on to another target before retrying.
  SyncOptions into_second = into_first;
  into_second.TargetFolderID = *second_target;
  into_second.TargetFolderLabel = "Second";
  into_second.Collections = std::map<std::string, bool>{};  // nothing chosen
  Sync(into_second);

  RunToEnd([&] { return svc().RetryFailed(failed_task, {failed_key, "NOSUCH1"}, false); });
  State st = St();
  EXPECT_EQ(st.Run.Mode, "retry");
  EXPECT_EQ(st.Run.Status, run_status::kCompleted);
  EXPECT_TRUE(HasLine(st.Run, T("{0} 条未在本地库中找到，未重试", 1)));
  EXPECT_TRUE(HasLine(st.Run, Tf("重试完成：%s", "completed")));
  auto lits = Literatures();
  ASSERT_EQ(lits.size(), 2u);
  EXPECT_TRUE(HasPrefix(lits.at(failed_title), "First/")) << lits.at(failed_title);

  // Keys the library does not have: nothing was retried, and it does not read as completed.
  RunToEnd([&] { return svc().RetryFailed(failed_task, {"NOSUCH1"}, false); });
  st = St();
  EXPECT_EQ(st.Run.Status, run_status::kFailed);
  EXPECT_EQ(st.Run.Error, T("所选条目均未在本地库中找到，没有重试任何条目"));
  auto unknown = svc().RetryFailed(987654, {"X"}, false);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(FriendlyError(unknown.error()), T("任务不存在"));
}

// A retry with no key to retry says so and leaves the last run shown as it was.
TEST_F(RunControlTest, RetryWithNothingToRetrySaysSo) {
  AddPaper("Alpha");
  Sync();
  const State before = St();
  const int64_t task = before.Run.TaskID;
  ASSERT_EQ(before.Run.Status, run_status::kCompleted);
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    bool all;
  } cases[] = {
      {"no key chosen", {}, false},
      {"only empty keys", {"", ""}, false},
      {"all failed items of a task without any", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = svc().RetryFailed(task, c.keys, c.all);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(FriendlyError(r.error()), T("没有需要重试的条目"));
    EXPECT_EQ(St().Run.Status, run_status::kCompleted);
    EXPECT_EQ(St().Run.TaskID, task);
  }
}

// Shutting the window during an upload cancels the run and returns only once the run's task
// record and run log are written, so the store can be closed right after.
TEST_F(RunControlTest, ShutdownDuringAnUploadReturnsAfterTheTaskIsWritten) {
  AddPaper("Alpha");
  auto add = StartHeldAtAdd(HoldPoint::kBeforeEffect);
  EXPECT_TRUE(svc().Shutdown());
  const int64_t task = St().Run.TaskID;
  ASSERT_GT(task, 0);
  EXPECT_EQ(rig_->store().GetTask(task).value()->Status, "cancelled");
  auto saved = rig_->store().TaskLogs(task);
  ASSERT_TRUE(saved.has_value());
  ASSERT_FALSE(saved->empty());
  EXPECT_EQ(saved->back().Text, St().Run.Logs.back().Text);
  ASSERT_TRUE(rig_->store().Close().has_value());  // what the entry does next
  EXPECT_FALSE(svc().StartSync({}).has_value());
  add->Release();
}

// A run that does not stop within the bound (its library never opens): the first shutdown
// waits the bound once and says so; a second one gives the same answer without waiting again.
class StuckRunTest : public RunControlTest {
 protected:
  RigOptions Options() const override { return {.shutdown_bound = std::chrono::milliseconds(300)}; }
};

TEST_F(StuckRunTest, ShutdownWaitsForAStuckRunOnce) {
  auto opened = rig_->HoldLibraryOpen();
  ASSERT_TRUE(svc().StartSync({}).has_value());
  ASSERT_TRUE(opened->AwaitArrivals(1));
  EXPECT_FALSE(svc().Shutdown());
  EXPECT_FALSE(svc().Shutdown());
  auto count = [&] {
    const std::string text = log_->Text();
    size_t n = 0;
    for (size_t at = text.find("shutdown did not end"); at != std::string::npos; at = text.find("shutdown did not end", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(), 1u) << "one wait, one report";
  opened->Release();
  ASSERT_TRUE(rig_->AwaitRunsEnded(1));
}

// The window closes while a sign-out waits for a run that does not stop: the shutdown ends the
// sign-out's wait too, and the session is removed as the user asked.
TEST_F(StuckRunTest, ASignOutWaitingForAStuckRunEndsWithTheShutdown) {
  auto opened = rig_->HoldLibraryOpen();
  ASSERT_TRUE(svc().StartSync({}).has_value());
  ASSERT_TRUE(opened->AwaitArrivals(1));
  auto signed_out = std::async(std::launch::async, [&] { return svc().Logout(); });
  while (St().Run.Status != run_status::kCancelling) std::this_thread::yield();  // it waits now
  EXPECT_FALSE(svc().Shutdown());
  const bool returned = signed_out.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the sign-out still waits for the run";
  opened->Release();
  EXPECT_TRUE(signed_out.get().has_value());
  EXPECT_FALSE(svc().HasSession());
  ASSERT_TRUE(rig_->AwaitRunsEnded(1));
}

// Signing out during a run cancels the run and waits for it: it never goes on with the next
// user's session.
TEST_F(RunControlTest, SignOutDuringARunCancelsItFirst) {
  AddPaper("Alpha");
  auto add = StartHeldAtAdd(HoldPoint::kBeforeEffect);
  ASSERT_TRUE(svc().Logout().has_value());
  State st = St();
  EXPECT_EQ(st.Run.Status, run_status::kCancelled) << "ended before the sign-out returned";
  EXPECT_EQ(st.Phase, app_phase::kLogin);
  EXPECT_EQ(rig_->RunsEnded(), ended_ + 1);
  add->Release();
}

// A run started the moment the previous one shows its end: the new run starts clean, and the
// previous run's task keeps its own log.
TEST_F(RunControlTest, StartRightAfterARunEnded) {
  AddPaper("Alpha");
  const int ended = rig_->RunsEnded();
  ASSERT_TRUE(svc().StartSync({}).has_value());
  while (IsActive(St().Run.Status)) std::this_thread::yield();
  ASSERT_TRUE(svc().StartSync({}).has_value());
  EXPECT_EQ(St().Run.Status, run_status::kScanning);
  EXPECT_EQ(St().Run.TaskID, 0);
  ASSERT_TRUE(rig_->AwaitRunsEnded(ended + 2));
  auto history = svc().History(0);
  ASSERT_TRUE(history.has_value());
  ASSERT_EQ(history->size(), 2u);
  const int64_t second = (*history)[0].ID, first = (*history)[1].ID;
  EXPECT_EQ(St().Run.TaskID, second);
  auto first_log = rig_->store().TaskLogs(first);
  auto second_log = rig_->store().TaskLogs(second);
  ASSERT_TRUE(first_log && second_log);
  // Each task keeps its own run's lines, one run each.
  for (const auto* log : {&*first_log, &*second_log}) {
    auto connected = std::count_if(log->begin(), log->end(), [](const auto& l) { return HasPrefix(l.Text, "已连接"); });
    auto finished = std::count_if(log->begin(), log->end(), [](const auto& l) { return l.Text == T("同步完成"); });
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(finished, 1);
  }
  EXPECT_EQ(second_log->size(), St().Run.Logs.size());
  EXPECT_EQ(second_log->front().Text, St().Run.Logs.front().Text);
}

}  // namespace
}  // namespace qb::appsvc::testing
