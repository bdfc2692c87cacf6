// What an incremental run finds beyond the changed items: literatures gone from the cloud,
// attachment files changed on disk, and failures of earlier tasks; and the replacement of a
// changed file on its literature.
#include <sys/stat.h>

#include <cerrno>

#include <set>

#include "i18n/i18n.h"
#include "base/files.h"
#include "mapping/text.h"
#include "syncengine/errors.h"
#include "syncengine/object_names.h"
#include "syncengine/runner.h"

namespace qb::syncengine {

using i18n::T;
using i18n::Tf;

namespace {

struct FileStat {
  int64_t size = 0;
  int64_t mod_time = 0;
};

// stat follows symbolic links, so size and time are those of the target file. The time is cut to
// whole seconds.
Result<FileStat> StatFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(MakePathError("stat", path, errno));
  return FileStat{static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec)};
}

}  // namespace

// Returns the units that have a mapping whose literature is no longer alive in the cloud. They are
// copied unchanged; WillUpload treats such a dead mapping like none, so they count as new uploads.
Result<std::vector<SyncUnit>> Engine::Runner::ReconcileCloud(const Context& ctx, const std::vector<SyncUnit>& units) {
  std::vector<SyncUnit> gone;
  if (auto r = LoadCloudInventory(ctx); !r) return Fail(r.error());
  // Without an inventory, a missing literature cannot be told from an unread one, so none is
  // reported as gone.
  if (!inventory_.available) return gone;
  for (const SyncUnit& unit : units) {
    if (auto done = ctx.Err()) return Fail(*done);
    auto mapping = Mapping(unit.key);
    // An unreadable or absent mapping names no literature that could have disappeared.
    if (!mapping || !*mapping) continue;
    if (MappingAlive((*mapping)->LiteratureID)) continue;
    Log().Info("cloud literature missing, queue for resync",
               {{"unitKey", unit.key}, {"literatureId", (*mapping)->LiteratureID}, {"label", unit.label}});
    gone.push_back(unit);
  }
  return gone;
}

// Goes from the cheapest test to the dearest: size and time from the library read, then a fresh
// stat, then the MD5 of the whole content. Only a different MD5 makes a change; the unit is
// returned as a copy with force_update set. A file that cannot be examined is logged and passed
// over, and only an ended context fails the whole call.
Result<std::vector<SyncUnit>> Engine::Runner::DetectAttachmentChanges(const Context& ctx,
                                                                       const std::vector<SyncUnit>& units) {
  std::vector<SyncUnit> changed;
  // The file's digest through the session; the context ends the read early.
  auto digest = [&](const datasource::Attachment& att) -> Result<std::string> {
    auto opened = deps_.session->OpenAttachment(ctx, datasource::AttachmentRef{att.key, att.ref});
    if (!opened) return Fail(opened.error());
    auto d = StreamMD5(ctx, *opened->stream);
    (void)opened->stream->Close();
    if (!d) return Fail(d.error());
    return d->md5_hex;
  };
  for (const SyncUnit& unit : units) {
    if (auto done = ctx.Err()) return Fail(*done);
    // Only a ref that is an absolute path can be given to stat; units with other refs are not
    // examined.
    if (!unit.att || !unit.att->ref.starts_with('/')) continue;
    auto mapping = Mapping(unit.key);
    // Only finished, living literatures are compared; where post-processing is still pending or
    // the literature is gone, replacing the file is not the next step.
    if (!mapping || !*mapping || !(*mapping)->PostDone || !MappingAlive((*mapping)->LiteratureID)) continue;

    // The fingerprint came with the mapping.
    const storage::AttachmentFingerprint& fingerprint = (*mapping)->Attachment;
    // An empty MD5 means no fingerprint was stored, so unchanged() is false whatever the size and
    // time, and the content gets read once for the baseline.
    const bool has_fingerprint = !fingerprint.MD5.empty();
    auto unchanged = [&](int64_t size, int64_t mod_time) {
      return has_fingerprint && fingerprint.Size == size && fingerprint.ModTime == mod_time;
    };
    // The library read of this run gave the file's size and time: the same as the fingerprint's,
    // the file is not looked at again (a change after that read shows as a newer time next run).
    if (unit.att->mod_time != 0 && unchanged(unit.att->size, unit.att->mod_time)) continue;

    // Size and time first, then the content: a change made while the file is read shows as a
    // newer time next run.
    auto st = StatFile(unit.att->ref);
    if (!st) {
      Log().Warn("attachment detect: stat failed", {{"unitKey", unit.key}, {"err", st.error()}});
      continue;
    }
    if (unchanged(st->size, st->mod_time)) continue;

    auto md5 = digest(*unit.att);
    if (!md5) {
      // A read broken off by the cancelled context ends the detection instead of being logged as a
      // fault of this file.
      if (auto done = ctx.Err()) return Fail(*done);
      Log().Warn("attachment detect: compute md5 failed", {{"unitKey", unit.key}, {"err", md5.error()}});
      continue;
    }
    if (!has_fingerprint) {
      // A mapping from before fingerprints were kept: record a baseline, trigger nothing.
      if (auto w = SetFingerprint(unit.key, {*md5, st->size, st->mod_time}); !w) {
        Log().Warn("attachment detect: seed fingerprint failed", {{"unitKey", unit.key}, {"err", w.error()}});
      }
      continue;
    }
    // Same content under a new time, as after a plain copy or touch: the new size and time are
    // stored so that the next run stops at the cheap comparison and need not read the file again.
    if (*md5 == fingerprint.MD5) {
      (void)SetFingerprint(unit.key, {*md5, st->size, st->mod_time});
      continue;
    }
    // The stored fingerprint is left as it was. UpdateAttachment renews it only after the
    // replacement succeeded, so a change that never reaches the cloud is found again.
    SyncUnit change = unit;
    change.force_update = true;
    changed.push_back(std::move(change));
  }
  return changed;
}

// RunSteps may pass the same vector as both arguments, when the run read from version 0. Detection
// therefore finishes, on copies, before run_units is touched, and each change then finds its key
// in the index, so nothing is appended to the vector.
Result<> Engine::Runner::MergeAttachmentChanges(const Context& ctx, std::vector<SyncUnit>& run_units,
                                                const std::vector<SyncUnit>& units) {
  auto changes = DetectAttachmentChanges(ctx, units);
  if (!changes) return Fail(changes.error());
  if (changes->empty()) return {};
  Log().Info("attachment change detect complete", {{"changed", changes->size()}});
  std::map<std::string, size_t, std::less<>> index;
  for (size_t i = 0; i < run_units.size(); ++i) index.emplace(run_units[i].key, i);
  for (SyncUnit& change : *changes) {
    if (auto it = index.find(change.key); it != index.end()) {
      // The unit is already in the run and keeps its place; it only gains the flag, so the file is
      // not handled twice.
      if (run_units[it->second].att) run_units[it->second].force_update = true;
      continue;
    }
    // The position is taken before the push, and indexing it here makes a second change with the
    // same key find this unit.
    index.emplace(change.key, run_units.size());
    run_units.push_back(std::move(change));
  }
  return {};
}

// Picks the units with a failure in an earlier task that still lack a finished, living literature,
// each key once. It reads the mapping and not the failure row alone, because a later retry may
// have succeeded: a key that failed in one task and now has PostDone set is not carried.
Result<std::vector<SyncUnit>> Engine::Runner::UnresolvedFailures(const Context& ctx,
                                                                  const std::vector<SyncUnit>& units) {
  std::vector<SyncUnit> carried;
  std::set<std::string, std::less<>> handled;
  for (const SyncUnit& unit : units) {
    if (!prior_failures_.contains(unit.key) || !handled.insert(unit.key).second) continue;
    if (auto done = ctx.Err()) return Fail(*done);
    auto mapping = Mapping(unit.key);
    // An unreadable mapping counts as unresolved, so the unit is tried again rather than dropped.
    bool resolved = mapping && *mapping && (*mapping)->PostDone && MappingAlive((*mapping)->LiteratureID);
    if (!resolved) carried.push_back(unit);
  }
  if (!carried.empty()) Log().Info("unresolved failed items carried into this run", {{"count", carried.size()}});
  return carried;
}

void Engine::Runner::FailAttachmentUpdate(int64_t literature_id, const SyncUnit& unit, const std::string& message) {
  // The mapping and its old fingerprint stay, so the next incremental run detects the change
  // again.
  std::string stored = WithoutTrace(message);
  // The counter, the event and the listener get the full message; only the task record gets the
  // one passed through WithoutTrace.
  counters_.Fail(message);
  WriteTaskItem(unit, item_status::kFailed, literature_id, stored, true);
  Emit(ItemEvent{unit.key, unit.label, std::string(item_status::kFailed), message, 0, false});
  deps_.listener->OnItemSkipped(unit.key, message);
}

// Uploads the new file first and then points the existing literature at it, so a failed upload
// leaves the literature with its old file. As in RunPost, an error comes back only when the run
// must stop; an ordinary failure is recorded and gives nullopt. The unit must have an attachment,
// since it is dereferenced unchecked.
std::optional<Error> Engine::Runner::UpdateAttachment(const Context& ctx, int64_t literature_id,
                                                      const SyncUnit& unit) {
  // Gives the error that must end the run, or nullopt when the failure belongs to this unit alone.
  // The context's error goes before the call's own.
  auto stopped = [&](const Error& err) -> std::optional<Error> {
    if (auto done = ctx.Err()) return *done;
    if (IsSessionGone(err)) return err;
    return std::nullopt;
  };
  auto uploaded = UploadAttachment(ctx, *unit.att);
  if (!uploaded) {
    if (auto end = stopped(uploaded.error())) return end;
    FailAttachmentUpdate(literature_id, unit, Errorf(T("附件更新上传失败: %v"), uploaded.error()).Text());
    return std::nullopt;
  }
  const mapping::FileInfo& info = uploaded->info;
  // The size is that of the upload just made; an empty file never replaces the one the literature
  // has.
  if (info.size <= 0) {
    FailAttachmentUpdate(literature_id, unit, T("附件更新失败: 附件内容为空"));
    return std::nullopt;
  }
  folioscribe::AttachmentReplaceDTO body;
  body.file_name = info.oss_name;
  body.original_name = mapping::CutRunes(info.original_name, 200);
  body.file_size = info.size;
  // The extension is sent without its dot: ".pdf" becomes "pdf", while "pdf" stays as it is.
  body.file_type = info.ext.starts_with('.') ? info.ext.substr(1) : info.ext;
  body.hash = info.md5_hex;
  auto replaced = Retry(ctx, "attachmentReplace",
                        [&]() { return deps_.api->LiteratureAttachmentReplace(ctx, literature_id, body); });
  if (!replaced) {
    if (auto end = stopped(replaced.error())) return end;
    FailAttachmentUpdate(literature_id, unit, Errorf(T("附件替换失败: %v"), replaced.error()).Text());
    return std::nullopt;
  }
  // These values come from the upload, not from a new look at the file, so an edit made afterwards
  // still differs from them. If the write fails, the old fingerprint remains and the next
  // incremental run takes the file for changed again.
  if (auto w = SetFingerprint(unit.key, {info.md5_hex, info.size, uploaded->mod_time}); !w) {
    Log().Warn("refresh attachment fingerprint failed", {{"unitKey", unit.key}, {"err", w.error()}});
  }
  ++counters_.uploaded;
  WriteTaskItem(unit, item_status::kUploaded, literature_id, "ATTACHMENT_UPDATED", true);
  Emit(ItemEvent{unit.key, unit.label, std::string(item_status::kUploaded), std::string(reason::kAttachmentUpdated),
                 literature_id, false});
  Log().Info("attachment updated", {{"unitKey", unit.key}, {"literatureId", literature_id}, {"md5", info.md5_hex}});
  return std::nullopt;
}

}  // namespace qb::syncengine
