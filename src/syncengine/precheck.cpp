// The quota pre-check of a run: every record the run will add, with its attachment file or
// without one (a record takes one literature of the quota either way), in groups of at most 100
// records and 1 GiB. The service checks each group against the quota that is left, so a group
// is admitted only once the groups before it have used theirs: the first before anything is
// added, each later one just before the first unit it counts. A run that sends no file asks
// nothing. When the cloud refuses an add of the run all the same (the quota used meanwhile by
// another client), a check of that one record tells whether the quota refused it; then nothing
// more goes up in the run.
#include <algorithm>

#include "mapping/type_table.h"
#include "syncengine/errors.h"
#include "syncengine/runner.h"

namespace qb::syncengine {

namespace {

constexpr int64_t kGroupRecords = 100;
constexpr int64_t kGroupBytes = int64_t{1} << 30;  // 1 GiB

// What a quota item has left: the service's own figure, else its total less its use.
int64_t Left(const folioscribe::QuotaItem& item) {
  return item.remaining > 0 ? item.remaining : std::max<int64_t>(0, item.total - item.used);
}

}  // namespace

bool Engine::Runner::WillUpload(const SyncUnit& unit) {
  // The same decision as the batch step's, from the same mapping; a mapping that cannot be read
  // counts the file, as a unit whose fate is unknown.
  auto mapping = Mapping(unit.key);
  if (!mapping || !*mapping || !MappingAlive((*mapping)->LiteratureID)) return true;
  if (!(*mapping)->PostDone) return false;  // only its post-processing is redone
  return unit.force_update;                 // a changed file replaces the old one
}

bool Engine::Runner::AddsWithoutFile(const SyncUnit& unit) const {
  return !unit.att &&
         (deps_.skip_attachments || deps_.types.FolioType(*unit.item).code == mapping::type_code::kWebPage);
}

void Engine::Runner::PlanRecords(const Context& ctx, const std::vector<SyncUnit>& units) {
  planned_records_.clear();
  planned_at_ = 0;
  for (const SyncUnit& unit : units) {
    if (!unit.att) {
      if (AddsWithoutFile(unit) && WillUpload(unit)) planned_records_.push_back(PlannedRecord{unit.key, 0, false});
      continue;
    }
    if (!WillUpload(unit)) continue;
    const datasource::Attachment& att = *unit.att;
    int64_t size = att.size;
    if (size <= 0) {
      auto opened = deps_.session->OpenAttachment(ctx, datasource::AttachmentRef{att.key, att.ref});
      if (!opened) {
        Log().Warn("precheck: attachment size unavailable", {{"name", att.file_name}, {"err", opened.error()}});
        continue;
      }
      size = opened->size;
      if (opened->stream) (void)opened->stream->Close();
      if (size <= 0) {
        Log().Warn("precheck: skip empty attachment", {{"name", att.file_name}});
        continue;
      }
    }
    if (size > kGroupBytes) {
      Log().Warn("precheck: skip oversized attachment", {{"name", att.file_name}, {"size", size}});
      continue;
    }
    planned_records_.push_back(PlannedRecord{unit.key, size, true});
  }
}

std::optional<size_t> Engine::Runner::ReachPlannedRecord(std::string_view unit_key) {
  if (planned_at_ >= planned_records_.size() || planned_records_[planned_at_].key != unit_key) return std::nullopt;
  return planned_at_++;
}

std::pair<int64_t, int64_t> Engine::Runner::NeededFrom(size_t record) const {
  std::pair<int64_t, int64_t> needed{0, 0};
  for (size_t i = record; i < planned_records_.size(); ++i) {
    ++needed.first;
    needed.second += planned_records_[i].bytes;
  }
  return needed;
}

Error Engine::Runner::QuotaRefusal(const Context& ctx, std::string fail_code, std::pair<int64_t, int64_t> needed) {
  PrecheckDeniedError denied{std::move(fail_code)};
  if (IsQuotaFailCode(denied.fail_code)) {
    denied.uploaded = went_up_;
    denied.needed_records = needed.first;
    denied.needed_bytes = needed.second;
    auto quota = RetryNetValue<folioscribe::Quota>(ctx, "uploadQuota", [&] { return deps_.api->UploadQuota(ctx); });
    if (!quota) {
      Log().Warn("read upload quota after refusal failed", {{"error", quota.error()}});
    } else if (const folioscribe::QuotaItem& item =
                   denied.fail_code == kLiteratureQuotaCode ? quota->literature : quota->storage;
               !quota->unlimited && item.total > 0) {
      denied.left = QuotaLeft{Left(quota->literature), Left(quota->storage)};
    }
  }
  return MakePrecheckDeniedError(std::move(denied));
}

Result<> Engine::Runner::SendPrecheck(const Context& ctx, const PrecheckGroup& group) {
  // The check changes nothing in the cloud, so a dropped connection is simply tried again.
  auto answer = RetryNetValue<folioscribe::Precheck>(
      ctx, "precheck", [&] { return deps_.api->UploadPrecheck(ctx, group.records, group.bytes); });
  if (!answer) return Fail(Errorf("syncengine: precheck request failed: %w", answer.error()));
  if (!answer->allowed) return Fail(QuotaRefusal(ctx, answer->fail_code, NeededFrom(group.first_record)));
  return {};
}

Result<> Engine::Runner::AdmitPrecheckGroup(const Context& ctx, std::string_view unit_key) {
  if (pending_prechecks_.empty() || pending_prechecks_.front().first_key != unit_key) return {};
  PrecheckGroup group = std::move(pending_prechecks_.front());
  pending_prechecks_.pop_front();
  return SendPrecheck(ctx, group);
}

Result<> Engine::Runner::CheckQuotaAfterRefusal(const Context& ctx, const SyncUnit& unit,
                                                std::optional<size_t> record) {
  const int64_t bytes = record ? planned_records_[*record].bytes
                               : (unit.att ? std::max<int64_t>(unit.att->size, 0) : 0);
  auto answer =
      RetryNetValue<folioscribe::Precheck>(ctx, "precheck", [&] { return deps_.api->UploadPrecheck(ctx, 1, bytes); });
  if (!answer) {
    // Unknown: the refusal stays the unit's own.
    Log().Warn("quota check after a refused add failed", {{"unitKey", unit.key}, {"error", answer.error()}});
    return {};
  }
  if (answer->allowed) return {};
  std::pair<int64_t, int64_t> needed;
  if (record) {
    needed = NeededFrom(*record);
  } else {
    needed = NeededFrom(planned_at_);
    ++needed.first;
    needed.second += bytes;
  }
  Log().Warn("the quota refused an add, nothing more goes up in this run",
             {{"unitKey", unit.key}, {"failCode", answer->fail_code}});
  return Fail(QuotaRefusal(ctx, answer->fail_code, needed));
}

Result<> Engine::Runner::PrecheckQuota(const Context& ctx, const std::vector<SyncUnit>& units) {
  PlanRecords(ctx, units);
  if (std::none_of(planned_records_.begin(), planned_records_.end(), [](const PlannedRecord& r) { return r.file; })) {
    return {};
  }
  std::vector<PrecheckGroup> groups;
  PrecheckGroup group;
  for (size_t i = 0; i < planned_records_.size(); ++i) {
    const PlannedRecord& record = planned_records_[i];
    if (group.records > 0 && (group.records + 1 > kGroupRecords || group.bytes + record.bytes > kGroupBytes)) {
      groups.push_back(std::move(group));
      group = PrecheckGroup{};
    }
    if (group.records == 0) {
      group.first_key = record.key;
      group.first_record = i;
    }
    ++group.records;
    group.bytes += record.bytes;
  }
  if (group.records > 0) groups.push_back(std::move(group));
  if (auto r = SendPrecheck(ctx, groups.front()); !r) return r;
  pending_prechecks_.assign(std::make_move_iterator(groups.begin() + 1), std::make_move_iterator(groups.end()));
  return {};
}

}  // namespace qb::syncengine
