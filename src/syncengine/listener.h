// What a sync run tells its observer: phases, progress, units set aside, and the outcome of
// each unit.
//
// The engine calls the listener synchronously on the thread that runs it. The three optional
// observers are found at each call by asking whether the listener object also implements them
// (a listener that does not simply misses those calls).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::syncengine {

// Phase names given to `OnPhase`.
namespace phase {
inline constexpr std::string_view kFetch = "fetch";
inline constexpr std::string_view kFolders = "folders";
inline constexpr std::string_view kPrecheck = "precheck";
inline constexpr std::string_view kUpload = "upload";
}  // namespace phase

// `ItemEvent::status` values.
namespace item_status {
inline constexpr std::string_view kSkipped = "skipped";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kUploaded = "uploaded";
}  // namespace item_status

// Reason codes of skipped and uploaded units (a failed unit's reason is its failure message).
namespace reason {
inline constexpr std::string_view kUnsyncable = "unsyncable";
inline constexpr std::string_view kOutsideScope = "outside-scope";
inline constexpr std::string_view kAlreadySynced = "already-synced";
inline constexpr std::string_view kNotInWhitelist = "attachment-not-in-whitelist";
inline constexpr std::string_view kNoAttachment = "no-attachment";
inline constexpr std::string_view kAttachmentUpdated = "attachment-updated";
}  // namespace reason

// The outcome of one unit, or of one item set aside while reading the library.
struct ItemEvent {
  std::string source_key;  // unit key (item key for items set aside while reading)
  std::string title;       // unit label (item title for items set aside)
  std::string status;      // see item_status
  std::string reason;      // see reason; the failure message for "failed"
  int64_t literature_id = 0;
  bool fallback_type = false;  // the unit was added with the type table's fallback type

  bool operator==(const ItemEvent&) const = default;
};

class Listener {
 public:
  virtual ~Listener() = default;
  // Once in an incremental run that found mapped literatures gone from the cloud.
  virtual void OnCloudDeletedResync(int64_t count) = 0;
  // Once at the end of a run in which units were added with the fallback type.
  virtual void OnFallback(int64_t count) = 0;
  // An unsyncable item while reading, an already-synced unit, a unit without usable attachment,
  // a unit whose add failed (reason = the failure message), a failed attachment update.
  virtual void OnItemSkipped(std::string_view key, std::string_view reason) = 0;
  // At the start of each phase (see `phase`).
  virtual void OnPhase(std::string_view name) = 0;
  // When the upload phase starts, and after each batch of a run: failed units are not done.
  virtual void OnProgress(int64_t done, int64_t total) = 0;
};

// Optional: the outcome of every unit and of every item set aside while reading.
class ItemListener {
 public:
  virtual ~ItemListener() = default;
  virtual void OnItemDone(const ItemEvent& event) = 0;
};

// Optional: notices worth showing the user while the run goes on.
class NoticeListener {
 public:
  virtual ~NoticeListener() = default;
  // A literature add whose answer was lost turned out to have created the literature.
  virtual void OnAddTimeoutRecovered(std::string_view key, std::string_view label, int64_t literature_id) = 0;
  // A cloud call failed and will be tried again; `attempt` of `total` attempts were made.
  virtual void OnRetryAttempt(int attempt, int total, std::string_view operation, const Error& error) = 0;
};

// Optional: bytes sent of the attachment being uploaded.
class UploadProgressListener {
 public:
  virtual ~UploadProgressListener() = default;
  virtual void OnUploadBytes(int64_t done, int64_t total) = 0;
};

// A listener that ignores everything.
class NopListener final : public Listener {
 public:
  void OnCloudDeletedResync(int64_t) override {}
  void OnFallback(int64_t) override {}
  void OnItemSkipped(std::string_view, std::string_view) override {}
  void OnPhase(std::string_view) override {}
  void OnProgress(int64_t, int64_t) override {}
};

}  // namespace qb::syncengine
