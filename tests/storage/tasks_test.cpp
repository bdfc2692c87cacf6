// Task records and task items: life cycle, counts, NULL handling, item order, interrupted tasks.
#include <regex>

#include "storage_fixture.h"

namespace qb::storage {
namespace {

using testing::OpenedStoreTest;
using testing::RawDb;

const Scope kScope{"zotero", "srv", 5, 55, "Library / Physics"};

bool IsLocalTime(const std::string& text) {
  static const std::regex pattern(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
  return std::regex_match(text, pattern);
}

TEST_F(OpenedStoreTest, TaskLifeCycle) {
  QB_ASSERT_OK_AND_ASSIGN(first, store().CreateTask("incremental", kScope));
  QB_ASSERT_OK_AND_ASSIGN(second, store().CreateTask("retry", Scope{"zotero", "srv", 6, 0, ""}));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);

  QB_ASSERT_OK_AND_ASSIGN(running, store().GetTask(first));
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->Mode, "incremental");
  EXPECT_EQ(running->SourceID, "zotero");
  EXPECT_EQ(running->ServerInstance, "srv");
  EXPECT_EQ(running->WorkspaceID, 5);
  EXPECT_EQ(running->TargetFolder, "Library / Physics");
  EXPECT_EQ(running->TargetFolderID, 55);
  EXPECT_EQ(running->Status, "running");
  EXPECT_TRUE(IsLocalTime(running->CreatedAt)) << running->CreatedAt;
  EXPECT_TRUE(IsLocalTime(running->StartedAt)) << running->StartedAt;
  EXPECT_EQ(running->FinishedAt, "");
  EXPECT_EQ(running->ErrorMessage, "");

  // A task written before target folder ids were kept has none.
  RawDb(store().Path()).Exec("UPDATE sync_task SET target_folder_id = NULL WHERE id = 2");
  QB_ASSERT_OK_AND_ASSIGN(older, store().GetTask(second));
  EXPECT_EQ(older->TargetFolderID, std::nullopt);

  QB_ASSERT_OK(store().UpdateTaskCounts(first, 10, 6, 2, 2));
  QB_ASSERT_OK(store().FinishTask(first, "partial-failed", "2 item(s) failed to sync: timeout"));
  QB_ASSERT_OK_AND_ASSIGN(finished, store().GetTask(first));
  ASSERT_TRUE(finished.has_value());
  EXPECT_EQ(finished->Status, "partial-failed");
  EXPECT_EQ(finished->Total, 10);
  EXPECT_EQ(finished->Uploaded, 6);
  EXPECT_EQ(finished->Skipped, 2);
  EXPECT_EQ(finished->Failed, 2);
  EXPECT_EQ(finished->ErrorMessage, "2 item(s) failed to sync: timeout");
  EXPECT_TRUE(IsLocalTime(finished->FinishedAt)) << finished->FinishedAt;

  // Finishing again overwrites; an empty message is stored as none. A stored "completed" with
  // failed units reads as partly failed.
  QB_ASSERT_OK(store().FinishTask(first, "completed", ""));
  QB_ASSERT_OK_AND_ASSIGN(again, store().GetTask(first));
  EXPECT_EQ(again->Status, "partial-failed");
  EXPECT_EQ(again->ErrorMessage, "");
  RawDb raw(store().Path());
  EXPECT_EQ(raw.Value("SELECT quote(error_message) || status FROM sync_task WHERE id = 1"),
            "NULLcompleted");

  // Writes to a task that does not exist change nothing and report nothing.
  QB_ASSERT_OK(store().UpdateTaskCounts(999, 1, 1, 0, 0));
  QB_ASSERT_OK(store().FinishTask(999, "failed", "x"));
  QB_ASSERT_OK_AND_ASSIGN(missing, store().GetTask(999));
  EXPECT_FALSE(missing.has_value());
}

TEST_F(OpenedStoreTest, TaskItemUpsertKeepsPositionAndStoresNoneAsNull) {
  QB_ASSERT_OK_AND_ASSIGN(task, store().CreateTask("full", kScope));
  QB_ASSERT_OK(store().UpsertTaskItemPost(task, "A", "failed", 0, "", false, "Alpha"));
  QB_ASSERT_OK(store().UpsertTaskItemPost(task, "B", "uploaded", 502, "FALLBACK_TYPE", true, "Beta"));
  QB_ASSERT_OK(store().UpsertTaskItemPost(task, "C", "skipped", 0, "", false, "Gamma"));

  RawDb raw(store().Path());
  EXPECT_EQ(raw.Value("SELECT quote(literature_id) || '/' || quote(error_message) "
                      "FROM sync_task_item WHERE source_key = 'A'"),
            "NULL/NULL");

  // The second write of A replaces every field and keeps A first in the task's order.
  QB_ASSERT_OK(store().UpsertTaskItemPost(task, "A", "uploaded", 501, "ATTACHMENT_UPDATED", true,
                                          "Alpha [1/2] a.pdf"));
  QB_ASSERT_OK_AND_ASSIGN(items, store().TaskItems(task));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].SourceKey, "A");
  EXPECT_EQ(items[0].Title, "Alpha [1/2] a.pdf");
  EXPECT_EQ(items[0].Status, "uploaded");
  EXPECT_EQ(items[0].LiteratureID, 501);
  EXPECT_TRUE(items[0].PostDone);
  EXPECT_EQ(items[0].Message, "ATTACHMENT_UPDATED");
  EXPECT_EQ(items[1].SourceKey, "B");
  EXPECT_EQ(items[2].SourceKey, "C");
  EXPECT_EQ(items[2].LiteratureID, 0);
  EXPECT_EQ(items[2].Message, "");

  // The short form writes post-processing not done and an empty title.
  QB_ASSERT_OK(store().UpsertTaskItem(task, "B", "failed", 0, "timeout"));
  QB_ASSERT_OK_AND_ASSIGN(after, store().TaskItems(task));
  EXPECT_EQ(after[1].Title, "");
  EXPECT_FALSE(after[1].PostDone);
  EXPECT_EQ(after[1].LiteratureID, 0);
  EXPECT_EQ(after[1].Message, "timeout");

  QB_ASSERT_OK_AND_ASSIGN(failed, store().ListTaskItemsByStatus(task, "failed"));
  EXPECT_EQ(failed, (std::set<std::string>{"B"}));
  QB_ASSERT_OK_AND_ASSIGN(uploaded, store().ListTaskItemsByStatus(task, "uploaded"));
  EXPECT_EQ(uploaded, (std::set<std::string>{"A"}));
  QB_ASSERT_OK_AND_ASSIGN(none, store().ListTaskItemsByStatus(task + 1, "failed"));
  EXPECT_TRUE(none.empty());
  QB_ASSERT_OK_AND_ASSIGN(no_items, store().TaskItems(task + 1));
  EXPECT_TRUE(no_items.empty());
}

TEST_F(OpenedStoreTest, GroupedTaskItemsAreWrittenInOrderAllOrNothing) {
  QB_ASSERT_OK_AND_ASSIGN(task, store().CreateTask("full", kScope));
  QB_ASSERT_OK(store().UpsertTaskItemPost(task, "B", "failed", 0, "timeout", false, "Beta"));
  // Each as UpsertTaskItemPost would write it: B keeps its place and takes the new values, none
  // is stored as NULL.
  const std::vector<TaskItem> group = {{"A", "Alpha", "skipped", 501, true, ""},
                                       {"B", "Beta", "skipped", 0, false, ""},
                                       {"C", "Gamma", "failed", 0, false, "disk full"}};
  QB_ASSERT_OK(store().UpsertTaskItems(task, group));
  QB_ASSERT_OK_AND_ASSIGN(items, store().TaskItems(task));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].SourceKey, "B");
  EXPECT_EQ(items[0].Status, "skipped");
  EXPECT_EQ(items[0].Message, "");
  EXPECT_EQ(items[1].SourceKey, "A");
  EXPECT_EQ(items[1].LiteratureID, 501);
  EXPECT_TRUE(items[1].PostDone);
  EXPECT_EQ(items[2].Message, "disk full");
  RawDb raw(store().Path());
  EXPECT_EQ(raw.Value("SELECT quote(literature_id) || '/' || quote(error_message) FROM sync_task_item "
                      "WHERE source_key = 'B'"),
            "NULL/NULL");

  // A group for a task that does not exist fails on its foreign key and writes none of it.
  auto unknown = store().UpsertTaskItems(999, group);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text().rfind("storage: write task item failed: FOREIGN KEY", 0), 0u)
      << unknown.error().Text();
  EXPECT_EQ(raw.Value("SELECT count(*) FROM sync_task_item"), "3");
  QB_ASSERT_OK(store().UpsertTaskItems(task, {}));
}

TEST_F(OpenedStoreTest, MarkInterruptedTurnsRunningTasksOnly) {
  QB_ASSERT_OK_AND_ASSIGN(none, store().MarkInterrupted());
  EXPECT_EQ(none, 0);

  QB_ASSERT_OK_AND_ASSIGN(done, store().CreateTask("full", kScope));
  QB_ASSERT_OK(store().FinishTask(done, "completed", ""));
  QB_ASSERT_OK_AND_ASSIGN(plain, store().CreateTask("incremental", kScope));
  QB_ASSERT_OK_AND_ASSIGN(with_error, store().CreateTask("incremental", kScope));
  {
    RawDb raw(store().Path());
    raw.Exec("UPDATE sync_task SET error_message = 'disk full', "
             "finished_at = '2024-05-06 07:08:09' WHERE id = " + std::to_string(with_error));
  }

  QB_ASSERT_OK_AND_ASSIGN(marked, store().MarkInterrupted());
  EXPECT_EQ(marked, 2);
  QB_ASSERT_OK_AND_ASSIGN(p, store().GetTask(plain));
  EXPECT_EQ(p->Status, "interrupted");
  EXPECT_EQ(p->ErrorMessage, "application exited before the task finished");
  EXPECT_TRUE(IsLocalTime(p->FinishedAt));
  QB_ASSERT_OK_AND_ASSIGN(e, store().GetTask(with_error));
  EXPECT_EQ(e->Status, "interrupted");
  EXPECT_EQ(e->ErrorMessage, "disk full");
  EXPECT_EQ(e->FinishedAt, "2024-05-06 07:08:09");
  QB_ASSERT_OK_AND_ASSIGN(d, store().GetTask(done));
  EXPECT_EQ(d->Status, "completed");
  QB_ASSERT_OK_AND_ASSIGN(again, store().MarkInterrupted());
  EXPECT_EQ(again, 0);
}

}  // namespace
}  // namespace qb::storage
