// What the engine's tests share: a temporary folder with a real store, the in-memory library
// and cloud, a listener that records every call, and a sleeper that records its waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "fake_api.h"
#include "fake_session.h"
#include "logging/logger.h"
#include "storage/store.h"
#include "syncengine/engine.h"
#include "syncengine/listener.h"

namespace qb::syncengine::testing {

// Records every call of all four listener interfaces as a line of text, in order.
class RecordingListener : public Listener,
                          public ItemListener,
                          public NoticeListener,
                          public UploadProgressListener {
 public:
  void OnCloudDeletedResync(int64_t count) override;
  void OnFallback(int64_t count) override;
  void OnItemSkipped(std::string_view key, std::string_view reason) override;
  void OnPhase(std::string_view name) override;
  void OnProgress(int64_t done, int64_t total) override;
  void OnItemDone(const ItemEvent& event) override;
  void OnAddTimeoutRecovered(std::string_view key, std::string_view label, int64_t literature_id) override;
  void OnRetryAttempt(int attempt, int total, std::string_view operation, const Error& error) override;
  void OnUploadBytes(int64_t done, int64_t total) override;

  // Lines beginning with `prefix`.
  std::vector<std::string> With(const std::string& prefix) const;

  std::vector<std::string> lines;
  std::vector<ItemEvent> events;
  int64_t upload_bytes_reports = 0;
  // Called after every recorded line.
  std::function<void(const std::string& line)> on_line;

 private:
  void Add(std::string line);
};

// Waits nothing; records every wait. A cancelled context still ends the wait with its error.
class RecordingSleeper : public Sleeper {
 public:
  Result<> Sleep(const Context& ctx, std::chrono::nanoseconds d) override;
  std::vector<std::chrono::nanoseconds> waits;
  std::function<void()> on_sleep;
};

// A folder removed with everything in it at destruction.
class TestDir {
 public:
  TestDir();
  ~TestDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest();
  void SetUp() override;

  // The dependencies of a run over `session_` into `api_`'s workspace root.
  Deps MakeDeps();
  // One run with `deps` (default: MakeDeps()).
  RunOutcome RunMode(std::string_view mode, std::optional<Deps> deps = std::nullopt,
                     const Context& ctx = Context::Background());
  storage::Scope Scope(int64_t target_folder_id = 0) const;

  std::optional<storage::MappingPost> Mapping(const std::string& key, int64_t target_folder_id = 0);
  std::vector<storage::TaskItem> TaskItems(int64_t task_id);
  storage::Task Task(int64_t task_id);
  // Renames a table behind the store's back (a second connection), so the store's statements on
  // it fail; `restore` puts it back.
  void BreakTable(const std::string& table, bool restore = false);

  // Everything above, made afresh: a new folder, store, library and cloud.
  void Fresh();
  // A new, empty store in place of the one the runs so far wrote: local state lost, the library
  // and the cloud as they are.
  void ReplaceStore();

  std::unique_ptr<TestDir> dir_;
  std::unique_ptr<logging::CaptureLog> log_;
  std::unique_ptr<storage::Store> store_;
  std::unique_ptr<FakeSession> session_;
  std::shared_ptr<FakeAPI> api_;
  std::shared_ptr<FakeUploader> uploader_;
  RecordingListener listener_;
  RecordingSleeper sleeper_;
  int replaced_stores_ = 0;
};

}  // namespace qb::syncengine::testing
