// The units whose latest attempt failed, on mixed histories, against two plain readings of the
// same question over the raw tables: the one that reads the item row of every unit's latest
// attempt, and the one from the task items alone (without the kept latest attempts).
#include <random>

#include "storage_fixture.h"

namespace qb::storage {
namespace {

using testing::OpenedStoreTest;
using testing::RawDb;

using Rows = std::vector<std::vector<std::string>>;

Scope InScope(const std::string& source, int64_t ws, int64_t target) {
  return Scope{source, "srv", ws, target, ""};
}

constexpr std::string_view kColumns =
    "i.task_id, i.source_key, COALESCE(i.title, ''), COALESCE(i.literature_id, 0), "
    "COALESCE(i.post_done, 0), COALESCE(i.error_message, ''), COALESCE(t.created_at, '')";

// Every latest attempt's item row read, then those that failed kept.
std::string EveryLatestRowSql(const std::string& filter, int limit) {
  std::string sql = "WITH latest AS (SELECT MAX(l.item_id) AS id FROM sync_item_latest l" +
                    (filter.empty() ? "" : " WHERE " + filter) +
                    " GROUP BY l.source_key) SELECT " + std::string(kColumns) +
                    " FROM latest JOIN sync_task_item i ON i.id = latest.id "
                    "JOIN sync_task t ON t.id = i.task_id WHERE i.status = 'failed' ORDER BY i.id DESC";
  if (limit > 0) sql += " LIMIT " + std::to_string(limit);
  return sql;
}

// The same question asked of the task items and tasks only: a failed item is listed when no
// later item of its unit key belongs to a task of the same selection.
std::string FromTaskItemsSql(const std::string& task_filter_t, const std::string& task_filter_u, int limit) {
  std::string sql = "SELECT " + std::string(kColumns) +
                    " FROM sync_task_item i JOIN sync_task t ON t.id = i.task_id "
                    "WHERE i.status = 'failed' AND " + task_filter_t +
                    " AND NOT EXISTS (SELECT 1 FROM sync_task_item j JOIN sync_task u ON u.id = j.task_id "
                    "WHERE j.source_key = i.source_key AND j.id > i.id AND " + task_filter_u +
                    ") ORDER BY i.id DESC";
  if (limit > 0) sql += " LIMIT " + std::to_string(limit);
  return sql;
}

std::string ScopeOf(const std::string& alias, const Scope& s) {
  const std::string a = alias + ".";
  return a + "source_id = '" + s.SourceID + "' AND " + a + "workspace_id = " + std::to_string(s.WorkspaceID) +
         " AND IFNULL(" + a + "target_folder_id, -1) IN (" + std::to_string(s.TargetFolderID) + ", -1)";
}

std::string WorkspaceOf(const std::string& alias, int64_t ws) {
  return ws > 0 ? alias + ".workspace_id = " + std::to_string(ws) : "1";
}

Rows AsRows(const std::vector<FailedItem>& items) {
  Rows rows;
  for (const FailedItem& f : items)
    rows.push_back({std::to_string(f.TaskID), f.SourceKey, f.Title, std::to_string(f.LiteratureID),
                    f.PostDone ? "1" : "0", f.Reason, f.At});
  return rows;
}

class FailedItemsTest : public OpenedStoreTest {
 protected:
  int64_t Task(const Scope& scope) {
    auto id = store().CreateTask("incremental", scope);
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
  // A task as written before target folder ids were kept.
  int64_t LegacyTask(const Scope& scope) {
    const int64_t id = Task(scope);
    RawDb(store().Path()).Exec("UPDATE sync_task SET target_folder_id = NULL WHERE id = " + std::to_string(id));
    return id;
  }
  void Item(int64_t task, const std::string& key, const std::string& status, int64_t lit = 0) {
    const std::string reason = status == "failed" ? "why " + key + "@" + std::to_string(task) : "";
    ASSERT_TRUE(store().UpsertTaskItemPost(task, key, status, lit, reason, lit % 2 == 1, "T-" + key).has_value());
  }

  // Every scope and workspace view answers as both plain readings do.
  void ExpectSameAnswers(const std::string& history) {
    SCOPED_TRACE(history);
    RawDb raw(store().Path());
    for (const std::string source : {"zotero", "other"})
      for (int64_t ws : {5, 6})
        for (int64_t target : {0, 55, 77}) {
          const Scope scope = InScope(source, ws, target);
          SCOPED_TRACE(source + " ws " + std::to_string(ws) + " target " + std::to_string(target));
          auto got = store().FailedItemsInScope(scope);
          ASSERT_TRUE(got.has_value()) << got.error().Text();
          const std::string filter = "l.source_id = '" + source + "' AND l.workspace_id = " + std::to_string(ws) +
                                     " AND (l.target_folder_id = " + std::to_string(target) +
                                     " OR l.target_folder_id = -1)";
          EXPECT_EQ(AsRows(*got), raw.Rows(EveryLatestRowSql(filter, 0)));
          EXPECT_EQ(AsRows(*got), raw.Rows(FromTaskItemsSql(ScopeOf("t", scope), ScopeOf("u", scope), 0)));
        }
    for (int64_t ws : {0, 5, 6})
      for (int limit : {2, 200}) {
        SCOPED_TRACE("view ws " + std::to_string(ws) + " limit " + std::to_string(limit));
        auto got = store().FailedItems(limit, ws);
        ASSERT_TRUE(got.has_value()) << got.error().Text();
        EXPECT_EQ(AsRows(*got), raw.Rows(EveryLatestRowSql(ws > 0 ? "l.workspace_id = " + std::to_string(ws) : "", limit)));
        EXPECT_EQ(AsRows(*got), raw.Rows(FromTaskItemsSql(WorkspaceOf("t", ws), WorkspaceOf("u", ws), limit)));
      }
  }
};

TEST_F(FailedItemsTest, ChosenHistoriesAnswerAsEveryLatestAttemptReadDoes) {
  const Scope root = InScope("zotero", 5, 0);
  const Scope in55 = InScope("zotero", 5, 55);
  // A unit that failed and then succeeded; one that succeeded and then failed.
  const int64_t first = Task(root);
  Item(first, "recovered", "failed");
  Item(first, "relapsed", "uploaded", 11);
  Item(first, "kept", "failed", 12);
  const int64_t second = Task(root);
  Item(second, "recovered", "uploaded", 13);
  Item(second, "relapsed", "failed", 11);
  ExpectSameAnswers("success after failure, failure after success");

  // Within one task an item's row is rewritten: failed then uploaded, and the other way round.
  Item(second, "rewritten-ok", "failed");
  Item(second, "rewritten-ok", "uploaded", 15);
  Item(second, "rewritten-bad", "uploaded", 16);
  Item(second, "rewritten-bad", "failed", 16);
  ExpectSameAnswers("rows rewritten within a task");

  // Failures of other scopes: another target folder, workspace and source; their successes
  // must not hide a failure of this scope either.
  const int64_t folder = Task(in55);
  Item(folder, "kept", "uploaded", 21);
  Item(folder, "only-in-55", "failed");
  const int64_t other_ws = Task(InScope("zotero", 6, 0));
  Item(other_ws, "recovered", "failed");
  Item(other_ws, "kept", "uploaded", 22);
  const int64_t other_source = Task(InScope("other", 5, 0));
  Item(other_source, "relapsed", "uploaded", 23);
  Item(other_source, "other-only", "failed");
  ExpectSameAnswers("failures of other scopes");

  // An interrupted task: its failures count, and units it never reached keep their earlier
  // attempt.
  const int64_t cut = Task(root);
  Item(cut, "cut-short", "failed");
  Item(cut, "kept", "skipped");
  QB_ASSERT_OK(store().MarkInterrupted());
  ExpectSameAnswers("an interrupted task");

  // A task of every target folder, then later attempts of only some folders.
  const int64_t legacy = LegacyTask(root);
  Item(legacy, "legacy", "failed");
  Item(legacy, "only-in-55", "uploaded", 31);
  const int64_t later55 = Task(in55);
  Item(later55, "legacy", "uploaded", 32);
  ExpectSameAnswers("a task of every target folder");
}

TEST_F(FailedItemsTest, MixedHistoriesAnswerAsEveryLatestAttemptReadDoes) {
  std::mt19937 random(20240611);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::vector<std::string> sources = {"zotero", "other"};
  const std::vector<int64_t> workspaces = {5, 6};
  const std::vector<int64_t> targets = {0, 55, 77};
  const std::vector<std::string> statuses = {"uploaded", "skipped", "failed", "failed", "updated"};
  for (int round = 0; round < 3; ++round) {
    for (int t = 0; t < 12; ++t) {
      const Scope scope = InScope(sources[pick(2)], workspaces[pick(2)], targets[pick(3)]);
      const int64_t task = pick(8) == 0 ? LegacyTask(scope) : Task(scope);
      for (int n = pick(20); n > 0; --n)
        Item(task, "K" + std::to_string(pick(15)), statuses[pick(5)], pick(4) == 0 ? 0 : 100 + pick(50));
      if (pick(3) == 0) QB_ASSERT_OK(store().MarkInterrupted());
      else QB_ASSERT_OK(store().FinishTask(task, pick(2) ? "completed" : "failed", ""));
    }
    ExpectSameAnswers("mixed history, round " + std::to_string(round));
  }
}

}  // namespace
}  // namespace qb::storage
