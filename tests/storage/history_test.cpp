// The history's read side on a small seeded history: statistics, task lists, failed items, and
// saved run logs.
#include <atomic>
#include <thread>

#include "storage_fixture.h"

namespace qb::storage {
namespace {

using testing::OpenedStoreTest;
using testing::RawDb;

// Seeds a new store with tasks, items and log lines, then checks what the history queries return.
// The fixture's helpers write through the store's own methods, while raw SQL is used for rows
// those methods would not produce, for bulk data and for triggers that force a write to fail. Many
// expectations name task ids directly, so they depend on ids starting at 1 and following creation
// order. The last tests cover the transaction behind saving a run log, including its isolation
// from another thread's writes.
Scope InWorkspace(int64_t ws, int64_t target = 0, std::string source = "zotero",
                  std::string instance = "srv") {
  return Scope{std::move(source), std::move(instance), ws, target, ""};
}

class HistoryTest : public OpenedStoreTest {
 protected:
  // A finished task with its counters; an empty status leaves it running.
  int64_t AddTask(int64_t ws, const std::string& status, int64_t total, int64_t uploaded,
                  int64_t skipped, int64_t failed) {
    auto id = store().CreateTask("incremental", InWorkspace(ws));
    EXPECT_TRUE(id.has_value());
    EXPECT_TRUE(store().UpdateTaskCounts(*id, total, uploaded, skipped, failed).has_value());
    // A created task stays "running" until FinishTask gives it a final status, so skipping that
    // call is enough to leave one open.
    if (!status.empty()) {
      EXPECT_TRUE(store().FinishTask(*id, status, "").has_value());
    }
    return *id;
  }
  // A nonzero literature id also marks the item as posted, and the title is derived from the key:
  // "K3" becomes "T-K3". ASSERT_TRUE returns from this helper only, so the calling test goes on
  // after a failure.
  void AddItem(int64_t task, const std::string& key, const std::string& status,
               int64_t lit = 0, const std::string& message = "") {
    ASSERT_TRUE(
        store().UpsertTaskItemPost(task, key, status, lit, message, lit != 0, "T-" + key).has_value());
  }
  // Keeps the order of the result, so comparing keys checks the sorting as well as the membership.
  static std::vector<std::string> Keys(const std::vector<FailedItem>& items) {
    std::vector<std::string> keys;
    for (const auto& i : items) keys.push_back(i.SourceKey);
    return keys;
  }
};

TEST_F(HistoryTest, EmptyHistory) {
  QB_ASSERT_OK_AND_ASSIGN(stats, store().SyncStats(0));
  // Workspace 0 selects all workspaces. Counts are not negative, so a zero sum means each of them
  // is zero.
  EXPECT_EQ(stats.Tasks + stats.Succeeded + stats.Partial + stats.Failed + stats.Stopped +
                stats.Running + stats.TotalItems + stats.Uploaded + stats.Skipped +
                stats.FailedItems,
            0);
  EXPECT_TRUE(stats.Recent.empty());
  QB_ASSERT_OK_AND_ASSIGN(latest, store().LatestTask(0));
  // No task is an empty optional inside a successful result, not an error.
  EXPECT_FALSE(latest.has_value());
  QB_ASSERT_OK_AND_ASSIGN(tasks, store().ListTasks(0, 0));
  EXPECT_TRUE(tasks.empty());
  QB_ASSERT_OK_AND_ASSIGN(failed, store().FailedItems(0, 0));
  EXPECT_TRUE(failed.empty());
  // Reading the log of a task that does not exist gives an empty list, whereas saving one for such
  // a task is refused.
  QB_ASSERT_OK_AND_ASSIGN(logs, store().TaskLogs(1));
  EXPECT_TRUE(logs.empty());
}

TEST_F(HistoryTest, StatisticsCountByStatusAndWorkspace) {
  AddTask(5, "completed", 3, 3, 0, 0);       // 1 succeeded
  AddTask(5, "completed", 4, 1, 1, 2);       // 2 partial: completed with failures
  AddTask(5, "partial-failed", 2, 1, 0, 1);  // 3 partial
  AddTask(5, "failed", 1, 0, 0, 1);          // 4 failed
  AddTask(5, "cancelled", 5, 2, 0, 0);       // 5 stopped
  AddTask(5, "interrupted", 1, 0, 0, 0);     // 6 stopped
  AddTask(5, "paused", 2, 1, 0, 0);          // 7 stopped
  AddTask(5, "odd", 1, 0, 1, 0);             // 8 counts in Tasks only
  AddTask(5, "", 10, 4, 1, 0);               // 9 running: sums only
  AddTask(6, "completed", 1, 1, 0, 0);       // 10, another workspace

  QB_ASSERT_OK_AND_ASSIGN(ws5, store().SyncStats(5));
  // Nine tasks were added here, less the running one. The groups add up to 1 + 2 + 1 + 3 = 7, and
  // the "odd" status makes the eighth.
  EXPECT_EQ(ws5.Tasks, 8);
  EXPECT_EQ(ws5.Succeeded, 1);
  EXPECT_EQ(ws5.Partial, 2);
  EXPECT_EQ(ws5.Failed, 1);
  EXPECT_EQ(ws5.Stopped, 3);
  EXPECT_EQ(ws5.Running, 1);
  // The running task is included in the item sums: 3+4+2+1+5+1+2+1 = 19 from the finished tasks
  // plus its 10.
  EXPECT_EQ(ws5.TotalItems, 29);
  EXPECT_EQ(ws5.Uploaded, 12);
  EXPECT_EQ(ws5.Skipped, 3);
  EXPECT_EQ(ws5.FailedItems, 4);
  // The newest seven finished tasks; the running one is left out.
  std::vector<int64_t> ids;
  for (const auto& r : ws5.Recent) ids.push_back(r.ID);
  // Eight tasks have finished in this workspace, so the limit of seven drops task 1.
  EXPECT_EQ(ids, (std::vector<int64_t>{8, 7, 6, 5, 4, 3, 2}));
  const StatsRecent& second = ws5.Recent.back();
  // Task 2 was stored as "completed" with two failed items; the status reported here is derived
  // from both, not copied from the row.
  EXPECT_EQ(second.Status, "partial-failed");
  EXPECT_EQ(second.Mode, "incremental");
  EXPECT_EQ(second.Uploaded, 1);
  EXPECT_EQ(second.Skipped, 1);
  EXPECT_EQ(second.Failed, 2);
  QB_ASSERT_OK_AND_ASSIGN(task2, store().GetTask(2));
  EXPECT_EQ(second.At, task2->FinishedAt);

  QB_ASSERT_OK_AND_ASSIGN(all, store().SyncStats(0));
  // Workspace 6 adds one finished task and one item to the figures above: 8 + 1 and 29 + 1.
  EXPECT_EQ(all.Tasks, 9);
  EXPECT_EQ(all.Succeeded, 2);
  EXPECT_EQ(all.TotalItems, 30);
  EXPECT_EQ(all.Recent.front().ID, 10);
  EXPECT_EQ(all.Recent.size(), 7u);

  QB_ASSERT_OK_AND_ASSIGN(empty_ws, store().SyncStats(99));
  EXPECT_EQ(empty_ws.Tasks, 0);
  EXPECT_TRUE(empty_ws.Recent.empty());
}

// A run ended by an expired session can be resumed like a paused one.
TEST_F(HistoryTest, ARunEndedByAnExpiredSessionCountsAsStopped) {
  AddTask(5, "login-expired", 3, 1, 0, 0);
  QB_ASSERT_OK_AND_ASSIGN(stats, store().SyncStats(5));
  EXPECT_EQ(stats.Tasks, 1);
  // The status must land in exactly one group, hence the check that Failed stays at zero.
  EXPECT_EQ(stats.Stopped, 1);
  EXPECT_EQ(stats.Failed, 0);
}

TEST_F(HistoryTest, RecentTaskTimeFallsBackToStartThenCreation) {
  RawDb raw(store().Path());
  // Raw inserts allow the NULL times. The first row has only a creation time, the second also a
  // start, the third all three, and the list returns them newest first.
  raw.Exec(
      "INSERT INTO sync_task (mode, source_id, server_instance, status, created_at, started_at, "
      "finished_at) VALUES "
      "('full', 'zotero', 'srv', 'failed', '2024-01-01 00:00:01', NULL, NULL),"
      "('full', 'zotero', 'srv', 'cancelled', '2024-01-01 00:00:02', '2024-01-01 00:00:03', NULL),"
      "('full', 'zotero', 'srv', 'completed', '2024-01-01 00:00:04', '2024-01-01 00:00:05', "
      "'2024-01-01 00:00:06')");
  QB_ASSERT_OK_AND_ASSIGN(stats, store().SyncStats(0));
  ASSERT_EQ(stats.Recent.size(), 3u);
  EXPECT_EQ(stats.Recent[0].At, "2024-01-01 00:00:06");
  EXPECT_EQ(stats.Recent[1].At, "2024-01-01 00:00:03");
  EXPECT_EQ(stats.Recent[2].At, "2024-01-01 00:00:01");
}

TEST_F(HistoryTest, TaskListsNewestFirstWithLimits) {
  {
    RawDb raw(store().Path());
    std::string sql = "BEGIN;";
    // Ids run from 1 to 205 with id = i + 1, so odd i puts the even ids in workspace 5 and the odd
    // ids in workspace 6. One transaction spares a commit per row.
    for (int i = 0; i < 205; ++i)
      sql += "INSERT INTO sync_task (mode, source_id, server_instance, workspace_id, status) "
             "VALUES ('full', 'zotero', 'srv', " + std::to_string(i % 2 ? 5 : 6) + ", 'completed');";
    raw.Exec(sql + "COMMIT;");
  }
  const int64_t running = AddTask(6, "", 0, 0, 0, 0);  // id 206

  QB_ASSERT_OK_AND_ASSIGN(all, store().ListTasks(0, 0));
  // A limit of 0 means the default of 200, not "no rows": ids 206 down to 7.
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front().ID, running);
  EXPECT_EQ(all.back().ID, 7);
  QB_ASSERT_OK_AND_ASSIGN(three, store().ListTasks(3, 5));
  ASSERT_EQ(three.size(), 3u);
  // The workspace filter applies before the limit, so three even ids come back although odd ones
  // lie between them.
  EXPECT_EQ(three[0].ID, 204);
  EXPECT_EQ(three[1].ID, 202);
  EXPECT_EQ(three[2].ID, 200);

  QB_ASSERT_OK_AND_ASSIGN(latest6, store().LatestTask(6));
  ASSERT_TRUE(latest6.has_value());
  EXPECT_EQ(latest6->ID, running);  // running tasks count
  EXPECT_EQ(latest6->Status, "running");
  QB_ASSERT_OK_AND_ASSIGN(latest5, store().LatestTask(5));
  EXPECT_EQ(latest5->ID, 204);
  QB_ASSERT_OK_AND_ASSIGN(none, store().LatestTask(7));
  EXPECT_FALSE(none.has_value());
}

TEST_F(HistoryTest, FailedItemsAreUnitsWhoseLatestAttemptFailed) {
  const int64_t a = AddTask(5, "partial-failed", 3, 1, 0, 2);
  AddItem(a, "K1", "failed", 0, "timeout");
  AddItem(a, "K2", "failed", 0, "quota");
  AddItem(a, "K3", "uploaded", 503);
  const int64_t b = AddTask(5, "partial-failed", 3, 1, 0, 2);
  AddItem(b, "K1", "uploaded", 501);                 // resolved later
  AddItem(b, "K3", "failed", 503, "tags failed");    // failed after an upload
  AddItem(b, "K4", "failed", 0, "bad file");
  const int64_t c = AddTask(6, "partial-failed", 2, 1, 0, 1);
  AddItem(c, "K2", "uploaded", 602);  // in another workspace
  AddItem(c, "K5", "failed");

  QB_ASSERT_OK_AND_ASSIGN(ws5, store().FailedItems(0, 5));
  // K1 is gone because task b uploaded it later. K2 stays: its upload happened in workspace 6,
  // which this view does not look at. The order is newest item first.
  EXPECT_EQ(Keys(ws5), (std::vector<std::string>{"K4", "K3", "K2"}));
  const FailedItem& k3 = ws5[1];
  EXPECT_EQ(k3.TaskID, b);
  EXPECT_EQ(k3.Title, "T-K3");
  EXPECT_EQ(k3.LiteratureID, 503);
  EXPECT_TRUE(k3.PostDone);
  EXPECT_EQ(k3.Reason, "tags failed");
  QB_ASSERT_OK_AND_ASSIGN(task_b, store().GetTask(b));
  // The time shown is when the task was created, not when it finished.
  EXPECT_EQ(k3.At, task_b->CreatedAt);
  EXPECT_EQ(ws5[2].LiteratureID, 0);

  // Across all workspaces K2's latest attempt is the later upload.
  QB_ASSERT_OK_AND_ASSIGN(all, store().FailedItems(-1, 0));
  EXPECT_EQ(Keys(all), (std::vector<std::string>{"K5", "K4", "K3"}));
  QB_ASSERT_OK_AND_ASSIGN(two, store().FailedItems(2, 5));
  EXPECT_EQ(Keys(two), (std::vector<std::string>{"K4", "K3"}));
}

TEST_F(HistoryTest, FailedItemsOfAScopeFollowItsTargetFolderWithoutALimit) {
  auto task_in = [&](Scope scope) {
    auto id = store().CreateTask("incremental", scope);
    EXPECT_TRUE(id.has_value());
    return *id;
  };
  const int64_t root1 = task_in(InWorkspace(5, 0));
  AddItem(root1, "K1", "failed", 0, "timeout");
  AddItem(root1, "K2", "failed");
  const int64_t folder = task_in(InWorkspace(5, 55, "zotero", "snapshot-0123456789abcdef"));
  AddItem(folder, "K1", "uploaded", 501);  // succeeded under another target only
  AddItem(folder, "K3", "failed");
  const int64_t root2 = task_in(InWorkspace(5, 0));
  AddItem(root2, "K2", "uploaded", 502);
  const int64_t other_ws = task_in(InWorkspace(6, 0));
  AddItem(other_ws, "K7", "failed");
  const int64_t other_source = task_in(InWorkspace(5, 0, "other"));
  AddItem(other_source, "K8", "failed");
  // A task written before target folder ids were kept belongs to every target folder.
  const int64_t legacy = task_in(InWorkspace(5, 0));
  {
    RawDb raw(store().Path());
    // Cleared before K9 is added, so that the item is recorded under a task that already has no
    // target folder.
    raw.Exec("UPDATE sync_task SET target_folder_id = NULL WHERE id = " + std::to_string(legacy));
  }
  AddItem(legacy, "K9", "failed");

  // The instance plays no part: both reading channels of one library see the same failures.
  QB_ASSERT_OK_AND_ASSIGN(root, store().FailedItemsInScope(InWorkspace(5, 0, "zotero", "api-id")));
  // K2 was resolved by root2, while K1 remains because its upload belongs to folder 55. K7 and K8
  // are excluded by workspace and source.
  EXPECT_EQ(Keys(root), (std::vector<std::string>{"K9", "K1"}));
  EXPECT_EQ(root[1].Reason, "timeout");
  QB_ASSERT_OK_AND_ASSIGN(in55, store().FailedItemsInScope(InWorkspace(5, 55)));
  EXPECT_EQ(Keys(in55), (std::vector<std::string>{"K9", "K3"}));
  // No task ever ran for folder 77, so only the failure of the task without a target shows up.
  QB_ASSERT_OK_AND_ASSIGN(in77, store().FailedItemsInScope(InWorkspace(5, 77)));
  EXPECT_EQ(Keys(in77), (std::vector<std::string>{"K9"}));

  // Far more failures than the history view shows: none is lost.
  const int64_t big = task_in(InWorkspace(8, 0));
  {
    RawDb raw(store().Path());
    std::string sql = "BEGIN;";
    // These rows bypass the store's methods, yet the query has to find them all.
    for (int i = 0; i < 450; ++i)
      sql += "INSERT INTO sync_task_item (task_id, source_key, status) VALUES (" +
             std::to_string(big) + ", 'F" + std::to_string(i) + "', 'failed');";
    raw.Exec(sql + "COMMIT;");
  }
  QB_ASSERT_OK_AND_ASSIGN(every, store().FailedItemsInScope(InWorkspace(8, 0)));
  EXPECT_EQ(every.size(), 450u);
  QB_ASSERT_OK_AND_ASSIGN(view, store().FailedItems(0, 8));
  EXPECT_EQ(view.size(), 200u);
}

TEST_F(HistoryTest, SavingARunLogReplacesTheTasksLines) {
  const int64_t task = AddTask(5, "completed", 0, 0, 0, 0);
  const int64_t other = AddTask(5, "completed", 0, 0, 0, 0);
  const std::vector<TaskLog> first = {{"2024-01-01 10:00:00.001", "info", "start"},
                                      {"2024-01-01 10:00:00.002", "warn", "slow"}};
  // The times are out of order on purpose: lines must come back in the order they were saved, not
  // sorted by time. The last text checks that quotes, a semicolon and non-ASCII characters
  // survive.
  const std::vector<TaskLog> second = {{"2024-01-01 11:00:00.003", "success", "done"},
                                       {"2024-01-01 11:00:00.001", "skip", "earlier time, later line"},
                                       {"2024-01-01 11:00:00.004", "error", "日志 'quoted' ;"}};
  QB_ASSERT_OK(store().SaveTaskLogs(task, first));
  // Gives the other task identical lines, to show that replacing one log leaves its neighbour
  // alone.
  QB_ASSERT_OK(store().SaveTaskLogs(other, first));
  QB_ASSERT_OK(store().SaveTaskLogs(task, second));
  QB_ASSERT_OK_AND_ASSIGN(lines, store().TaskLogs(task));
  EXPECT_EQ(lines, second);
  QB_ASSERT_OK_AND_ASSIGN(untouched, store().TaskLogs(other));
  EXPECT_EQ(untouched, first);

  // An empty list is a valid replacement and simply clears the log.
  QB_ASSERT_OK(store().SaveTaskLogs(task, {}));
  QB_ASSERT_OK_AND_ASSIGN(cleared, store().TaskLogs(task));
  EXPECT_TRUE(cleared.empty());

  auto unknown = store().SaveTaskLogs(999, first);
  ASSERT_FALSE(unknown.has_value());
  // rfind with position 0 is a prefix test; the rest of the message is left unchecked.
  EXPECT_EQ(unknown.error().Text().rfind("storage: write task log failed: FOREIGN KEY", 0), 0u)
      << unknown.error().Text();
}

TEST_F(HistoryTest, FailedRunLogWriteKeepsTheEarlierLines) {
  const int64_t task = AddTask(5, "paused", 0, 0, 0, 0);
  const std::vector<TaskLog> kept = {{"t1", "info", "a"}, {"t2", "info", "b"}};
  QB_ASSERT_OK(store().SaveTaskLogs(task, kept));
  {
    RawDb raw(store().Path());
    // Lets ordinary lines through and aborts on "boom", so a save can fail after some of its
    // inserts have succeeded.
    raw.Exec("CREATE TRIGGER inject_failure BEFORE INSERT ON sync_task_log "
             "WHEN NEW.text = 'boom' BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  }
  auto r = store().SaveTaskLogs(task, {{"t3", "info", "c"}, {"t4", "error", "boom"}});
  ASSERT_FALSE(r.has_value());
  // 1811 is SQLite's extended code for a constraint raised by a trigger: 19 + 7 * 256.
  EXPECT_EQ(r.error().Text(), "storage: write task log failed: injected failure (1811)")
      << r.error().Text();
  QB_ASSERT_OK_AND_ASSIGN(lines, store().TaskLogs(task));
  // Removing the old lines and inserting "c" had both happened by the time "boom" failed, so both
  // must be undone together.
  EXPECT_EQ(lines, kept);
  // The failed transaction is over: the next write goes through.
  QB_ASSERT_OK(store().SaveTaskLogs(task, {{"t5", "info", "d"}}));
  QB_ASSERT_OK_AND_ASSIGN(after, store().TaskLogs(task));
  EXPECT_EQ(after.size(), 1u);
}

TEST_F(HistoryTest, WritesOfOtherThreadsAreNotRolledBackWithAFailedTransaction) {
  const int64_t task = AddTask(5, "paused", 0, 0, 0, 0);
  {
    RawDb raw(store().Path());
    raw.Exec("CREATE TRIGGER inject_failure BEFORE INSERT ON sync_task_log "
             "WHEN NEW.text = 'boom' BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  }
  // The 200 good lines keep each transaction open for a while before the last one fails, which
  // gives the other thread time to write in the middle of it.
  std::vector<TaskLog> doomed(200, TaskLog{"t", "info", "line"});
  doomed.push_back({"t", "error", "boom"});
  // One thread keeps writing settings for as long as the other keeps failing transactions.
  std::atomic<bool> writer_started{false};
  std::atomic<bool> failing_done{false};
  int written = 0;
  std::jthread writing([&] {
    writer_started = true;
    while (!failing_done) {
      // A distinct key per write means that no write replaces another, so the number of stored
      // settings can be compared with the counter.
      EXPECT_TRUE(store().SetConfig("key." + std::to_string(written), "v").has_value());
      ++written;
    }
  });
  while (!writer_started) std::this_thread::yield();
  // Starts only after the writer is running, so that the two really overlap.
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(store().SaveTaskLogs(task, doomed).has_value());
  // Must be set before the join, or the writer would loop forever.
  failing_done = true;
  writing.join();
  QB_ASSERT_OK_AND_ASSIGN(all, store().AllConfig());
  // A setting that had slipped into a failing transaction would have vanished with its rollback
  // and left fewer rows than writes. Reading the plain int is fine here because the join has ended
  // the other thread.
  EXPECT_EQ(all.size(), static_cast<size_t>(written));
  QB_ASSERT_OK_AND_ASSIGN(lines, store().TaskLogs(task));
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace qb::storage
