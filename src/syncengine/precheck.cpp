// The quota pre-check of a run: every attachment file that the run will upload, in groups of at
// most 100 files and 1 GiB, before anything is uploaded.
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

Result<> Engine::Runner::PrecheckQuota(const Context& ctx, const std::vector<SyncUnit>& units) {
  auto send = [&](int64_t files, int64_t bytes) -> Result<> {
    // The check changes nothing in the cloud, so a dropped connection is simply tried again.
    auto answer = RetryNetValue<folioscribe::Precheck>(
        ctx, "precheck", [&] { return deps_.api->UploadPrecheck(ctx, files, bytes); });
    if (!answer) return Fail(Errorf("syncengine: precheck request failed: %w", answer.error()));
    if (!answer->allowed) return Fail(MakePrecheckDeniedError(answer->fail_code));
    return {};
  };

  int64_t files = 0;
  int64_t bytes = 0;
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
    if (files > 0 && (files + 1 > kGroupFiles || bytes + size > kGroupBytes)) {
      if (auto r = send(files, bytes); !r) return r;
      files = 0;
      bytes = 0;
    }
    ++files;
    bytes += size;
  }
  if (files > 0) return send(files, bytes);
  return {};
}

}  // namespace qb::syncengine
