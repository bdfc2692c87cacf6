// The sync engine: turns an opened library into cloud literature records of one workspace and
// target folder, incrementally, with folders, attachments, tags and metadata, and records what
// it did in the local store (mappings, cursor, task with its items).
//
// An engine is made for one run or one retry and dropped afterwards. It starts no threads and
// takes no locks: a run executes on its caller's thread and calls the listener synchronously
// there. One engine must not run two runs at once. Cancellation comes only through the context
// handed to Run, RunWithRescan or RetryFailed; it is observed between units, between library
// pages, during retry waits and during cloud calls. A literature add whose trace was recorded
// ahead (add_trace.h) is abandoned at once: the next attempt looks for its literature before
// adding again. An add without a trace is waited for, and the mapping write after a received
// answer always completes; then the run stops.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "datasource/session.h"
#include "logging/logger.h"
#include "mapping/type_table.h"
#include "storage/store.h"
#include "syncengine/cloud.h"
#include "syncengine/listener.h"

namespace qb::syncengine {

// Keys chosen (true) or not (false); only keys whose value is true count.
using KeySet = std::map<std::string, bool, std::less<>>;

// Run modes; the mode text is stored in the task record unchanged.
namespace mode {
inline constexpr std::string_view kFull = "full";
inline constexpr std::string_view kIncremental = "incremental";  // the only mode that uses the cursor
inline constexpr std::string_view kRetry = "retry";              // the mode of RetryFailed's task
}  // namespace mode

// Task statuses the engine finishes a task with.
namespace task_status {
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kPartialFailed = "partial-failed";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kCancelled = "cancelled";
}  // namespace task_status

// The engine's input. `session`, `store`, `api` and `uploader` must be set. The session, store,
// listener and sleeper are the caller's and must outlive the engine; the cloud objects are
// shared.
struct Deps {
  std::string source_id;        // data-source id; part of every store scope
  std::string source_name;      // display name; "{source}" in the default folder name, clash prefix
  std::string server_instance;  // the session's instance id; part of every store scope
  datasource::LibrarySession* session = nullptr;
  int64_t workspace_id = 0;
  std::shared_ptr<ServerAPI> api;
  std::shared_ptr<Uploader> uploader;
  storage::Store* store = nullptr;
  mapping::TypeTable types;
  std::vector<std::string> whitelist;  // allowed extensions, lower case with their dot
  int64_t max_attachment_mb = 0;       // largest attachment in MiB
  int upload_concurrency = 0;          // clamped and kept; units are processed one at a time
  int batch_size = 0;                  // units per batch and items per library page
  int max_retries = 0;                 // attempts of every retried cloud call
  std::string default_folder_name;     // the library's container folder; may hold "{source}"
  int64_t target_folder_id = 0;        // 0 = workspace root; replaced when it was deleted in the cloud
  std::string target_folder_label;     // path label of the target, stored with each task
  std::optional<KeySet> collection_filter;  // absent = no filter; key "" = items in no collection
  KeySet include_items;
  KeySet exclude_items;
  bool skip_attachments = false;  // every unit is added without a file
  Listener* listener = nullptr;
  std::shared_ptr<logging::Logger> log;
  // Waits between retry attempts (tests inject one that does not sleep).
  Sleeper* sleeper = nullptr;
};

// Defaults applied by the engine: source_name = source_id when empty; max_attachment_mb 500
// when below 1; upload_concurrency 2 when below 1 and 4 when above 4; batch_size 100 when below
// 1; max_retries 3 when below 1; a null listener ignores everything; a null log is the process
// default logger; a null sleeper sleeps for real.
Deps WithDefaults(Deps deps);

// What a run or retry did, besides its error.
struct RunOutcome {
  // Set only when the run as a whole failed or was cancelled (then it is the cancellation
  // error itself). Units that failed leave their traces in the counts and the task.
  std::optional<Error> error;
  int64_t task_id = 0;  // the task created; 0 when the run ended before creating one
  std::string status;   // the status the task was finished with; "" without a task
  int64_t total = 0;
  int64_t uploaded = 0;
  int64_t skipped = 0;
  int64_t failed = 0;
  int64_t fallback = 0;       // units added with the fallback type
  std::string first_failure;  // message of the first failed unit
  // The target folder the run ended with, and whether it differs from the one it was given
  // (rebuilt after a deletion in the cloud, or the workspace root when it could not be).
  int64_t target_folder_id = 0;
  bool target_replaced = false;
  // Folders of the plan whose mapped cloud folder was gone and that were created again.
  int64_t folders_rebuilt = 0;
};

class Engine {
 public:
  // Applies the defaults (WithDefaults). Never fails.
  explicit Engine(Deps deps);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // One run with the stored cursor honoured ("incremental" only, and only when the cursor
  // belongs to the same scope signature).
  RunOutcome Run(const Context& ctx, std::string_view mode);
  // One run that ignores the stored cursor and reads the whole scope.
  RunOutcome RunWithRescan(const Context& ctx, std::string_view mode);
  // One task of mode "retry" over the units of the scope whose latest attempt failed: all of
  // them with `all`, else those among `keys`. Without any such unit no task is made.
  RunOutcome RetryFailed(const Context& ctx, const std::vector<std::string>& keys, bool all);

  // The dependencies with defaults applied; the target folder as the last run left it.
  const Deps& deps() const;

 private:
  class Runner;
  std::unique_ptr<Runner> runner_;
};

// 16 lower-case hex digits identifying a scope: the first 8 bytes of the SHA-256 of the chosen
// keys of each map ("collections:", "include:", "exclude:" sections; a section only when it has
// a chosen key, then each chosen key in byte order followed by a line feed). Keys whose value
// is false are ignored, so all-empty and all-false maps give "e3b0c44298fc1c14".
std::string ScopeSignature(const std::optional<KeySet>& collection_filter, const KeySet& include_items,
                           const KeySet& exclude_items);

}  // namespace qb::syncengine
