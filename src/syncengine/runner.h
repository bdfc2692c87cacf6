// The engine's insides: the state of one run or retry and its steps. Internal to the package;
// the steps live in one file each (run.cpp, library_read.cpp, inventory.cpp, folders.cpp,
// precheck.cpp, upload.cpp, pipeline.cpp, post.cpp, reconcile.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.h"
#include "syncengine/add_trace.h"
#include "syncengine/engine.h"
#include "syncengine/folder_keys.h"
#include "syncengine/mapping_memo.h"
#include "syncengine/object_names.h"
#include "syncengine/outage.h"
#include "syncengine/retry.h"
#include "syncengine/tags.h"
#include "syncengine/units.h"

namespace qb::syncengine {

using ItemPtr = std::shared_ptr<const datasource::Item>;

// The counts of one run or retry.
struct Counters {
  int64_t total = 0;
  int64_t uploaded = 0;
  int64_t skipped = 0;
  int64_t failed = 0;
  int64_t fallback = 0;
  std::string first_failure;

  // One more failure; the first message is kept ("unknown failure" when empty).
  void Fail(std::string_view message);
};

// The workspace's tree as read once per run.
struct CloudInventory {
  bool loaded = false;     // read in this run
  bool available = false;  // false: the maps below are absent and every mapping counts as alive
  std::vector<folioscribe::Folder> nodes;
  std::map<int64_t, int64_t> literatures;     // literature id -> parent folder id
  std::map<int64_t, int64_t> folder_parents;  // folder id -> parent id
  std::map<int64_t, std::vector<int64_t>> folder_children;
  std::optional<std::set<int64_t>> target_folders;  // the target and every folder below it
  std::set<int64_t> literature_folders;  // folders holding at least one literature
  int64_t max_literature_id = 0;
};

// An attachment in object storage, ready to be carried by a literature.
struct StoredFile {
  mapping::FileInfo info;
  int64_t mod_time = 0;     // the file's modification time, read just before its digest
  bool fresh_name = false;  // the name was generated for this upload (not a reused one)
};

// An attachment file examined before it goes to object storage.
struct FileDigest {
  int64_t size = 0;
  int64_t mod_time = 0;  // read just before the digest
  std::string ext;       // lower-case, with its dot
  StreamDigest digest;
};

// A record the run will add, as the quota pre-check counts it.
struct PlannedRecord {
  std::string key;    // its unit
  int64_t bytes = 0;  // the size of its file; 0 without one
  bool file = false;
};

// Records of a run counted together by one quota pre-check.
struct PrecheckGroup {
  std::string first_key;    // the unit of the group's first record
  size_t first_record = 0;  // its place among the planned records
  int64_t records = 0;
  int64_t bytes = 0;
};

// What the latest failed attempt of a unit left behind.
struct PriorFailure {
  int64_t literature_id = 0;  // the literature it had added, when its mapping could not be written
  std::optional<AddTrace> trace;
};

// How one unit's add path ended when it did not succeed.
struct UnitFailure {
  Error error;                 // its text is the failure shown to the user
  std::string stored_message;  // the task item's message: the text, with a pending add's trace
  // The run cannot go on (session gone, store unusable, stopped); the unit's outcome, if it
  // has one to record, is written already.
  bool ends_run = false;
  // The cloud refused the literature add (and nothing was added).
  bool refused_add = false;
};

class Engine::Runner {
 public:
  explicit Runner(Deps deps);

  RunOutcome Run(const Context& ctx, std::string_view mode, bool rescan);
  RunOutcome RetryFailed(const Context& ctx, const std::vector<std::string>& keys, bool all);
  const Deps& deps() const { return deps_; }

 private:
  // ---- run.cpp
  Result<> RunSteps(const Context& ctx, std::string_view mode, bool rescan, const std::string& signature,
                    const storage::Cursor& cursor);
  Result<> RetrySteps(const Context& ctx, const std::vector<std::string>& keys, bool all);
  // Finishes the task: "completed" without failed units, else "partial-failed" or "failed" with
  // `failure_message`.
  Result<> FinishTask(const std::string& failure_message);
  // Ends the task of a run that failed or was cancelled ("cancelled" when the context ended,
  // then the context's own error is given back), else "failed" with the error's text. The
  // task's counts are written first, as far as the run got.
  Error FinishFailed(const Context& ctx, const Error& err);
  void ResetRun();
  RunOutcome Outcome(std::optional<Error> err) const;
  Result<> LoadPriorFailures();
  // Moves what the store keeps under the library's former identities to its current one, then
  // notes whether the current one holds any record (library_known_; when the store cannot
  // tell, a warning, and the library counts as known).
  Result<> AdoptFormerInstances();
  // For a library whose identity holds no record: takes over the records of the identity that
  // holds those of this same library, copied or moved from another folder (library_copy.h).
  // `item_keys` are every item key of the library.
  Result<> TakeOverCopiedLibrary(const std::set<std::string, std::less<>>& item_keys);

  // ---- library_read.cpp
  struct ReadResult {
    std::vector<ItemPtr> items;
    int64_t max_version = 0;
    std::set<std::string, std::less<>> keys;  // with `collect_keys`: the key of every item read
  };
  Result<ReadResult> ReadAll(const Context& ctx, int64_t since, bool quiet, bool collect_keys = false);

  // ---- inventory.cpp
  Result<> LoadCloudInventory(const Context& ctx);
  bool FolderAlive(int64_t id) const;
  bool MappingAlive(int64_t literature_id) const;

  // ---- folders.cpp
  Result<std::map<std::string, int64_t>> EnsureFolders(const Context& ctx, const std::vector<SyncUnit>& units);
  Result<int64_t> ResolveTargetFolder(const Context& ctx, const std::vector<datasource::Collection>& collections,
                                      const std::map<std::string, int64_t>& mappings);
  // Creates a folder through the retry loop; an add whose outcome is unknown is followed by a
  // look at the folder list, adopting a folder of that name under that parent that appeared.
  Result<int64_t> AddFolder(const Context& ctx, const std::string& name, int64_t parent_id);
  // The folder for `mapping_key` under `parent_id`: the one an earlier add left without its
  // mapping (folder_adds.h); with `adopt_named`, a folder under the parent named one of `names`
  // (the prefixed name first) that no mapping names and that `adopt_named` takes, and then
  // `*adopted_by_name` is set; else a new one, its add recorded first. `names` are the node's
  // name and, for a collection, its prefixed name, taken for a new folder when the first is
  // among `sibling_names`.
  Result<int64_t> AdoptOrAddFolder(const Context& ctx, std::map<std::string, int64_t>& mappings,
                                   const std::string& mapping_key, int64_t parent_id,
                                   const std::vector<std::string>& names,
                                   const std::set<std::string, std::less<>>& sibling_names,
                                   const std::function<bool(int64_t)>& adopt_named, bool* adopted_by_name);
  struct TargetHistory {
    std::string mapping_key;
    std::string source_key;
    std::string name;
    int64_t parent_id = 0;
  };
  std::optional<TargetHistory> TargetFolderHistory(int64_t target_id,
                                                   const std::vector<datasource::Collection>& collections,
                                                   const std::map<std::string, int64_t>& mappings) const;
  std::string DefaultFolderName() const;

  // ---- precheck.cpp
  // The records the run will add, in unit order (planned_records_): the units whose file it
  // will upload (those whose size is known, up to 1 GiB) and the units it will add without a
  // file.
  void PlanRecords(const Context& ctx, const std::vector<SyncUnit>& units);
  // Plans the records, groups them, sends the first group's check and keeps the others for
  // AdmitPrecheckGroup. Nothing is sent when no record carries a file.
  Result<> PrecheckQuota(const Context& ctx, const std::vector<SyncUnit>& units);
  // Before the unit `unit_key` is processed: sends the check of the kept group that begins with
  // it, when one does. A refusal is a PrecheckDeniedError.
  Result<> AdmitPrecheckGroup(const Context& ctx, std::string_view unit_key);
  Result<> SendPrecheck(const Context& ctx, const PrecheckGroup& group);
  // Before the unit `unit_key` is processed: its place among the planned records, when it is
  // the next one; the run has then reached it.
  std::optional<size_t> ReachPlannedRecord(std::string_view unit_key);
  // Records and bytes of the planned records from `record` on.
  std::pair<int64_t, int64_t> NeededFrom(size_t record) const;
  // The refusal with `fail_code`; for a quota's code also what went up, what was `needed` and
  // what the quota had left.
  Error QuotaRefusal(const Context& ctx, std::string fail_code, std::pair<int64_t, int64_t> needed);
  // After the cloud refused the add of `unit` (its planned `record`, when it has one): asks the
  // pre-check about that one record. A refusal there too is the quota's: the error that ends
  // the run. Otherwise (or when the check cannot be made) the refusal is the unit's own.
  Result<> CheckQuotaAfterRefusal(const Context& ctx, const SyncUnit& unit, std::optional<size_t> record);
  // Whether the upload phase will send the unit's file, or add its record without one: not for
  // a unit it will skip as synced or only post-process.
  bool WillUpload(const SyncUnit& unit);
  // Whether the unit's record goes up without a file (a link record, or attachments skipped).
  bool AddsWithoutFile(const SyncUnit& unit) const;

  // ---- upload.cpp
  // The file's type and size checked, and its digest: what deciding about it needs.
  Result<FileDigest> ReadAttachment(const Context& ctx, const datasource::Attachment& att);
  // The file read by ReadAttachment, put into object storage or found there already.
  Result<StoredFile> StoreAttachment(const Context& ctx, const datasource::Attachment& att, const FileDigest& file);
  // ReadAttachment, then StoreAttachment.
  Result<StoredFile> UploadAttachment(const Context& ctx, const datasource::Attachment& att);

  // ---- pipeline.cpp
  Result<> SyncBatch(const Context& ctx, std::span<const SyncUnit> batch,
                     const std::map<std::string, int64_t>& folders);
  // `unmapped`: the store holds no mapping of the unit at all (not even one of a literature
  // gone from the cloud).
  std::optional<UnitFailure> SyncOne(const Context& ctx, const mapping::TypeChoice& type, int64_t folder_id,
                                     const SyncUnit& unit, bool unmapped);
  // A literature in `body`'s folder that an earlier sync of the unit made, claimed by no other
  // unit: the same name and a file of digest `md5_hex`. The folder is read once per run, and
  // only when it held literatures when the run began. nullopt: none; an error: the folder could
  // not be read.
  Result<std::optional<int64_t>> FindSyncedLiterature(const Context& ctx, const mapping::AddDocumentDTO& body,
                                                      const std::string& md5_hex, std::string_view unit_key);
  // Looks for the literature an add with `trace` created: in the traced folder, matching the
  // traced file name and the body's names, unclaimed, and either newer than every literature
  // known before the add or carrying a file name made for that add. nullopt: not found; an
  // error: the folder could not be read.
  Result<std::optional<int64_t>> FindTracedLiterature(const Context& ctx, const AddTrace& trace,
                                                      const mapping::AddDocumentDTO& body, std::string_view unit_key);
  // After an add whose answer was lost: a literature in the body's folder matching the body,
  // that did not exist before the add and that no other unit claims.
  std::optional<int64_t> VerifyUncertainAdd(const Context& ctx, const mapping::AddDocumentDTO& body,
                                            std::string_view unit_key);
  Result<> WriteMappingAfterAdd(const SyncUnit& unit, int64_t literature_id);
  const std::map<int64_t, std::string>& ClaimedLiteratures();
  void Claim(int64_t literature_id, const std::string& unit_key);
  int64_t KnownMaxLiteratureID() const;

  // ---- post.cpp
  // Tags and metadata of an added literature, and the unit's outcome. Gives an error only when
  // the run must end (cancelled, session gone); the unit's record is written first.
  std::optional<Error> RunPost(const Context& ctx, int64_t literature_id, bool fallback, const SyncUnit& unit);

  // ---- reconcile.cpp
  Result<std::vector<SyncUnit>> ReconcileCloud(const Context& ctx, const std::vector<SyncUnit>& units);
  Result<> MergeAttachmentChanges(const Context& ctx, std::vector<SyncUnit>& run_units,
                                  const std::vector<SyncUnit>& units);
  Result<std::vector<SyncUnit>> DetectAttachmentChanges(const Context& ctx, const std::vector<SyncUnit>& units);
  Result<std::vector<SyncUnit>> UnresolvedFailures(const Context& ctx, const std::vector<SyncUnit>& units);
  // Gives an error only when the run must end.
  std::optional<Error> UpdateAttachment(const Context& ctx, int64_t literature_id, const SyncUnit& unit);
  void FailAttachmentUpdate(int64_t literature_id, const SyncUnit& unit, const std::string& message);

  // ---- runner.cpp: shared helpers
  storage::Scope Scope() const;
  // The unit's mapping, read from the store once per run (MappingMemo).
  Result<MappingMemo::Record> Mapping(std::string_view key);
  // The store's SetMappingPost and SetMappingAttachment, keeping the run's memory of mappings
  // current.
  Result<> SetMapping(std::string_view key, int64_t literature_id, int64_t version, bool post_done,
                      storage::Durability durability = storage::Durability::kRoutine);
  Result<> SetFingerprint(std::string_view key, const storage::AttachmentFingerprint& fingerprint);
  Result<> Retry(const Context& ctx, std::string_view op_name, const std::function<Result<>()>& op);
  Result<> RetryNet(const Context& ctx, std::string_view op_name, const std::function<Result<>()>& op);
  // RetryNet for a call that gives a value: the value of the attempt that succeeded.
  template <class T>
  Result<T> RetryNetValue(const Context& ctx, std::string_view op_name, const std::function<Result<T>()>& call) {
    std::optional<T> value;
    auto r = RetryNet(ctx, op_name, [&]() -> Result<> {
      auto v = call();
      if (!v) return Fail(v.error());
      value = std::move(*v);
      return {};
    });
    if (!r) return Fail(r.error());
    return std::move(*value);
  }
  void Emit(const ItemEvent& event);
  void NoticeRetry(int attempt, int total, std::chrono::seconds wait, std::string_view op, const Error& err);
  // Writes the unit's task item, after the records still deferred.
  void WriteTaskItem(const SyncUnit& unit, std::string_view status, int64_t literature_id,
                     std::string_view message, bool post_done,
                     storage::Durability durability = storage::Durability::kRoutine);
  // Writes the deferred records of skipped units, in one transaction.
  void FlushDeferredRecords();
  // At the end of a batch: writes the deferred records once kDeferredRecordsPerWrite wait.
  void EndBatchRecords();
  // Each write of deferred records puts again every page of the task's key index that took a
  // new key (the keys come in no order) into the write-ahead log; written after every batch,
  // a run of thousands of skipped units would write that index over and over.
  static constexpr size_t kDeferredRecordsPerWrite = 1000;
  // A failed unit of the add path: counted, recorded (with `stored_message`), reported (with
  // `message`).
  void FailUnit(const SyncUnit& unit, const std::string& message, const std::string& stored_message);
  // The failure of a unit that fails before its add was sent: an earlier attempt's trace of a
  // pending add stays in the stored message, so the next attempt still looks before adding.
  UnitFailure FailBeforeAdd(const SyncUnit& unit, const Error& err);
  bool ClaimedByOther(int64_t literature_id, std::string_view unit_key);
  // A skipped unit: counted and reported at once; its record is deferred and written with the
  // records of the units skipped after it, before any other record, at the end of the batch
  // that brings kDeferredRecordsPerWrite of them, and when the run ends however it ends.
  void Skip(const SyncUnit& unit, std::string_view why, int64_t literature_id, bool post_done);
  logging::Logger& Log() const { return *deps_.log; }

  Deps deps_;
  const int64_t initial_target_folder_id_;
  TagResolver tags_;

  // Per run.
  CloudInventory inventory_;
  Counters counters_;
  int64_t task_id_ = 0;
  std::string task_status_;
  bool library_known_ = true;  // the library's identity held a record when the run began
  std::map<std::string, PriorFailure, std::less<>> prior_failures_;
  MappingMemo mappings_;
  std::vector<storage::TaskItem> deferred_records_;
  std::deque<PrecheckGroup> pending_prechecks_;  // groups not yet admitted, in unit order
  std::vector<PlannedRecord> planned_records_;
  size_t planned_at_ = 0;  // the first planned record the run has not reached
  int64_t went_up_ = 0;    // literatures added and files replaced in this run
  const std::vector<SyncUnit>* known_units_ = nullptr;  // every unit the run knows, for claims
  const std::vector<SyncUnit>* scope_units_ = nullptr;
  std::optional<std::map<int64_t, std::string>> claimed_;  // literature id -> unit key
  std::set<int64_t> run_folders_;                        // folders created or adopted in this run
  std::map<int64_t, std::vector<folioscribe::LiteratureBrief>> folder_listings_;  // read for FindSyncedLiterature
  int64_t folders_rebuilt_ = 0;  // planned folders whose mapped cloud folder was gone
  int64_t max_added_literature_id_ = 0;
  OutageWatch outage_;  // units in a row that failed on the network
};

}  // namespace qb::syncengine
