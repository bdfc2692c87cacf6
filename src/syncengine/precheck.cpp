// The quota pre-check of a run: every attachment file that the run will upload, in groups of at
// most 100 files and 1 GiB. The service checks each group against the quota that is left, so a
// group is admitted only once the groups before it have used theirs: the first before anything
// is uploaded, each later one just before the first unit it counts.
#include "syncengine/errors.h"
#include "syncengine/runner.h"

namespace qb::syncengine {

namespace {

constexpr int64_t kGroupFiles = 100;
constexpr int64_t kGroupBytes = int64_t{1} << 30;  // 1 GiB

}  // namespace

bool Engine::Runner::WillUpload(const SyncUnit& unit) {
  // The same decision as the batch step's, from the same mapping; a mapping that cannot be read
  // counts the file, as a unit whose fate is unknown.
  auto mapping = Mapping(unit.key);
  if (!mapping || !*mapping || !MappingAlive((*mapping)->LiteratureID)) return true;
  if (!(*mapping)->PostDone) return false;  // only its post-processing is redone
  return unit.force_update;                 // a changed file replaces the old one
}

Result<> Engine::Runner::SendPrecheck(const Context& ctx, const PrecheckGroup& group) {
  // The check changes nothing in the cloud, so a dropped connection is simply tried again.
  auto answer = RetryNetValue<folioscribe::Precheck>(
      ctx, "precheck", [&] { return deps_.api->UploadPrecheck(ctx, group.files, group.bytes); });
  if (!answer) return Fail(Errorf("syncengine: precheck request failed: %w", answer.error()));
  if (!answer->allowed) return Fail(MakePrecheckDeniedError(answer->fail_code));
  return {};
}

Result<> Engine::Runner::AdmitPrecheckGroup(const Context& ctx, std::string_view unit_key) {
  if (pending_prechecks_.empty() || pending_prechecks_.front().first_key != unit_key) return {};
  PrecheckGroup group = std::move(pending_prechecks_.front());
  pending_prechecks_.pop_front();
  return SendPrecheck(ctx, group);
}

Result<> Engine::Runner::PrecheckQuota(const Context& ctx, const std::vector<SyncUnit>& units) {
  std::vector<PrecheckGroup> groups;
  PrecheckGroup group;
  for (const SyncUnit& unit : units) {
    if (!unit.att || !WillUpload(unit)) continue;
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
    if (group.files > 0 && (group.files + 1 > kGroupFiles || group.bytes + size > kGroupBytes)) {
      groups.push_back(std::move(group));
      group = PrecheckGroup{};
    }
    if (group.files == 0) group.first_key = unit.key;
    ++group.files;
    group.bytes += size;
  }
  if (group.files > 0) groups.push_back(std::move(group));
  if (groups.empty()) return {};
  if (auto r = SendPrecheck(ctx, groups.front()); !r) return r;
  pending_prechecks_.assign(std::make_move_iterator(groups.begin() + 1), std::make_move_iterator(groups.end()));
  return {};
}

}  // namespace qb::syncengine
