// The records that the local store writes and reads back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb::storage {

// The key of mappings, cursors and tasks. Which fields each table uses:
//   item mappings, cursors: SourceID, Instance, WorkspaceID, TargetFolderID
//   folder and tag mappings: SourceID, Instance, WorkspaceID
//   task rows (insert): SourceID, Instance, WorkspaceID, TargetFolderID, TargetFolder
struct Scope {
  std::string SourceID;      // data source id, as "zotero"
  std::string Instance;      // the library session's instance id (column server_instance)
  int64_t WorkspaceID = 0;   // cloud workspace; 0 = none
  int64_t TargetFolderID = 0;  // cloud target folder; 0 = workspace root
  std::string TargetFolder;  // the target folder's path label, kept in task rows only
};

// Where incremental reading of a scope stands. The zero cursor stands for "read everything".
struct Cursor {
  int64_t ItemsVersion = 0;
  int64_t CollectionsVersion = 0;
  std::string ScopeSignature;
  bool operator==(const Cursor&) const = default;
};

// An item mapping: the cloud record a unit became in a scope.
struct Mapping {
  int64_t LiteratureID = 0;
  int64_t SourceVersion = 0;
};

// An item mapping with its post-processing flag (false: tags and metadata still to send).
struct MappingPost {
  int64_t LiteratureID = 0;
  int64_t SourceVersion = 0;
  bool PostDone = false;
};

// The fingerprint of a mapping's attachment file; an empty MD5 means none was recorded.
struct AttachmentFingerprint {
  std::string MD5;      // 32 lower-case hex digits
  int64_t Size = 0;     // bytes
  int64_t ModTime = 0;  // Unix seconds
  bool operator==(const AttachmentFingerprint&) const = default;
};

// An item mapping with everything it records.
struct MappingRecord {
  int64_t LiteratureID = 0;
  int64_t SourceVersion = 0;
  bool PostDone = false;
  AttachmentFingerprint Attachment;  // empty MD5: none recorded
  bool operator==(const MappingRecord&) const = default;
};

// One sync task as read back. A stored "completed" with failed units reads "partial-failed";
// NULL texts read as "".
struct Task {
  int64_t ID = 0;
  std::string Mode;  // "full", "incremental" or "retry"
  std::string SourceID;
  std::string ServerInstance;
  int64_t WorkspaceID = 0;
  std::string Status;
  int64_t Total = 0;
  int64_t Uploaded = 0;
  int64_t Skipped = 0;
  int64_t Failed = 0;
  std::string ErrorMessage;
  std::string TargetFolder;
  // The id of the target folder the task was created for; none for tasks written before it was
  // kept, whose target folder is known only by its label.
  std::optional<int64_t> TargetFolderID;
  std::string CreatedAt;
  std::string StartedAt;
  std::string FinishedAt;
};

// One unit's outcome within a task.
struct TaskItem {
  std::string SourceKey;
  std::string Title;
  std::string Status;  // "uploaded", "skipped" or "failed"
  int64_t LiteratureID = 0;
  bool PostDone = false;
  std::string Message;  // a failure's error text, a skip's reason ("already-synced", "no-attachment"...)
};

// A unit whose latest attempt failed.
struct FailedItem {
  int64_t TaskID = 0;
  std::string SourceKey;
  std::string Title;
  int64_t LiteratureID = 0;
  bool PostDone = false;
  std::string Reason;  // the item's error text
  std::string At;      // creation time of its task
};

// One saved run-log line.
struct TaskLog {
  std::string At;     // local time as the writer gave it
  std::string Level;  // the run log's level word
  std::string Text;
  bool operator==(const TaskLog&) const = default;
};

// One finished task in the statistics.
struct StatsRecent {
  int64_t ID = 0;
  std::string Status;  // a stored "completed" with failed units reads "partial-failed"
  std::string Mode;
  int64_t Uploaded = 0;
  int64_t Skipped = 0;
  int64_t Failed = 0;
  std::string At;  // finish time, else start time, else creation time
};

// Task statistics. The counters by status cover tasks that are not running (plus Running);
// the item sums cover every selected task, running ones included.
struct SyncStats {
  int64_t Tasks = 0;      // status other than "running"
  int64_t Succeeded = 0;  // "completed" without failed units
  int64_t Partial = 0;    // "partial-failed", or "completed" with failed units
  int64_t Failed = 0;     // "failed"
  int64_t Stopped = 0;    // "cancelled", "interrupted", "paused" or "login-expired"
  int64_t Running = 0;    // "running"
  int64_t TotalItems = 0;
  int64_t Uploaded = 0;
  int64_t Skipped = 0;
  int64_t FailedItems = 0;
  std::vector<StatsRecent> Recent;  // at most 7, newest first
};

}  // namespace qb::storage
