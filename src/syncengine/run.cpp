// The skeleton of a run and of a retry: cursor, task record, reading, phases, batches, counts,
// progress, final status.
#include <algorithm>
#include <optional>
#include <set>
#include <span>

#include "base/format.h"
#include "i18n/i18n.h"
#include "syncengine/errors.h"
#include "syncengine/library_copy.h"
#include "syncengine/runner.h"

namespace qb::syncengine {

using i18n::T;
using i18n::Tf;

namespace {

// Appends the units of `extra` whose key is not yet among `units`.
void AppendMissing(std::vector<SyncUnit>& units, const std::vector<SyncUnit>& extra) {
  if (extra.empty()) return;
  std::set<std::string, std::less<>> keys;
  for (const SyncUnit& u : units) keys.insert(u.key);
  for (const SyncUnit& u : extra) {
    if (keys.insert(u.key).second) units.push_back(u);
  }
}

}  // namespace

void Engine::Runner::ResetRun() {
  inventory_ = CloudInventory{};
  counters_ = Counters{};
  task_id_ = 0;
  task_status_.clear();
  library_known_ = true;
  prior_failures_.clear();
  mappings_.Clear();
  deferred_records_.clear();
  pending_prechecks_.clear();
  planned_records_.clear();
  planned_at_ = 0;
  went_up_ = 0;
  known_units_ = nullptr;
  scope_units_ = nullptr;
  claimed_.reset();
  run_folders_.clear();
  folder_listings_.clear();
  folders_rebuilt_ = 0;
  max_added_literature_id_ = 0;
  outage_.Reset();
}

RunOutcome Engine::Runner::Outcome(std::optional<Error> err) const {
  RunOutcome out;
  out.error = std::move(err);
  out.task_id = task_id_;
  out.status = task_status_;
  out.total = counters_.total;
  out.uploaded = counters_.uploaded;
  out.skipped = counters_.skipped;
  out.failed = counters_.failed;
  out.fallback = counters_.fallback;
  out.first_failure = counters_.first_failure;
  out.target_folder_id = deps_.target_folder_id;
  out.target_replaced = deps_.target_folder_id != initial_target_folder_id_;
  out.folders_rebuilt = folders_rebuilt_;
  return out;
}

Error Engine::Runner::FinishFailed(const Context& ctx, const Error& err) {
  FlushDeferredRecords();
  Error result = err;
  std::string_view status = task_status::kFailed;
  if (auto done = ctx.Err()) {
    result = *done;
    status = task_status::kCancelled;
  } else if (IsContextError(err)) {
    status = task_status::kCancelled;
  }
  task_status_ = std::string(status);
  // The task shows what the run did up to where it stopped, as the run itself reported it.
  if (auto r = deps_.store->UpdateTaskCounts(task_id_, counters_.total, counters_.uploaded, counters_.skipped,
                                             counters_.failed);
      !r) {
    Log().Warn("update task counts failed", {{"taskId", task_id_}, {"error", r.error()}});
  }
  if (auto r = deps_.store->FinishTask(task_id_, status, result.Text()); !r) {
    Log().Warn("finish task failed", {{"taskId", task_id_}, {"error", r.error()}});
  }
  return result;
}

Result<> Engine::Runner::FinishTask(const std::string& failure_message) {
  FlushDeferredRecords();
  std::string_view status = task_status::kCompleted;
  std::string message;
  if (counters_.failed > 0) {
    status = counters_.uploaded > 0 ? task_status::kPartialFailed : task_status::kFailed;
    message = failure_message;
  }
  task_status_ = std::string(status);
  return deps_.store->FinishTask(task_id_, status, message);
}

Result<> Engine::Runner::LoadPriorFailures() {
  auto failed = deps_.store->FailedItemsInScope(Scope());
  if (!failed) return Fail(failed.error());
  for (const storage::FailedItem& item : *failed) {
    // Newest first: the first row of a key is its latest attempt.
    prior_failures_.try_emplace(item.SourceKey,
                                PriorFailure{item.LiteratureID, ParseAddTrace(item.Reason)});
  }
  return {};
}

Result<> Engine::Runner::AdoptFormerInstances() {
  auto moved = deps_.store->AdoptInstances(deps_.source_id, deps_.workspace_id, deps_.server_instance,
                                           deps_.session->FormerInstances());
  if (!moved) return Fail(moved.error());
  if (*moved > 0)
    Log().Info("records of the library's former instance ids taken over",
               {{"instance", deps_.server_instance}, {"rows", *moved}});
  auto known = deps_.store->HasLibraryRecords(deps_.source_id, deps_.workspace_id, deps_.server_instance);
  // A store that cannot tell goes on as it is: each unit's own mapping read decides for it.
  if (!known) Log().Warn("library records unreadable, no copy looked for", {{"error", known.error()}});
  library_known_ = !known || *known;
  return {};
}

Result<> Engine::Runner::TakeOverCopiedLibrary(const std::set<std::string, std::less<>>& item_keys) {
  auto mapped = deps_.store->OtherInstancesMappingKeys(deps_.source_id, deps_.workspace_id, deps_.server_instance);
  if (!mapped) return Fail(mapped.error());
  auto copy = FindCopiedLibrary(*mapped, item_keys);
  if (!copy) return {};
  auto moved = deps_.store->TakeOverInstance(deps_.source_id, deps_.workspace_id, deps_.server_instance, copy->instance);
  if (!moved) return Fail(moved.error());
  if (*moved > 0)
    Log().Info("records of a copy of the library taken over", {{"instance", deps_.server_instance},
                                                                {"from", copy->instance},
                                                                {"sharedKeys", copy->shared_keys},
                                                                {"rows", *moved}});
  return {};
}

RunOutcome Engine::Runner::Run(const Context& ctx, std::string_view mode, bool rescan) {
  ResetRun();
  if (auto r = AdoptFormerInstances(); !r) return Outcome(r.error());
  std::string signature = ScopeSignature(deps_.collection_filter, deps_.include_items, deps_.exclude_items);
  auto cursor = deps_.store->GetCursor(Scope());
  if (!cursor) return Outcome(cursor.error());
  if (auto r = RunSteps(ctx, mode, rescan, signature, *cursor); !r) return Outcome(r.error());
  return Outcome(std::nullopt);
}

Result<> Engine::Runner::RunSteps(const Context& ctx, std::string_view mode, bool rescan,
                                  const std::string& signature, const storage::Cursor& cursor) {
  const bool incremental = mode == mode::kIncremental;
  const int64_t start = incremental && !rescan && cursor.ScopeSignature == signature ? cursor.ItemsVersion : 0;

  auto task = deps_.store->CreateTask(mode, Scope());
  if (!task) return Fail(task.error());
  task_id_ = *task;

  std::vector<SyncUnit> units;
  // The whole scope, read again when the run began past version 0.
  std::vector<SyncUnit> whole_scope;
  int64_t max_version = start;
  auto steps = [&]() -> Result<> {
    if (auto r = LoadPriorFailures(); !r) return r;

    deps_.listener->OnPhase(phase::kFetch);
    // The cloud tree that the mappings are checked against is read before the library: the
    // memory its reading takes for a while is given back before the items and units take
    // theirs, which then need fewer fresh pages.
    if (incremental) {
      if (auto r = LoadCloudInventory(ctx); !r) return Fail(r.error());
    }
    // A library whose identity holds no record has no cursor either, so it reads itself whole:
    // what it holds tells whether the records of a copy of it are its own. Those come without
    // their cursor, which counted the other copy's versions.
    const bool takeover = !library_known_ && start == 0;
    auto read = ReadAll(ctx, start, false, takeover);
    if (!read) return Fail(read.error());
    max_version = read->max_version;
    if (takeover) {
      if (auto r = TakeOverCopiedLibrary(read->keys); !r) return r;
    }

    // Every incremental run looks for literatures deleted in the cloud, changed files and
    // earlier failures. A run that read from version 0 already holds the whole scope; this is
    // also what every run of a library never synced with Zotero's servers does (all its items
    // keep version 0), whose changed files would otherwise never be noticed.
    std::optional<ReadResult> whole;
    if (incremental && start > 0) {
      auto again = ReadAll(ctx, 0, true);
      if (!again) return Fail(again.error());
      whole = std::move(*again);
    }
    units = ExpandAll(read->items, deps_.whitelist, deps_.skip_attachments);
    known_units_ = &units;

    if (incremental) {
      // A run that read from version 0 holds the whole scope in its own units. Nothing below
      // adds a unit to them then: every unit it finds is one of them already.
      if (whole) whole_scope = ExpandAll(whole->items, deps_.whitelist, deps_.skip_attachments);
      const std::vector<SyncUnit>& scope_units = whole ? whole_scope : units;
      scope_units_ = &scope_units;

      auto gone = ReconcileCloud(ctx, scope_units);
      if (!gone) return Fail(gone.error());
      AppendMissing(units, *gone);
      if (!gone->empty()) deps_.listener->OnCloudDeletedResync(static_cast<int64_t>(gone->size()));

      if (!deps_.skip_attachments) {
        if (auto r = MergeAttachmentChanges(ctx, units, scope_units); !r) return r;
      }

      auto carried = UnresolvedFailures(ctx, scope_units);
      if (!carried) return Fail(carried.error());
      AppendMissing(units, *carried);
    }

    counters_.total = static_cast<int64_t>(units.size());
    Log().Info("fetch complete", {{"items", read->items.size()}, {"units", units.size()}, {"maxVersion", max_version}});

    deps_.listener->OnPhase(phase::kFolders);
    auto folders = EnsureFolders(ctx, units);
    if (!folders) return Fail(folders.error());

    deps_.listener->OnPhase(phase::kPrecheck);
    if (auto r = PrecheckQuota(ctx, units); !r) return r;

    deps_.listener->OnPhase(phase::kUpload);
    deps_.listener->OnProgress(0, counters_.total);
    const size_t batch_size = static_cast<size_t>(deps_.batch_size);
    for (size_t at = 0; at < units.size(); at += batch_size) {
      size_t end = std::min(units.size(), at + batch_size);
      if (auto r = SyncBatch(ctx, std::span(units).subspan(at, end - at), *folders); !r) return r;
      EndBatchRecords();
      if (auto r = deps_.store->UpdateTaskCounts(task_id_, counters_.total, counters_.uploaded, counters_.skipped,
                                                 counters_.failed);
          !r) {
        return r;
      }
      deps_.listener->OnProgress(std::min(counters_.uploaded + counters_.skipped, counters_.total), counters_.total);
    }

    return deps_.store->SetCursor(Scope(), storage::Cursor{max_version, cursor.CollectionsVersion, signature});
  }();
  known_units_ = nullptr;
  scope_units_ = nullptr;
  if (!steps) return Fail(FinishFailed(ctx, steps.error()));

  if (counters_.fallback > 0) deps_.listener->OnFallback(counters_.fallback);
  const int64_t failed = counters_.failed;
  if (auto r = FinishTask(i18n::ForCount(failed, Tf("one.syncFailed", failed, counters_.first_failure),
                                         Tf("%d 条同步失败：%s", failed, counters_.first_failure)));
      !r) {
    return r;
  }
  Log().Info("sync complete", {{"uploaded", counters_.uploaded},
                               {"skipped", counters_.skipped},
                               {"failed", counters_.failed},
                               {"fallback", counters_.fallback},
                               {"firstFailure", counters_.first_failure}});
  return {};
}

RunOutcome Engine::Runner::RetryFailed(const Context& ctx, const std::vector<std::string>& keys, bool all) {
  ResetRun();
  if (auto r = AdoptFormerInstances(); !r) return Outcome(r.error());
  if (auto r = RetrySteps(ctx, keys, all); !r) return Outcome(r.error());
  return Outcome(std::nullopt);
}

Result<> Engine::Runner::RetrySteps(const Context& ctx, const std::vector<std::string>& keys, bool all) {
  if (auto r = LoadPriorFailures(); !r) return r;
  std::set<std::string, std::less<>> wanted;
  if (all) {
    for (const auto& [key, prior] : prior_failures_) wanted.insert(key);
  } else {
    wanted.insert(keys.begin(), keys.end());
  }
  if (wanted.empty()) return {};

  auto read = ReadAll(ctx, 0, false, !library_known_);
  if (!read) return Fail(read.error());
  if (!library_known_) {
    if (auto r = TakeOverCopiedLibrary(read->keys); !r) return r;
  }
  const std::vector<SyncUnit> scope_units = ExpandAll(read->items, deps_.whitelist, deps_.skip_attachments);
  std::vector<SyncUnit> units;
  for (const SyncUnit& unit : scope_units) {
    if (wanted.contains(unit.key)) units.push_back(unit);
  }
  if (units.empty()) return {};
  known_units_ = &units;

  deps_.listener->OnPhase(phase::kFolders);
  auto folders = EnsureFolders(ctx, units);
  if (!folders) {
    known_units_ = nullptr;
    return Fail(folders.error());
  }
  // No check is sent, but a quota that refuses an add is told what the retry still needed.
  PlanRecords(ctx, units);

  auto task = deps_.store->CreateTask(mode::kRetry, Scope());
  if (!task) {
    known_units_ = nullptr;
    return Fail(task.error());
  }
  task_id_ = *task;
  deps_.listener->OnPhase(phase::kUpload);
  counters_.total = static_cast<int64_t>(units.size());
  deps_.listener->OnProgress(0, counters_.total);

  Result<> batches;
  const size_t batch_size = static_cast<size_t>(deps_.batch_size);
  for (size_t at = 0; at < units.size() && batches; at += batch_size) {
    size_t end = std::min(units.size(), at + batch_size);
    batches = SyncBatch(ctx, std::span(units).subspan(at, end - at), *folders);
    EndBatchRecords();
  }
  known_units_ = nullptr;
  if (!batches) return Fail(FinishFailed(ctx, batches.error()));

  const int64_t failed = counters_.failed;
  if (auto r = FinishTask(i18n::ForCount(failed, Tf("one.retryFailed", failed, counters_.first_failure),
                                         Tf("%d 条重试仍失败：%s", failed, counters_.first_failure)));
      !r) {
    return r;
  }
  if (auto r = deps_.store->UpdateTaskCounts(task_id_, counters_.total, counters_.uploaded, counters_.skipped,
                                             counters_.failed);
      !r) {
    return r;
  }
  Log().Info("retry complete",
             {{"total", counters_.total}, {"uploaded", counters_.uploaded}, {"failed", counters_.failed}});
  return {};
}

}  // namespace qb::syncengine
