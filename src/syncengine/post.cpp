// Post-processing of an added literature: its tags and the metadata supplement, and the unit's
// final record.
#include "i18n/i18n.h"
#include "syncengine/errors.h"
#include "syncengine/runner.h"

namespace qb::syncengine {

using i18n::T;
using i18n::Tf;

// Ensures the tags, binds them one by one, then asks for the metadata supplement; the unit counts
// as uploaded only after all three. An error is returned only when the context ended or the
// session is gone. Any other failure is counted and recorded here and gives nullopt, as success
// does, so the caller cannot tell the two apart by the result.
std::optional<Error> Engine::Runner::RunPost(const Context& ctx, int64_t literature_id, bool fallback,
                                             const SyncUnit& unit) {
  // A failed step leaves the mapping "post-processing pending", so a later run or retry redoes
  // only the post-processing of the same literature.
  auto fail_post = [&](const Error& cause, const Error& message) -> std::optional<Error> {
    // Tested before the cause, because a call cut short by the cancelled context also returns an
    // error, which would otherwise count as the unit's failure.
    if (auto done = ctx.Err()) {
      // Stopped, not failed: the unit's record keeps the literature for the next run.
      WriteTaskItem(unit, item_status::kFailed, literature_id, message.Text(), false);
      return *done;
    }
    if (IsSessionGone(cause)) {
      WriteTaskItem(unit, item_status::kFailed, literature_id, message.Text(), false);
      return cause;
    }
    counters_.Fail(message.Text());
    WriteTaskItem(unit, item_status::kFailed, literature_id, message.Text(), false);
    Emit(ItemEvent{unit.key, unit.label, std::string(item_status::kFailed), message.Text(), 0, false});
    return std::nullopt;
  };

  const std::vector<std::string>& tags = unit.item->tags;
  std::map<std::string, int64_t> resolved;
  auto ensured = RetryNet(ctx, "tags", [&]() -> Result<> {
    auto r = tags_.Ensure(ctx, tags);
    if (!r) return Fail(r.error());
    resolved = std::move(*r);
    return {};
  });
  if (!ensured) return fail_post(ensured.error(), Errorf(T("标签同步失败: %v"), ensured.error()));

  for (const std::string& tag : tags) {
    std::string name = TagName(tag);
    if (name.empty()) continue;
    auto it = resolved.find(name);
    // A tag that came back without a positive id is left unbound and does not fail the unit.
    if (it == resolved.end() || it->second <= 0) continue;
    const int64_t tag_id = it->second;
    auto bound = RetryNet(ctx, "setTag", [&]() { return deps_.api->SetLiteratureTag(ctx, literature_id, tag_id); });
    if (bound) continue;
    // An earlier attempt may have bound the tag though its answer was lost; the relation is then
    // already as wanted.
    if (folioscribe::IsTagRelationAlreadyExists(bound.error())) {
      Log().Info("tag relation already exists after retried bind, treating as success",
                 {{"literatureId", literature_id}, {"tagId", tag_id}});
      continue;
    }
    return fail_post(bound.error(), Errorf(T("关联标签失败: %v"), bound.error()));
  }

  auto supplemented =
      RetryNet(ctx, "supplementMetaData", [&]() { return deps_.api->SupplementMetaData(ctx, literature_id); });
  if (!supplemented) return fail_post(supplemented.error(), Errorf(T("元数据同步失败: %v"), supplemented.error()));

  ++counters_.uploaded;
  if (fallback) ++counters_.fallback;
  WriteTaskItem(unit, item_status::kUploaded, literature_id, fallback ? "FALLBACK_TYPE" : "", true);
  // The cloud work is complete by now, so a failed local write is only logged and the unit stays
  // counted as uploaded.
  if (auto r = SetMapping(unit.key, literature_id, unit.item->version, true); !r) {
    Log().Warn("mark post-processing done failed", {{"unitKey", unit.key}, {"error", r.error()}});
  }
  Emit(ItemEvent{unit.key, unit.label, std::string(item_status::kUploaded), "", literature_id, fallback});
  return std::nullopt;
}

}  // namespace qb::syncengine
