/*
 * Gives each engine test a temporary folder, a real store in it, and an in-memory library and
 * cloud, then runs the engine over them. SetUp goes through Fresh, and MakeDeps gathers the
 * current members only when a run starts, so a test can swap api_ or uploader_ after SetUp and
 * still have them used. The listener and sleeper record what a run reports and waits for, while
 * the read helpers look into the same store the run wrote.
 */
#include "engine_fixture.h"

#include <sqlite3.h>
#include <stdlib.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "mapping/type_table.h"

namespace qb::syncengine::testing {

// The line is stored before the hook runs, so on_line already finds it in `lines`.
void RecordingListener::Add(std::string line) {
  lines.push_back(line);
  if (on_line) on_line(line);
}

void RecordingListener::OnCloudDeletedResync(int64_t count) { Add(Sprintf("resync:%d", count)); }
void RecordingListener::OnFallback(int64_t count) { Add(Sprintf("fallback:%d", count)); }
void RecordingListener::OnItemSkipped(std::string_view key, std::string_view reason) {
  Add(Sprintf("skipped:%s:%s", key, reason));
}
void RecordingListener::OnPhase(std::string_view name) { Add(Sprintf("phase:%s", name)); }
void RecordingListener::OnProgress(int64_t done, int64_t total) { Add(Sprintf("progress:%d/%d", done, total)); }
void RecordingListener::OnItemDone(const ItemEvent& event) {
  // Stored before Add, so an on_line hook can read the full event behind its line.
  events.push_back(event);
  Add(Sprintf("item:%s:%s:%s", event.source_key, event.status, event.reason));
}
void RecordingListener::OnAddTimeoutRecovered(std::string_view key, std::string_view, int64_t literature_id) {
  Add(Sprintf("recovered:%s:%d", key, literature_id));
}
void RecordingListener::OnRetryAttempt(int attempt, int total, std::string_view operation, const Error&) {
  Add(Sprintf("retry:%s:%d/%d", operation, attempt, total));
}
// Counted only: no line is added and on_line does not run.
void RecordingListener::OnUploadBytes(int64_t, int64_t) { ++upload_bytes_reports; }

std::vector<std::string> RecordingListener::With(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    // A plain prefix match: "item:P1" also picks up "item:P10:...", so end the prefix with the
    // colon to get one key.
    if (l.starts_with(prefix)) out.push_back(l);
  }
  return out;
}

Result<> RecordingSleeper::Sleep(const Context& ctx, std::chrono::nanoseconds d) {
  waits.push_back(d);
  // The hook runs before the context is checked, so a test can cancel from on_sleep and have this
  // same wait return the error.
  if (on_sleep) on_sleep();
  if (auto done = ctx.Err()) return Fail(*done);
  return {};
}

TestDir::TestDir() {
  std::string tmpl = JoinPath(TempDir(), "qb-syncengine-XXXXXX");
  // mkdtemp writes the final name over the X's in tmpl. On failure path_ stays empty, which Fresh
  // asserts on and the destructor skips.
  if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TestDir::~TestDir() {
  if (!path_.empty()) (void)RemoveAll(path_);
}

EngineTest::EngineTest() = default;

void EngineTest::SetUp() { Fresh(); }

void EngineTest::Fresh() {
  // The store goes before dir_ is replaced, because replacing dir_ deletes the folder that holds
  // its files.
  store_.reset();
  session_.reset();
  dir_ = std::make_unique<TestDir>();
  ASSERT_FALSE(dir_->path().empty());
  if (!log_) log_ = std::make_unique<logging::CaptureLog>();
  i18n::SetLanguage(i18n::kZhCN);
  auto store = storage::Open(JoinPath(dir_->path(), "data"), "", 0);
  ASSERT_TRUE(store.has_value()) << store.error().Text();
  store_ = std::move(*store);
  session_ = std::make_unique<FakeSession>(JoinPath(dir_->path(), "zotero"));
  api_ = std::make_shared<FakeAPI>();
  uploader_ = std::make_shared<FakeUploader>(*api_);
  listener_ = RecordingListener{};
  sleeper_.waits.clear();
}

void EngineTest::ReplaceStore() {
  store_.reset();
  // The counter rises first, so the names run data-1, data-2 and never meet the "data" folder
  // Fresh opens. The earlier store's files stay until dir_ is destroyed.
  auto store = storage::Open(JoinPath(dir_->path(), "data-" + std::to_string(++replaced_stores_)), "", 0);
  ASSERT_TRUE(store.has_value()) << store.error().Text();
  store_ = std::move(*store);
}

// Session, store, listener and sleeper are passed as raw pointers, so a Deps built before Fresh or
// ReplaceStore must not be used after it.
Deps EngineTest::MakeDeps() {
  Deps d;
  d.source_id = "zotero";
  d.source_name = "Zotero";
  d.server_instance = session_->instance;
  d.session = session_.get();
  d.workspace_id = api_->workspace_id;
  d.api = api_;
  d.uploader = uploader_;
  d.store = store_.get();
  d.types = mapping::LoadTypeTableForSource("", "zotero").table;
  d.whitelist = {".pdf", ".docx", ".epub"};
  d.default_folder_name = "来自 {source}";
  d.listener = &listener_;
  d.sleeper = &sleeper_;
  return d;
}

RunOutcome EngineTest::RunMode(std::string_view mode, std::optional<Deps> deps, const Context& ctx) {
  // Each run gets a new Engine.
  Engine engine(deps ? std::move(*deps) : MakeDeps());
  return engine.Run(ctx, mode);
}

storage::Scope EngineTest::Scope(int64_t target_folder_id) const {
  // Source, instance and workspace match those in MakeDeps.
  return storage::Scope{"zotero", session_->instance, api_->workspace_id, target_folder_id, ""};
}

std::optional<storage::MappingPost> EngineTest::Mapping(const std::string& key, int64_t target_folder_id) {
  auto m = store_->GetMappingPost(Scope(target_folder_id), key);
  EXPECT_TRUE(m.has_value()) << m.error().Text();
  // A failed read fails the test and then returns nullopt, the same value as a key with no
  // mapping.
  return m.value_or(std::nullopt);
}

std::vector<storage::TaskItem> EngineTest::TaskItems(int64_t task_id) {
  auto items = store_->TaskItems(task_id);
  EXPECT_TRUE(items.has_value()) << items.error().Text();
  return items.value_or(std::vector<storage::TaskItem>{});
}

storage::Task EngineTest::Task(int64_t task_id) {
  auto task = store_->GetTask(task_id);
  EXPECT_TRUE(task.has_value() && task->has_value());
  // Two levels are checked: the read itself, then whether the task exists.
  return task.has_value() && task->has_value() ? **task : storage::Task{};
}

void EngineTest::BreakTable(const std::string& table, bool restore) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store_->Path().c_str(), &db), SQLITE_OK);
  std::string sql = restore ? "ALTER TABLE " + table + "_broken RENAME TO " + table
                            : "ALTER TABLE " + table + " RENAME TO " + table + "_broken";
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // Copied before the free, and the connection is closed before the assertion, which returns from
  // here on failure.
  std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

}  // namespace qb::syncengine::testing
