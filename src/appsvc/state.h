// What the application service publishes for the window: one value, `State`, copied whole by
// `Service::Snapshot()`, and the records of the service's queries (library scan, history,
// workspaces, cloud folders).
//
// Every type here is a plain value. Two fields are shared rather than copied: the avatar bytes
// and the newest task; the service replaces them whole and never changes them in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb::appsvc {

using TimePoint = std::chrono::system_clock::time_point;

// `State::Phase`: the sign-in page replaces everything ("login") or the workbench shows ("ready").
namespace app_phase {
inline constexpr std::string_view kLogin = "login";
inline constexpr std::string_view kReady = "ready";
}  // namespace app_phase

// `RunState::Status`.
namespace run_status {
inline constexpr std::string_view kIdle = "idle";              // no run since the service was built
inline constexpr std::string_view kScanning = "scanning";      // accepted; the library is being opened
inline constexpr std::string_view kRunning = "running";        // the engine runs (or a retry)
inline constexpr std::string_view kPausing = "pausing";        // stops after its current step
inline constexpr std::string_view kCancelling = "cancelling";  // a cancel was asked
inline constexpr std::string_view kPaused = "paused";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kPartialFailed = "partial-failed";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kLoginExpired = "login-expired";  // the stored session was gone
}  // namespace run_status

// True for "scanning", "running", "pausing" and "cancelling".
bool IsActive(std::string_view status);

// `RunState::Phase` besides the engine's phases ("fetch", "folders", "precheck", "upload").
inline constexpr std::string_view kPhaseDone = "done";  // the run or retry went through every stage

// `LogLine::Level`.
namespace log_level {
inline constexpr std::string_view kInfo = "info";
inline constexpr std::string_view kWarn = "warn";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kSkip = "skip";        // a counted skipped unit
inline constexpr std::string_view kSuccess = "success";  // the finish line of a clean run
}  // namespace log_level

// Bounds of the live run's lists: the last lines and rows are kept.
inline constexpr size_t kMaxRunLogLines = 800;
inline constexpr size_t kMaxRunItemRows = 2000;

// The local library environment, as the last refresh and scan found it.
struct EnvState {
  bool Installed = false;
  bool Running = false;
  bool APIDetected = false;
  std::string Channel;    // "api" or "snapshot"; empty before the first check
  std::string Version;    // the local API's version
  std::string Dir;        // the library's data directory
  std::string DirSource;  // "prefs", "default" or "user"
  std::string Detail;     // translation key of the detection's status line
  int64_t Items = 0;      // counts of the last scan
  int64_t Collections = 0;
  TimePoint CheckedAt{};
  std::string Err;  // a user-facing sentence when detection failed
};

// The cloud account, as the last refresh found it.
struct CloudState {
  int64_t WorkspaceID = 0;  // 0 for none
  std::string Workspace;
  std::string Account;
  std::string Nickname;
  std::string AvatarKey;  // the avatar reference whose image is held (or whose fetch failed)
  std::shared_ptr<const std::string> Avatar;  // the image's bytes; null when not fetched
  int64_t LiteratureUsed = 0;
  int64_t LiteratureTotal = 0;
  int64_t StorageUsed = 0;  // bytes
  int64_t StorageTotal = 0;
  bool QuotaKnown = false;
  bool QuotaUnlimited = false;
  std::string QuotaErr;
  int64_t Folders = 0;           // cloud folders (type 0), not the literature records among them
  int64_t SyncedItems = 0;       // local item mappings of the workspace
  int64_t PendingPostItems = 0;  // ... whose tags and metadata are still to be sent
  std::string Err;
};

// One finished task among the statistics' recent ones.
struct RecentTaskView {
  int64_t ID = 0;
  std::string Status;
  std::string Mode;
  int64_t Uploaded = 0;
  int64_t Skipped = 0;
  int64_t Failed = 0;
  std::string At;  // as stored
};

// Task statistics of the current workspace.
struct StatsView {
  int64_t Tasks = 0;
  int64_t Succeeded = 0;
  int64_t Partial = 0;
  int64_t Failed = 0;
  int64_t Stopped = 0;
  int64_t Running = 0;
  int64_t TotalItems = 0;
  int64_t Uploaded = 0;
  int64_t Skipped = 0;
  int64_t FailedItems = 0;
  std::vector<RecentTaskView> Recent;  // newest first
};

// One task as the history and the overview show it; times as stored.
struct TaskView {
  int64_t ID = 0;
  std::string Mode;
  std::string Status;
  int64_t Total = 0;
  int64_t Uploaded = 0;
  int64_t Skipped = 0;
  int64_t Failed = 0;
  std::string Message;  // the sentence of the task's error message (TaskMessageText)
  std::string StartedAt;
  std::string EndedAt;
  std::string TargetFolder;
};

// One line of a run log.
struct LogLine {
  TimePoint At{};
  std::string Level;  // see log_level
  std::string Text;
};

// One item of a stored task.
struct TaskItemView {
  std::string SourceKey;
  std::string Title;
  std::string Status;
  std::string Reason;  // already translated for the user
  int64_t LiteratureID = 0;
};

// One task with its items and its saved run log.
struct TaskDetail {
  TaskView Task;
  std::vector<TaskItemView> Items;
  std::vector<LogLine> Logs;
};

// One failed or counted-skipped unit of the live run.
struct ItemView {
  std::string SourceKey;
  std::string Title;
  std::string Status;  // "failed" or "skipped"
  std::string Reason;  // already translated for the user
  TimePoint At{};
};

// The live or last run.
struct RunState {
  std::string Status{run_status::kIdle};
  int64_t TaskID = 0;  // 0 until the run has ended and its task is known
  std::string Mode;    // "incremental", "full" or "retry"
  // The workspace the run or retry belongs to: its options' (a retry's: its task's) as it
  // starts, then the one it reads from the server. 0 while not known.
  int64_t WorkspaceID = 0;
  std::string Phase;
  int64_t Total = 0;
  int64_t Done = 0;
  int64_t Uploaded = 0;
  int64_t Skipped = 0;
  int64_t Failed = 0;
  int64_t PreSkipped = 0;  // outside the chosen scope, or of a type that is never synced
  int64_t SelectedCount = 0;
  std::string CurrentTitle;  // the title of the last finished unit
  std::string CurrentType;
  int64_t UploadBytes = 0;  // of the attachment being uploaded
  int64_t UploadTotal = 0;
  TimePoint StartedAt{};
  TimePoint EndedAt{};
  std::string Error;             // the user-facing failure sentence
  std::deque<LogLine> Logs;      // at most the last kMaxRunLogLines
  std::deque<ItemView> Items;    // at most the last kMaxRunItemRows
};

// Everything the window shows.
struct State {
  std::string Phase{app_phase::kLogin};
  std::string Username;  // of the last sign-in, shown on the sign-in page
  bool Busy = false;     // a sign-in is in flight
  EnvState Env;
  CloudState Cloud;
  StatsView Stats;
  std::shared_ptr<const TaskView> Last;  // the newest task of the current workspace
  RunState Run;
  bool Resumable = false;
  std::string Notice;  // the banner text, empty for none
  bool NoticeErr = false;
};

// What the user chose for a run.
struct SyncOptions {
  std::string Mode;  // "incremental" or "full"; empty reads as "incremental"
  // Chosen collection keys; the key "" stands for items in no collection. None: no filter.
  std::optional<std::map<std::string, bool>> Collections;
  std::vector<std::string> IncludeItems;
  std::vector<std::string> ExcludeItems;
  bool IncludeAttachments = true;
  int64_t TargetFolderID = 0;  // 0: the default place
  std::string TargetFolderLabel;
  int64_t SelectedCount = 0;
  // The workspace the run belongs to: the current one as it starts, then the one it reads from
  // the server. A resume runs only while it is the selected workspace. 0: not known yet.
  int64_t WorkspaceID = 0;

  bool operator==(const SyncOptions&) const = default;
};

// One collection of a scanned library.
struct CollectionView {
  std::string Key;
  std::string Name;
  std::string ParentKey;  // empty at the top
  int64_t Items = 0;      // scanned items filed directly in it
};

// One item of a scanned library, with what the preparation page shows of it.
struct ItemBrief {
  std::string Key;
  std::string Title;
  std::string Creators;  // the authors line
  std::string Year;
  int64_t TypeCode = 0;        // the cloud literature type
  bool TypeFallback = false;   // the type came from the table's fallback
  std::vector<std::string> Collections;
  std::vector<std::string> AttachmentExts;  // distinct, lower case, without the dot
  bool Syncable = false;
  std::string UnsyncReason;  // "attachment-type", "no-attachment" or "web-url-missing"
  std::string UnsyncExt;     // for "attachment-type": the first extension found
};

// The result of a library scan.
struct LibraryView {
  std::string Channel;  // "api" or "snapshot"
  std::string Instance;
  int64_t TotalItems = 0;
  std::vector<CollectionView> Collections;  // in the library's order
  std::vector<ItemBrief> Items;             // in reading order
  std::map<std::string, std::vector<std::string>> Assignments;  // item key -> collection keys
  TimePoint ScannedAt{};
};

// One cloud workspace the user may switch to.
struct WorkspaceView {
  int64_t ID = 0;
  std::string Name;
  bool Personal = false;
  bool Disbanded = false;
};

// The workspaces the user may switch to, and the one selected on the server (0 when that could
// not be read).
struct WorkspaceList {
  std::vector<WorkspaceView> Items;
  int64_t SelectedID = 0;
};

// One row of the cloud folder tree, in depth-first order.
struct FolderView {
  int64_t ID = 0;  // 0: the workspace root
  std::string Name;
  int64_t ParentID = 0;  // 0 at the top level
  int Depth = 0;         // 0 for the root row, 1 for the top level
  std::string Path;      // names from the top level down, joined by " / "
};

}  // namespace qb::appsvc
