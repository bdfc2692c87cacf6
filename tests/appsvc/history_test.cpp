// History and task details, workspaces, cloud folders with their tree and names, and the
// remembered target folder.
#include <gtest/gtest.h>

#include "appsvc/folder_tree.h"
#include "base/strings.h"
#include "rig_test.h"

namespace qb::appsvc::testing {
namespace {

using fakecloud::Fault;
using folioscribe::Folder;
using i18n::T;
using i18n::Tf;

std::vector<std::string> Paths(const std::vector<FolderView>& rows) {
  std::vector<std::string> out;
  for (const FolderView& r : rows) out.push_back(std::to_string(r.Depth) + ":" + r.Path);
  return out;
}

TEST(FolderTreeTest, RowsDepthFirstInSortOrder) {
  const std::string root = RootFolderName();
  struct Case {
    const char* name;
    std::vector<Folder> nodes;
    std::vector<std::string> want;
  } cases[] = {
      {"empty", {}, {"0:" + root}},
      {"nested, siblings by sort then id",
       {{.id = 3, .name = "B", .pid = 0, .sort = 1},
        {.id = 2, .name = "A", .pid = 0, .sort = 1},
        {.id = 4, .name = "A1", .pid = 2, .sort = 0},
        {.id = 5, .name = "Z", .pid = 0, .sort = 0}},
       {"0:" + root, "1:Z", "1:A", "2:A / A1", "1:B"}},
      {"literatures are not folders; their children hang under the root",
       {{.id = 7, .name = "paper.pdf", .pid = 0, .type = 1}, {.id = 8, .name = "Under paper", .pid = 7}},
       {"0:" + root, "1:Under paper"}},
      {"unknown parent", {{.id = 9, .name = "Orphan", .pid = 404}}, {"0:" + root, "1:Orphan"}},
      {"a cycle of two follows at the top level",
       {{.id = 10, .name = "X", .pid = 11}, {.id = 11, .name = "Y", .pid = 10}, {.id = 12, .name = "Top"}},
       {"0:" + root, "1:Top", "1:X", "1:Y"}},
      {"id 0 is dropped", {{.id = 0, .name = "Ghost"}}, {"0:" + root}},
  };
  for (const Case& c : cases) EXPECT_EQ(Paths(BuildFolderTree(c.nodes)), c.want) << c.name;

  auto rows = BuildFolderTree({{.id = 2, .name = "A"}, {.id = 4, .name = "A1", .pid = 2}});
  EXPECT_EQ(rows[2].ParentID, 2);
  EXPECT_EQ(FolderPath(rows, 0), root);
  EXPECT_EQ(FolderPath(rows, 4), "A / A1");
  EXPECT_EQ(FolderPath(rows, 42), Tf("未知目录（%d）", 42));
  EXPECT_TRUE(FolderExists(rows, 0));
  EXPECT_TRUE(FolderExists(rows, 4));
  EXPECT_FALSE(FolderExists(rows, 42));
}

TEST(FolderTreeTest, CleanNames) {
  std::string cjk70;
  for (int i = 0; i < 70; ++i) cjk70 += "文";
  std::string cjk64;
  for (int i = 0; i < 64; ++i) cjk64 += "文";
  struct Case {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {" \t\u3000 ", std::nullopt},
      {"  Deep \t\t learning  notes ", "Deep learning notes"},
      {std::string(70, 'a'), std::string(64, 'a')},
      {cjk70, cjk64},
  };
  for (const Case& c : cases) {
    auto got = CleanFolderName(c.name);
    EXPECT_EQ(got, c.want) << c.name;
    if (got) {
      EXPECT_TRUE(ValidUTF8(*got));
    }
  }
}

class HistoryTest : public RigTest {
 protected:
  storage::Scope In(int64_t workspace) { return storage::Scope{"zotero", "snapshot-x", workspace, 0, "Target"}; }
};

TEST_F(HistoryTest, HistoryOfTheCurrentWorkspaceOnly) {
  auto none = svc().History(0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty()) << "no known workspace";

  Ok(rig_->store().CreateTask("full", In(kPersonalSpace)));
  Ok(rig_->store().CreateTask("full", In(kTeamSpace)));
  const int64_t newest = Ok(rig_->store().CreateTask("incremental", In(kPersonalSpace)));
  SignIn();
  auto history = svc().History(0);
  ASSERT_TRUE(history.has_value());
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[0].ID, newest);
  EXPECT_EQ((*history)[0].Mode, "incremental");
  EXPECT_EQ((*history)[0].TargetFolder, "Target");
  EXPECT_EQ(svc().History(1)->size(), 1u);
}

TEST_F(HistoryTest, TaskDetailShowsReasonsAndLogsForPeople) {
  storage::Store& store = rig_->store();
  const int64_t task = Ok(store.CreateTask("full", In(kPersonalSpace)));
  Ok(store.UpsertTaskItemPost(task, "K1", "failed", 0,
                              "oss: timeout [pending-add folder=3 file=a.pdf known=1 fresh=1 md5=]", false, "Alpha"));
  Ok(store.UpsertTaskItemPost(task, "K2", "skipped", 77, "", true, "Beta"));
  Ok(store.FinishTask(task, "partial-failed", "1 item failed: oss: timeout"));
  Ok(store.SaveTaskLogs(task, {{"2026-12-17 12:10:06.123", "info", "已连接"}, {"yesterday", "warn", "odd time"}}));

  auto detail = svc().TaskDetail(task);
  ASSERT_TRUE(detail.has_value()) << detail.error().Text();
  EXPECT_EQ(detail->Task.ID, task);
  EXPECT_EQ(detail->Task.Status, "partial-failed");
  ASSERT_EQ(detail->Items.size(), 2u);
  EXPECT_EQ(detail->Items[0].Reason, T("请求超时，请检查网络后重试。")) << "the add's trace is not shown";
  EXPECT_EQ(detail->Items[0].Title, "Alpha");
  EXPECT_EQ(detail->Items[1].Reason, T("未说明原因"));
  EXPECT_EQ(detail->Items[1].LiteratureID, 77);
  ASSERT_EQ(detail->Logs.size(), 2u);
  std::time_t at = std::chrono::system_clock::to_time_t(detail->Logs[0].At);
  std::tm local{};
  localtime_r(&at, &local);
  EXPECT_EQ(local.tm_year + 1900, 2026);
  EXPECT_EQ(local.tm_hour, 12);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(detail->Logs[0].At.time_since_epoch()).count() % 1000,
            123);
  EXPECT_EQ(detail->Logs[1].At, TimePoint{}) << "a malformed time keeps its line";
  EXPECT_EQ(detail->Logs[1].Text, "odd time");

  // Times the clock cannot hold (it reaches about 1678 to 2262) keep their lines too.
  const int64_t far = Ok(store.CreateTask("full", In(kPersonalSpace)));
  Ok(store.SaveTaskLogs(far, {{"9999-12-31 23:59:59.999", "info", "far ahead"},
                              {"0001-01-01 00:00:00.000", "info", "far back"},
                              {"2200-01-01 00:00:00.500", "info", "still held"}}));
  auto far_detail = svc().TaskDetail(far);
  ASSERT_TRUE(far_detail.has_value()) << far_detail.error().Text();
  ASSERT_EQ(far_detail->Logs.size(), 3u);
  EXPECT_EQ(far_detail->Logs[0].At, TimePoint{});
  EXPECT_EQ(far_detail->Logs[0].Text, "far ahead");
  EXPECT_EQ(far_detail->Logs[1].At, TimePoint{});
  EXPECT_EQ(far_detail->Logs[1].Text, "far back");
  std::time_t held = std::chrono::system_clock::to_time_t(far_detail->Logs[2].At);
  std::tm held_local{};
  localtime_r(&held, &held_local);
  EXPECT_EQ(held_local.tm_year + 1900, 2200);

  auto missing = svc().TaskDetail(task + 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(FriendlyError(missing.error()), T("任务不存在"));
}

TEST_F(HistoryTest, WorkspacesAndFolders) {
  auto refused = svc().ListWorkspaces(Context::Background());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(FriendlyError(refused.error()), T("请先登录"));
  SignIn();

  ASSERT_TRUE(rig_->cloud().AddFault("GetSelectedWorkspace", Fault::Status(500, "{}")).has_value());
  auto list = svc().ListWorkspaces(Context::Background());
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  EXPECT_EQ(list->SelectedID, 0) << "a failed selected-workspace call still lists";
  ASSERT_EQ(list->Items.size(), 2u);
  EXPECT_TRUE(list->Items[0].Personal);
  EXPECT_FALSE(list->Items[1].Personal);

  ASSERT_TRUE(rig_->cloud().AddFault("GetWorkspaceOptions", Fault::Status(503, "")).has_value());
  auto failed = svc().ListWorkspaces(Context::Background());
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(HasPrefix(failed.error().Text(), T("读取工作空间列表失败：")));
  EXPECT_EQ(FriendlyError(failed.error()), T("服务暂时不可用，请稍后重试。"));

  // Folders: a blank name never reaches the cloud; a long one is cut.
  auto blank = svc().CreateCloudFolder(Context::Background(), " \t ", 0);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(FriendlyError(blank.error()), T("请输入目录名称"));
  EXPECT_EQ(rig_->cloud().Count("FolderAdd"), 0u);
  auto top = svc().CreateCloudFolder(Context::Background(), "  Reading   list ", 0);
  ASSERT_TRUE(top.has_value()) << top.error().Text();
  auto inner = svc().CreateCloudFolder(Context::Background(), std::string(70, 'n'), *top);
  ASSERT_TRUE(inner.has_value());
  auto rows = svc().ListCloudFolders(Context::Background());
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(FolderPath(*rows, *inner), "Reading list / " + std::string(64, 'n'));

  ASSERT_TRUE(rig_->cloud().AddFault("FolderAdd", Fault::Status(200, R"({"code":4001,"msg":"名称重复"})")).has_value());
  auto clash = svc().CreateCloudFolder(Context::Background(), "Again", 0);
  ASSERT_FALSE(clash.has_value());
  EXPECT_TRUE(HasPrefix(clash.error().Text(), T("新建目录失败：")));
  EXPECT_EQ(FriendlyError(clash.error()), Tf("服务端拒绝了本次请求：%s", "名称重复"));
}

TEST_F(HistoryTest, RememberedTargetFolder) {
  struct Case {
    const char* setting;
    int64_t want;
  } cases[] = {{"-5", 0}, {"abc", 0}, {" 42 ", 42}, {"0", 0}, {"", 0}};
  for (const Case& c : cases) {
    Ok(rig_->store().SetConfig("sync.target_folder_id", c.setting));
    EXPECT_EQ(svc().SavedTargetFolder(), c.want) << c.setting;
  }
  Ok(svc().SaveTargetFolder(77));
  EXPECT_EQ(svc().Setting("sync.target_folder_id"), "77");
}

}  // namespace
}  // namespace qb::appsvc::testing
