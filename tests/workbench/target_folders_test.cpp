// The target folder cache over a fake service with a manual task runner: binding to the
// workspace, loads one at a time with a queued refresh, generations that drop stale results,
// the stored target, the picker's tree and new sub-folders.
#include <gtest/gtest.h>

#include "appsvc/folder_tree.h"
#include "fake_service.h"
#include "i18n/i18n.h"
#include "manual_tasks.h"
#include "prepare_world.h"
#include "workbench/frame/model.h"

namespace qb::workbench {
namespace {

using appsvc::FolderView;

// Drives the model's target folder cache over a fake service, with background work held in a
// manual queue so that a test can stop between the start of a load and its result. Ensure hands
// the model the service's current state, which may queue a load; the task then runs from the
// queue, and Wake lets the model take in what came back. Settle repeats those two steps until the
// queue is empty. Tests prepare svc first, act through m(), then read m().target and what the fake
// recorded.
class TargetCache : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetLanguage(i18n::kZhCN);
    svc.state.Phase = "ready";
    svc.state.Cloud.WorkspaceID = 1001;
    svc.folders_answer = testing::SampleFolders();
  }
  // Runs what the tasks posted until nothing is left.
  void Settle() {
    while (tasks.RunAll() > 0) m().Wake();
    // The loop ends on a pass that ran no task, so this gives the model a turn even when nothing
    // was queued. A Wake inside the loop may queue more work, such as a postponed refresh, for the
    // next pass.
    m().Wake();
  }
  void Ensure() { m().EnsureTargetFolders(svc.Snapshot()); }
  // The model is made on first use, so that a test can store a target before it starts.
  Model& m() {
    if (!model) model = std::make_unique<Model>(ModelDeps{.svc = &svc, .disp = disp, .tasks = &tasks});
    return *model;
  }

  testing::FakeService svc;
  testing::ManualTasks tasks;
  std::shared_ptr<Dispatcher> disp = std::make_shared<Dispatcher>();
  // Declared last, so it is destroyed first, while the svc and tasks it was given pointers to
  // still exist.
  std::unique_ptr<Model> model;
};

TEST_F(TargetCache, AStoredTargetThatWasDeletedBecomesTheRootSilently) {
  // Id 42 is not in the sample list, which the model can tell only once the list is in; until then
  // the label falls back to the bare number.
  svc.saved_target = 42;
  Ensure();
  EXPECT_TRUE(m().target.loading);
  EXPECT_EQ(m().target.Label(), i18n::Tf("未知目录（%d）", 42)) << "while the list loads";
  EXPECT_FALSE(m().target.Ready()) << "a sync waits for the list";
  Settle();
  EXPECT_EQ(m().target.id, 0);
  EXPECT_EQ(m().target.Label(), i18n::T("工作空间根目录"));
  EXPECT_EQ(svc.saved_targets, std::vector<int64_t>{0});
  EXPECT_TRUE(svc.state.Notice.empty()) << "no notice";
  Ensure();
  EXPECT_EQ(tasks.Pending(), 0u) << "a loaded list is not loaded again";
}

TEST_F(TargetCache, TheRootIsReadyBeforeAnyLoadAndAKnownTargetKeepsItsPath) {
  EXPECT_TRUE(m().target.Ready());
  EXPECT_EQ(m().target.Label(), i18n::T("工作空间根目录"));
  EXPECT_EQ(m().target.LabelForTask(), "") << "the root is not named in the run";
  // The stored target is read when a model starts, so 13 needs a new one; m() builds it inside
  // Ensure.
  model.reset();
  svc.saved_target = 13;
  Ensure();
  Settle();
  EXPECT_EQ(m().target.id, 13);
  EXPECT_EQ(m().target.LabelForTask(), "课题组资料 / 2024 组会 / 第三章 研究方法");
  EXPECT_TRUE(svc.saved_targets.empty());
}

TEST_F(TargetCache, LoadsRunOneAtATimeAndQueueOneSilentRefresh) {
  m().LoadTargetFolders();
  // The flags passed are true, false, true; with the first load still pending, the calls leave one
  // queued refresh and add no task. Four requests thus end in two loads.
  for (int i = 0; i < 3; ++i) m().FetchTargetFolders(i % 2 == 0);  // "刷新" pressed repeatedly
  EXPECT_EQ(tasks.Pending(), 1u);
  EXPECT_TRUE(m().target.refreshQueued);
  // Runs a single task instead of Settle, which would also finish the queued refresh and hide the
  // state between the two loads.
  tasks.RunNext();
  m().Wake();
  EXPECT_TRUE(m().target.loaded);
  EXPECT_FALSE(m().target.loading);
  EXPECT_TRUE(m().target.refreshing) << "the queued refresh follows, silently";
  EXPECT_EQ(tasks.Pending(), 1u);
  Settle();
  EXPECT_EQ(svc.folder_loads, 2);
  EXPECT_FALSE(m().target.refreshing || m().target.refreshQueued);
}

TEST_F(TargetCache, AResultForAnotherWorkspaceIsDroppedAndTheNewWorkspaceLoads) {
  svc.saved_target = 13;
  Ensure();  // bound to 1001, loading
  svc.state.Cloud.WorkspaceID = 1002;
  Ensure();  // a refresh reported another workspace: reset, and a load of its folders
  EXPECT_EQ(m().target.spaceID, 1002);
  EXPECT_EQ(m().target.id, 0);
  EXPECT_EQ(svc.saved_targets, std::vector<int64_t>{0});
  // The switch does not withdraw the load for 1001: its task stays in front of the one for 1002,
  // and its result must be recognised as stale when it arrives.
  ASSERT_EQ(tasks.Pending(), 2u);
  tasks.RunNext();  // the old workspace's load arrives late
  m().Wake();
  EXPECT_FALSE(m().target.loaded) << "dropped";
  EXPECT_TRUE(m().target.loading) << "the new load is still under way";
  svc.folders_answer = std::vector<FolderView>{{0, "工作空间根目录", 0, 0, "工作空间根目录"}};
  Settle();
  EXPECT_TRUE(m().target.loaded);
  EXPECT_EQ(m().target.folders.size(), 1u);
}

TEST_F(TargetCache, AFailedVisibleLoadShowsItsSentenceAndIsNotRetriedEveryFrameButASilentOneIsIgnored) {
  svc.saved_target = 13;
  svc.folders_answer = Fail(Error("folioscribe: HTTP 502"));
  Ensure();
  Settle();
  EXPECT_FALSE(m().targetErr.empty());
  // A failed load does not tell whether 13 still exists, so unlike a deleted target it keeps its
  // id and stays not ready.
  EXPECT_EQ(m().target.Label(), i18n::Tf("未知目录（%d）", 13));
  EXPECT_FALSE(m().target.Ready());
  Ensure();
  EXPECT_EQ(tasks.Pending(), 0u) << "not retried frame after frame";
  svc.folders_answer = testing::SampleFolders();
  m().RetrySyncBar();
  EXPECT_TRUE(m().targetErr.empty());
  Settle();
  EXPECT_TRUE(m().target.loaded);
  svc.folders_answer = Fail(Error("folioscribe: HTTP 502"));
  m().RefreshTargetFoldersSilently();
  Settle();
  EXPECT_TRUE(m().targetErr.empty());
  EXPECT_EQ(m().target.folders.size(), testing::SampleFolders().size()) << "the old list stays";
}

TEST_F(TargetCache, TheTreeShowsTheRootAndItsChildrenAndOpensOnlyWhatIsAsked) {
  Ensure();
  Settle();
  TargetFolders& t = m().target;
  auto ids = [&] {
    std::vector<int64_t> out;
    for (const FolderView& f : t.rows) out.push_back(f.ID);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<int64_t>{0, 11, 21, 31}));
  EXPECT_TRUE(t.branch.contains(11) && t.branch.contains(13) && !t.branch.contains(14));
  t.ExpandPathTo(14);
  EXPECT_EQ(ids(), (std::vector<int64_t>{0, 11, 12, 13, 14, 21, 31})) << "its ancestors open";
  t.ToggleFolder(12);
  // ToggleFolder leaves the rows marked dirty, so RebuildRows runs before they are read again;
  // after ExpandPathTo they are read straight away.
  EXPECT_TRUE(t.rowsDirty);
  t.RebuildRows();
  EXPECT_EQ(ids(), (std::vector<int64_t>{0, 11, 12, 21, 31})) << "closing hides every descendant";
  t.ExpandPathTo(999);
  EXPECT_EQ(ids(), (std::vector<int64_t>{0, 11, 12, 21, 31})) << "an unknown id opens nothing";
}

TEST_F(TargetCache, ANewSubFolderIsCreatedCleanedUnderThePickAndPickedWhenTheListHasIt) {
  Ensure();
  Settle();
  m().OpenTargetPicker();
  Settle();
  // pendingID is the picker's choice and becomes the parent of the new folder; id, the target in
  // force, does not change until ApplyTarget.
  m().target.pendingID = 12;
  m().target.newName = "   ";
  m().CreateTargetFolder();
  EXPECT_EQ(m().targetNewErr, i18n::T("请输入目录名称"));
  EXPECT_TRUE(svc.created.empty()) << "refused without calling the service";

  // Cleaning drops the outer blanks and turns the inner run of spaces and tab into one space,
  // giving the name 第四章 讨论 checked below.
  m().target.newName = "  第四章 \t  讨论  ";
  svc.create_answer = Fail(Error("folioscribe: name taken"));
  m().CreateTargetFolder();
  m().CreateTargetFolder();  // ignored while the first runs
  Settle();
  EXPECT_EQ(svc.created.size(), 1u);
  EXPECT_FALSE(m().targetNewErr.empty());
  EXPECT_EQ(m().target.newName, "  第四章 \t  讨论  ") << "kept for another attempt";

  svc.create_answer = int64_t{15};
  auto folders = testing::SampleFolders();
  // The list must hold 15 before the tasks run, because the new folder is picked only when the
  // loaded list has it.
  folders.insert(folders.begin() + 3, FolderView{15, "第四章 讨论", 12, 3, "课题组资料 / 2024 组会 / 第四章 讨论"});
  svc.folders_answer = folders;
  m().CreateTargetFolder();
  Settle();
  ASSERT_EQ(svc.created.size(), 2u);
  EXPECT_EQ(svc.created[1], (std::pair<std::string, int64_t>{"第四章 讨论", 12}));
  EXPECT_EQ(m().target.pendingID, 15);
  EXPECT_TRUE(m().target.newName.empty());
  EXPECT_EQ(m().target.id, 0) << "not the target before 确定";
  bool shown = false;
  for (const FolderView& f : m().target.rows) shown = shown || f.ID == 15;
  EXPECT_TRUE(shown) << "its ancestors were opened";
  m().ApplyTarget();
  EXPECT_EQ(m().target.id, 15);
  EXPECT_EQ(svc.saved_target, 15);
  EXPECT_FALSE(m().target.pickerOpen);
}

}  // namespace
}  // namespace qb::workbench
