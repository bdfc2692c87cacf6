// Task records and task items: life cycle, counts, NULL handling, item order, interrupted tasks.
#include <regex>
#include <tuple>

#include "base/format.h"
#include "storage_fixture.h"

namespace qb::storage {
namespace {

using testing::OpenedStoreTest;
using testing::RawDb;

const Scope kScope{"zotero", "srv", 5, 55, "Library / Physics"};

// Each item as one line of its fields, in order.
std::vector<std::string> Lines(const std::vector<TaskItem>& items) {
  std::vector<std::string> lines;
  for (const TaskItem& i : items)
    lines.push_back(Sprintf("%s|%s|%s|%d|%t|%s", i.SourceKey, i.Title, i.Status, i.LiteratureID, i.PostDone, i.Message));
  return lines;
}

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

// Groups of every size a run writes (a batch's records, up to several statements' worth) end
// as the same items written one by one would: same order, values and latest attempts.
TEST_F(OpenedStoreTest, GroupsOfAnySizeAreWrittenAsItemByItem) {
  for (int size : {1, 2, 3, 63, 64, 65, 100, 127, 128, 129, 250}) {
    SCOPED_TRACE(size);
    // Every third a failure, every fifth without a literature; the key written before the
    // group, and the key written again at the group's end, keep their first place.
    std::vector<TaskItem> group;
    for (int i = 0; i < size; ++i) {
      const bool failed = i % 3 == 0;
      group.push_back(TaskItem{Sprintf("K%d-%03d", size, i), Sprintf("Title %d", i), failed ? "failed" : "skipped",
                               i % 5 == 4 ? 0 : 1000 + i, !failed, failed ? Sprintf("error %d", i) : ""});
    }
    if (size >= 2) group.push_back(TaskItem{group[size / 2].SourceKey, "Again", "failed", 0, false, "again"});
    const std::string before = group.back().SourceKey;

    QB_ASSERT_OK_AND_ASSIGN(one_by_one, store().CreateTask("full", kScope));
    QB_ASSERT_OK(store().UpsertTaskItemPost(one_by_one, before, "failed", 0, "earlier", false, "Earlier"));
    for (const TaskItem& item : group) {
      QB_ASSERT_OK(store().UpsertTaskItemPost(one_by_one, item.SourceKey, item.Status, item.LiteratureID,
                                              item.Message, item.PostDone, item.Title));
    }
    QB_ASSERT_OK_AND_ASSIGN(expected_items, store().TaskItems(one_by_one));
    // Earlier sizes' keys are in the scope too.
    const std::string prefix = Sprintf("K%d-", size);
    auto this_size = [&](std::vector<FailedItem> all) {
      std::erase_if(all, [&](const FailedItem& f) { return !f.SourceKey.starts_with(prefix); });
      return all;
    };
    QB_ASSERT_OK_AND_ASSIGN(all_expected_failed, store().FailedItemsInScope(kScope));
    const std::vector<FailedItem> expected_failed = this_size(all_expected_failed);

    QB_ASSERT_OK_AND_ASSIGN(grouped, store().CreateTask("full", kScope));
    QB_ASSERT_OK(store().UpsertTaskItemPost(grouped, before, "failed", 0, "earlier", false, "Earlier"));
    QB_ASSERT_OK(store().UpsertTaskItems(grouped, group));
    QB_ASSERT_OK_AND_ASSIGN(items, store().TaskItems(grouped));
    QB_ASSERT_OK_AND_ASSIGN(all_failed, store().FailedItemsInScope(kScope));
    const std::vector<FailedItem> failed = this_size(all_failed);

    EXPECT_EQ(Lines(items), Lines(expected_items));
    // The latest attempts are the grouped task's now, with the same values.
    ASSERT_FALSE(failed.empty());
    ASSERT_EQ(failed.size(), expected_failed.size());
    for (size_t i = 0; i < failed.size(); ++i) {
      EXPECT_EQ(failed[i].TaskID, grouped);
      EXPECT_EQ(expected_failed[i].TaskID, one_by_one);
      EXPECT_EQ(std::tie(failed[i].SourceKey, failed[i].Title, failed[i].LiteratureID, failed[i].PostDone,
                         failed[i].Reason),
                std::tie(expected_failed[i].SourceKey, expected_failed[i].Title, expected_failed[i].LiteratureID,
                         expected_failed[i].PostDone, expected_failed[i].Reason));
    }
  }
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
