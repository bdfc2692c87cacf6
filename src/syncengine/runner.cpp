/*
 * Holds what the steps of a sync run share, and the Engine entry points that forward to one
 * Runner. Dependencies are given defaults once, at construction, so later code uses the listener,
 * log and sleeper without null checks. Mapping writes go to the store first and then to the run's
 * memo, which later lookups read. Outcomes of units update the counters, reach the listener at
 * once and end as task items in the store. Records of skipped units wait in a list that is written
 * before any other task item, which keeps the records in unit order.
 */
#include "syncengine/runner.h"

#include "base/format.h"
#include "folioscribe/types.h"
#include "syncengine/add_trace.h"
#include "syncengine/errors.h"

namespace qb::syncengine {

namespace {

// A function-local static lives until the program ends, so the raw pointer placed in Deps outlives
// every Runner.
NopListener& SharedNopListener() {
  static NopListener nop;
  return nop;
}

}  // namespace

// Numbers below 1 count as unset. An upload_concurrency of 0 becomes 2, 3 stays, and 9 is cut to
// 4; the other numbers have no upper limit here.
Deps WithDefaults(Deps deps) {
  if (deps.source_name.empty()) deps.source_name = deps.source_id;
  if (deps.max_attachment_mb < 1) deps.max_attachment_mb = 500;
  if (deps.upload_concurrency < 1) deps.upload_concurrency = 2;
  if (deps.upload_concurrency > 4) deps.upload_concurrency = 4;
  if (deps.batch_size < 1) deps.batch_size = 100;
  if (deps.max_retries < 1) deps.max_retries = 3;
  if (deps.listener == nullptr) deps.listener = &SharedNopListener();
  if (!deps.log) deps.log = logging::Default();
  if (deps.sleeper == nullptr) deps.sleeper = &Sleeper::Real();
  return deps;
}

// The placeholder for an empty message also fills the slot, so a later failure cannot pass for the
// first one.
void Counters::Fail(std::string_view message) {
  ++failed;
  if (first_failure.empty()) first_failure = message.empty() ? "unknown failure" : std::string(message);
}

// Members are initialized in the order of their declaration: deps_ must stay declared before the
// other two, because both read it, tags_ through Scope().
Engine::Runner::Runner(Deps deps)
    : deps_(WithDefaults(std::move(deps))),
      initial_target_folder_id_(deps_.target_folder_id),
      tags_(deps_.store, deps_.api, deps_.log, Scope()) {}

// Built anew from deps_ at each call, so a change to the target folder there shows in the next
// store access.
storage::Scope Engine::Runner::Scope() const {
  return storage::Scope{deps_.source_id, deps_.server_instance, deps_.workspace_id, deps_.target_folder_id,
                        deps_.target_folder_label};
}

Result<MappingMemo::Record> Engine::Runner::Mapping(std::string_view key) {
  return mappings_.Get(*deps_.store, Scope(), key);
}

// The memo takes the new values only after the store accepted them. After a failed write the key
// is forgotten instead, so the memo does not vouch for a state the store may not have.
Result<> Engine::Runner::SetMapping(std::string_view key, int64_t literature_id, int64_t version, bool post_done,
                                    storage::Durability durability) {
  auto r = deps_.store->SetMappingPost(Scope(), key, literature_id, version, post_done, durability);
  if (r) mappings_.NotePost(Scope(), key, literature_id, version, post_done);
  else mappings_.Forget(key);
  return r;
}

Result<> Engine::Runner::SetFingerprint(std::string_view key, const storage::AttachmentFingerprint& fingerprint) {
  auto r = deps_.store->SetMappingAttachment(Scope(), key, fingerprint.MD5, fingerprint.Size, fingerprint.ModTime);
  if (r) mappings_.NoteAttachment(Scope(), key, fingerprint);
  else mappings_.Forget(key);
  return r;
}

void Engine::Runner::NoticeRetry(int attempt, int total, std::chrono::seconds wait, std::string_view op,
                                 const Error& err) {
  Log().Warn("retrying after network failure", {{"op", op},
                                                {"attempt", attempt},
                                                {"total", total},
                                                {"delay", FormatDuration(wait)},
                                                {"error", err}});
  // Retry notices are an optional interface: the cast gives null for a listener without it, and
  // the retry is then only logged.
  if (auto* notice = dynamic_cast<NoticeListener*>(deps_.listener)) notice->OnRetryAttempt(attempt, total, op, err);
}

// Compared with RetryNet, this also repeats errors that are not network failures.
Result<> Engine::Runner::Retry(const Context& ctx, std::string_view op_name, const std::function<Result<>()>& op) {
  // Every error is tried again, except one that holds for every later attempt too.
  return WithRetryIf(
      ctx, *deps_.sleeper, deps_.max_retries, [](const Error& err) { return !RetryCannotHelp(err); },
      [&](int attempt, int total, std::chrono::seconds wait, const Error& err) {
        NoticeRetry(attempt, total, wait, op_name, err);
      },
      op);
}

// Stops at the first error that is not a retryable network error, so a refusal by the server goes
// straight back to the caller.
Result<> Engine::Runner::RetryNet(const Context& ctx, std::string_view op_name,
                                  const std::function<Result<>()>& op) {
  return WithRetryIf(
      ctx, *deps_.sleeper, deps_.max_retries, [](const Error& err) { return folioscribe::IsRetryableNetErr(err); },
      [&](int attempt, int total, std::chrono::seconds wait, const Error& err) {
        NoticeRetry(attempt, total, wait, op_name, err);
      },
      op);
}

void Engine::Runner::Emit(const ItemEvent& event) {
  if (auto* items = dynamic_cast<ItemListener*>(deps_.listener)) items->OnItemDone(event);
}

void Engine::Runner::WriteTaskItem(const SyncUnit& unit, std::string_view status, int64_t literature_id,
                                   std::string_view message, bool post_done, storage::Durability durability) {
  // Records keep the order of the units.
  FlushDeferredRecords();
  // The unit's record is best effort: a failed write must not fail a unit that succeeded.
  if (auto r = deps_.store->UpsertTaskItemPost(task_id_, unit.key, status, literature_id, message, post_done,
                                               unit.label, durability);
      !r) {
    Log().Warn("write task item failed", {{"unitKey", unit.key}, {"error", r.error()}});
  }
}

void Engine::Runner::FlushDeferredRecords() {
  if (deferred_records_.empty()) return;
  if (auto r = deps_.store->UpsertTaskItems(task_id_, deferred_records_); !r) {
    Log().Warn("write task items failed", {{"count", deferred_records_.size()}, {"error", r.error()}});
  }
  // Cleared after a failed write too: each group is tried once, so a failing store cannot make the
  // list grow through the run.
  deferred_records_.clear();
}

// Checked between batches, so a write can exceed the threshold: 950 waiting records plus 100 from
// the next batch go out as 1050.
void Engine::Runner::EndBatchRecords() {
  if (deferred_records_.size() >= kDeferredRecordsPerWrite) FlushDeferredRecords();
}

// The record gets literature id 0 and post_done false. The listener sees `message`; only the store
// gets `stored_message`, which may carry an add's trace.
void Engine::Runner::FailUnit(const SyncUnit& unit, const std::string& message, const std::string& stored_message) {
  counters_.Fail(message);
  WriteTaskItem(unit, item_status::kFailed, 0, stored_message, false);
  Emit(ItemEvent{unit.key, unit.label, std::string(item_status::kFailed), message, 0, false});
  deps_.listener->OnItemSkipped(unit.key, message);
}

// Any trace in the error's own text is dropped, and the one from the prior failure, if there is
// one, is put in its place.
UnitFailure Engine::Runner::FailBeforeAdd(const SyncUnit& unit, const Error& err) {
  UnitFailure failure{err, WithoutTrace(err.Text()), IsSessionGone(err)};
  auto prior = prior_failures_.find(unit.key);
  if (prior != prior_failures_.end() && prior->second.trace) {
    failure.stored_message = WithTrace(err.Text(), *prior->second.trace);
  }
  return failure;
}

void Engine::Runner::Skip(const SyncUnit& unit, std::string_view why, int64_t literature_id, bool post_done) {
  ++counters_.skipped;
  // A skip changes nothing in the cloud: its record may wait for the skips after it. The
  // reason is kept with it, so that the task's detail can say why the item was skipped.
  deferred_records_.push_back(
      storage::TaskItem{unit.key, unit.label, std::string(item_status::kSkipped), literature_id, post_done, std::string(why)});
  deps_.listener->OnItemSkipped(unit.key, why);
  Emit(ItemEvent{unit.key, unit.label, std::string(item_status::kSkipped), std::string(why), literature_id, false});
}

Engine::Engine(Deps deps) : runner_(std::make_unique<Runner>(std::move(deps))) {}
// Defined here, where Runner is a complete type, as the unique_ptr needs to delete it.
Engine::~Engine() = default;

RunOutcome Engine::Run(const Context& ctx, std::string_view mode) { return runner_->Run(ctx, mode, false); }

RunOutcome Engine::RunWithRescan(const Context& ctx, std::string_view mode) { return runner_->Run(ctx, mode, true); }

RunOutcome Engine::RetryFailed(const Context& ctx, const std::vector<std::string>& keys, bool all) {
  return runner_->RetryFailed(ctx, keys, all);
}

const Deps& Engine::deps() const { return runner_->deps(); }

}  // namespace qb::syncengine
