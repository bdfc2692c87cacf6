// The upload phase's per-unit work: decide from the mapping, add the literature with its file,
// make sure an add whose answer was lost is neither lost nor repeated, record the mapping.
#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "i18n/i18n.h"
#include "syncengine/errors.h"
#include "mapping/folder_plan.h"
#include "syncengine/runner.h"

namespace qb::syncengine {

using i18n::T;
using i18n::Tf;

namespace {

// The folder of a unit: its item's first collection that has a folder, else the container.
int64_t FolderFor(const SyncUnit& unit, const std::map<std::string, int64_t>& folders) {
  for (const std::string& key : unit.item->collection_keys) {
    if (auto it = folders.find(key); it != folders.end()) return it->second;
  }
  if (auto it = folders.find(std::string(mapping::kDefaultContainerKey)); it != folders.end()) return it->second;
  return 0;
}

// The add body of `unit` before any file is known: its names, folder and type.
mapping::AddDocumentDTO BodyWithoutFile(const SyncUnit& unit, int64_t code, int64_t folder_id) {
  mapping::AddDocumentDTO body = mapping::ToAddDocumentDTO(code, folder_id, std::nullopt, *unit.item);
  if (!unit.display_name.empty()) body.name = unit.display_name;
  return body;
}

// A listed literature that may be the one `body` added: the same stored file name and name;
// a link record (no file) also by its original name.
bool Matches(const folioscribe::LiteratureBrief& brief, std::string_view file_name,
             const mapping::AddDocumentDTO& body) {
  if (brief.id <= 0 || brief.file_name != file_name || brief.name != body.name) return false;
  return !file_name.empty() || brief.original_name == body.original_name;
}

}  // namespace

const std::map<int64_t, std::string>& Engine::Runner::ClaimedLiteratures() {
  if (claimed_) return *claimed_;
  claimed_.emplace();
  for (const std::vector<SyncUnit>* units : {known_units_, scope_units_}) {
    if (units == nullptr) continue;
    for (const SyncUnit& unit : *units) {
      auto mapping = Mapping(unit.key);
      if (mapping && *mapping && (*mapping)->LiteratureID > 0) claimed_->emplace((*mapping)->LiteratureID, unit.key);
    }
  }
  // Units outside this run's scope keep theirs too.
  if (const auto* all = mappings_.All()) {
    for (const auto& [key, record] : *all) {
      if (record && record->LiteratureID > 0) claimed_->emplace(record->LiteratureID, key);
    }
  }
  return *claimed_;
}

void Engine::Runner::Claim(int64_t literature_id, const std::string& unit_key) {
  if (claimed_) (*claimed_)[literature_id] = unit_key;
  max_added_literature_id_ = std::max(max_added_literature_id_, literature_id);
}

bool Engine::Runner::ClaimedByOther(int64_t literature_id, std::string_view unit_key) {
  const auto& claimed = ClaimedLiteratures();
  auto it = claimed.find(literature_id);
  return it != claimed.end() && it->second != unit_key;
}

int64_t Engine::Runner::KnownMaxLiteratureID() const {
  return std::max(inventory_.max_literature_id, max_added_literature_id_);
}

Result<std::optional<int64_t>> Engine::Runner::FindTracedLiterature(const Context& ctx, const AddTrace& trace,
                                                                    const mapping::AddDocumentDTO& body,
                                                                    std::string_view unit_key) {
  // The literature would lie in the traced folder; outside the target's tree it would not count
  // as synced anyway.
  if (inventory_.target_folders && !inventory_.target_folders->contains(trace.folder_id)) {
    return std::optional<int64_t>();
  }
  std::vector<folioscribe::LiteratureBrief> listed;
  auto r = RetryNet(ctx, "verifyAdd", [&]() -> Result<> {
    auto l = deps_.api->LiteratureByFolder(ctx, trace.folder_id);
    if (!l) return Fail(l.error());
    listed = std::move(*l);
    return {};
  });
  if (!r) return Fail(r.error());
  // Everything that existed before the add has an id up to known_max_id; a file name made for
  // the add cannot have been carried by anything older.
  const bool own_name = trace.fresh_name && !trace.file_name.empty();
  for (const folioscribe::LiteratureBrief& brief : listed) {
    if (!Matches(brief, trace.file_name, body)) continue;
    if (brief.id <= trace.known_max_id && !own_name) continue;
    if (ClaimedByOther(brief.id, unit_key)) continue;
    return std::optional<int64_t>(brief.id);
  }
  return std::optional<int64_t>();
}

std::optional<int64_t> Engine::Runner::VerifyUncertainAdd(const Context& ctx, const mapping::AddDocumentDTO& body,
                                                          std::string_view unit_key) {
  // A record at the workspace root has no folder to look in.
  if (body.folder_id <= 0) return std::nullopt;
  std::vector<folioscribe::LiteratureBrief> listed;
  auto r = RetryNet(ctx, "verifyAdd", [&]() -> Result<> {
    auto l = deps_.api->LiteratureByFolder(ctx, body.folder_id);
    if (!l) return Fail(l.error());
    listed = std::move(*l);
    return {};
  });
  if (!r) {
    Log().Warn("verify literature after add timeout failed",
               {{"folderId", body.folder_id}, {"fileName", body.file_name}, {"err", r.error()}});
    return std::nullopt;
  }
  for (const folioscribe::LiteratureBrief& brief : listed) {
    if (!Matches(brief, body.file_name, body)) continue;
    if (inventory_.literatures.contains(brief.id) || ClaimedByOther(brief.id, unit_key)) continue;
    return brief.id;
  }
  return std::nullopt;
}

Result<std::optional<int64_t>> Engine::Runner::FindSyncedLiterature(const Context& ctx,
                                                                    const mapping::AddDocumentDTO& body,
                                                                    const std::string& md5_hex,
                                                                    std::string_view unit_key) {
  // Only a folder that held literatures when the run began is looked in: a new or empty folder
  // costs no request.
  if (!inventory_.available || body.folder_id <= 0 || !inventory_.literature_folders.contains(body.folder_id)) {
    return std::optional<int64_t>();
  }
  auto cached = folder_listings_.find(body.folder_id);
  if (cached == folder_listings_.end()) {
    auto listed = RetryNetValue<std::vector<folioscribe::LiteratureBrief>>(
        ctx, "findSynced", [&] { return deps_.api->LiteratureByFolder(ctx, body.folder_id); });
    if (!listed) return Fail(listed.error());
    cached = folder_listings_.emplace(body.folder_id, std::move(*listed)).first;
  }
  for (const folioscribe::LiteratureBrief& brief : cached->second) {
    if (brief.id <= 0 || brief.name != body.name) continue;
    // A file is taken over only when it is the same file.
    if (brief.file_name.empty() || !EqualFoldASCII(brief.hash, md5_hex)) continue;
    if (ClaimedByOther(brief.id, unit_key)) continue;
    return std::optional<int64_t>(brief.id);
  }
  return std::optional<int64_t>();
}

Result<> Engine::Runner::WriteMappingAfterAdd(const SyncUnit& unit, int64_t literature_id) {
  // The literature exists now: its mapping is written even when the run is being stopped, and
  // a store that is briefly busy is given a moment.
  constexpr int kAttempts = 3;
  const Context ctx = Context::Background();
  Result<> r;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // Flushed: after a power loss the literature must still be known before anything else is
    // asked of the cloud.
    r = SetMapping(unit.key, literature_id, unit.item->version, false, storage::Durability::kFlushed);
    if (r || attempt == kAttempts) break;
    (void)deps_.sleeper->Sleep(ctx, std::chrono::milliseconds(250 * attempt));
  }
  return r;
}

std::optional<UnitFailure> Engine::Runner::SyncOne(const Context& ctx, const mapping::TypeChoice& type,
                                                   int64_t folder_id, const SyncUnit& unit, bool unmapped) {
  const PriorFailure* prior = nullptr;
  if (auto it = prior_failures_.find(unit.key); it != prior_failures_.end()) prior = &it->second;

  std::optional<FileDigest> read;
  if (unit.att) {
    auto r = ReadAttachment(ctx, *unit.att);
    if (!r) return FailBeforeAdd(unit, r.error());
    read = std::move(*r);
  }

  int64_t literature_id = 0;
  // A unit with a file that the store knows nothing of may have been synced before the store
  // lost track of it (emptied or replaced, or the library known under a new identity): the
  // literature carrying that very file is taken over instead of being added again. A record
  // without a file is listed by its names alone, which another library's item may share, so
  // such a unit adds a record of its own. An earlier attempt that left a trace or a literature
  // is settled by the steps below, which a literature taken over skips.
  bool adopted = false;
  if (unmapped && read && (prior == nullptr || (!prior->trace && prior->literature_id <= 0))) {
    const mapping::AddDocumentDTO probe = BodyWithoutFile(unit, type.code, folder_id);
    auto found = FindSyncedLiterature(ctx, probe, read->digest.md5_hex, unit.key);
    if (!found) return FailBeforeAdd(unit, Errorf("syncengine: look for synced literature failed: %w", found.error()));
    if (*found) {
      literature_id = **found;
      adopted = true;
      Log().Info("adopted the literature an earlier sync made for the unit",
                 {{"unitKey", unit.key}, {"folderId", folder_id}, {"literatureId", literature_id}});
    }
  }

  std::optional<StoredFile> file;
  if (read && !adopted) {
    auto stored = StoreAttachment(ctx, *unit.att, *read);
    if (!stored) return FailBeforeAdd(unit, stored.error());
    file = std::move(*stored);
  }
  mapping::AddDocumentDTO body =
      mapping::ToAddDocumentDTO(type.code, folder_id, file ? std::optional(file->info) : std::nullopt, *unit.item);
  if (!unit.display_name.empty()) body.name = unit.display_name;

  bool recovered = false;
  // The trace of the add this literature came from: this attempt's, or an earlier one's.
  std::optional<AddTrace> trace;
  if (prior != nullptr && prior->literature_id > 0 && inventory_.available && MappingAlive(prior->literature_id) &&
      !ClaimedByOther(prior->literature_id, unit.key)) {
    // An earlier attempt added the literature but could not record its mapping.
    literature_id = prior->literature_id;
    trace = prior->trace;
    Log().Info("adopt literature whose mapping an earlier attempt could not write",
               {{"unitKey", unit.key}, {"literatureId", literature_id}});
  } else if (prior != nullptr && prior->trace) {
    // An earlier add's outcome is unknown: look before adding again.
    auto found = FindTracedLiterature(ctx, *prior->trace, body, unit.key);
    if (!found) return FailBeforeAdd(unit, Errorf("syncengine: look for earlier add failed: %w", found.error()));
    if (*found) {
      literature_id = **found;
      trace = prior->trace;
      recovered = true;
    }
  }

  if (literature_id == 0) {
    // Written ahead of the add, so that an answer lost with the process is looked for too.
    if (body.folder_id > 0) {
      AddTrace ahead{body.folder_id, body.file_name, KnownMaxLiteratureID(), file && file->fresh_name,
                     file ? file->info.md5_hex : std::string()};
      if (FormatAddTrace(ahead)) {
        // Flushed, so that it outlives a power loss while the add is under way.
        FlushDeferredRecords();
        auto intent = deps_.store->UpsertTaskItemPost(
            task_id_, unit.key, item_status::kFailed, 0,
            WithTrace("syncengine: literature add outcome unknown", ahead), false, unit.label,
            storage::Durability::kFlushed);
        if (!intent) {
          Error err = Errorf("syncengine: record add intent failed: %w", intent.error());
          return UnitFailure{err, WithoutTrace(err.Text()), false};
        }
        trace = ahead;
      }
    }
    // With the add's trace recorded ahead, a pause or cancel does not wait for the answer: the
    // next attempt looks for the literature before adding again. Without a trace the answer is
    // waited for, since a literature the store never learned of would be added twice.
    auto added = deps_.api->LiteratureAdd(trace ? ctx : Context::Background(), body);
    if (!added && trace && ctx.Err()) {
      Error stopped = *ctx.Err();
      WriteTaskItem(unit, item_status::kFailed, 0, WithTrace(stopped.Text(), *trace), false);
      return UnitFailure{stopped, "", true};
    }
    if (added && *added > 0) {
      literature_id = *added;
      ++went_up_;
    } else {
      Error add_error =
          added ? Errorf("syncengine: literature add returned invalid id %d", *added) : added.error();
      if (!added && !WriteOutcomeUnknown(add_error)) {
        Error err = Errorf(T("文献入库失败: %w"), add_error);
        UnitFailure failure{err, WithoutTrace(err.Text()), IsSessionGone(add_error)};
        failure.refused_add = IsRefusal(add_error);
        return failure;
      }
      // Looked for under the same context as the add: with a trace, a pause or cancel ends the
      // look at once and the next attempt finishes it from the trace.
      auto found = VerifyUncertainAdd(trace ? ctx : Context::Background(), body, unit.key);
      if (!found && trace && ctx.Err()) {
        Error stopped = *ctx.Err();
        WriteTaskItem(unit, item_status::kFailed, 0, WithTrace(stopped.Text(), *trace), false);
        return UnitFailure{stopped, "", true};
      }
      if (!found) {
        Error err = Errorf(T("文献入库失败: %w"), Errorf("syncengine: literature add outcome unknown: %w", add_error));
        return UnitFailure{err, trace ? WithTrace(err.Text(), *trace) : WithoutTrace(err.Text()), false};
      }
      literature_id = *found;
      recovered = true;
      ++went_up_;
    }
  }

  if (recovered) {
    Log().Warn("add timed out but literature found in cloud, treating as success",
               {{"unitKey", unit.key}, {"folderId", body.folder_id}, {"literatureId", literature_id}});
    if (auto* notice = dynamic_cast<NoticeListener*>(deps_.listener)) {
      notice->OnAddTimeoutRecovered(unit.key, unit.label, literature_id);
    }
  }

  if (auto w = WriteMappingAfterAdd(unit, literature_id); !w) {
    Log().Error("record mapping after add failed",
                {{"unitKey", unit.key}, {"literatureId", literature_id}, {"error", w.error()}});
    // The task item keeps the literature (and the add's trace) for the next attempt to adopt.
    Error shown = Errorf(T("记录同步映射失败: %w"), w.error());
    counters_.Fail(shown.Text());
    WriteTaskItem(unit, item_status::kFailed, literature_id,
                  trace ? WithTrace(shown.Text(), *trace) : WithoutTrace(shown.Text()), false,
                  storage::Durability::kFlushed);
    Emit(ItemEvent{unit.key, unit.label, std::string(item_status::kFailed), shown.Text(), 0, false});
    deps_.listener->OnItemSkipped(unit.key, shown.Text());
    return UnitFailure{Errorf("syncengine: record mapping failed: %w", w.error()), "", true};
  }
  Claim(literature_id, unit.key);

  if (file) {
    // A literature from an earlier add carries that add's file; when it is not this one, the
    // fingerprint says so (no size, no time), and the next incremental run replaces the file.
    const std::string& carried = trace && !trace->md5_hex.empty() ? trace->md5_hex : file->info.md5_hex;
    const bool same = carried == file->info.md5_hex;
    if (auto w = SetFingerprint(unit.key, {carried, same ? file->info.size : 0, same ? file->mod_time : 0}); !w) {
      Log().Warn("record attachment fingerprint failed", {{"unitKey", unit.key}, {"err", w.error()}});
    }
  } else if (adopted) {
    // The literature taken over carries this very file.
    if (auto w = SetFingerprint(unit.key, {read->digest.md5_hex, read->size, read->mod_time}); !w) {
      Log().Warn("record attachment fingerprint failed", {{"unitKey", unit.key}, {"err", w.error()}});
    }
  }

  if (auto end = RunPost(ctx, literature_id, type.fallback, unit)) return UnitFailure{*end, "", true};
  return std::nullopt;
}

Result<> Engine::Runner::SyncBatch(const Context& ctx, std::span<const SyncUnit> batch,
                                   const std::map<std::string, int64_t>& folders) {
  for (const SyncUnit& unit : batch) {
    if (auto done = ctx.Err()) return Fail(*done);
    if (auto admitted = AdmitPrecheckGroup(ctx, unit.key); !admitted) return admitted;
    const std::optional<size_t> record = ReachPlannedRecord(unit.key);
    if (!unit.item->read_error.empty()) {
      // What could not be read cannot be sent: the unit fails, and later runs try it again.
      UnitFailure failure = FailBeforeAdd(unit, Errorf(T("条目读取失败: %w"), Error(unit.item->read_error)));
      FailUnit(unit, failure.error.Text(), failure.stored_message);
      continue;
    }

    mapping::TypeChoice type = deps_.types.FolioType(*unit.item);
    if (unit.att) type = mapping::CorrectFolioType(type, unit.att->file_name);
    const int64_t folder_id = FolderFor(unit, folders);

    auto mapping = Mapping(unit.key);
    if (!mapping) {
      // Unknown is not "not synced": adding again could duplicate the literature.
      UnitFailure failure = FailBeforeAdd(unit, mapping.error());
      FailUnit(unit, failure.error.Text(), failure.stored_message);
      continue;
    }
    if (*mapping) {
      const storage::MappingRecord& m = **mapping;
      if (MappingAlive(m.LiteratureID)) {
        if (!m.PostDone) {
          Log().Info("retry post-processing for already imported literature",
                     {{"unitKey", unit.key}, {"literatureId", m.LiteratureID}});
          if (auto end = RunPost(ctx, m.LiteratureID, type.fallback, unit)) return Fail(*end);
        } else if (unit.force_update && unit.att) {
          const int64_t uploaded = counters_.uploaded;
          if (auto end = UpdateAttachment(ctx, m.LiteratureID, unit)) return Fail(*end);
          went_up_ += counters_.uploaded - uploaded;
        } else {
          Skip(unit, reason::kAlreadySynced, m.LiteratureID, true);
        }
        continue;
      }
      Log().Info("mapping points to missing cloud literature, resync as new item",
                 {{"unitKey", unit.key}, {"literatureId", m.LiteratureID}, {"title", unit.label}});
    }

    if (unit.att || deps_.skip_attachments || type.code == mapping::type_code::kWebPage) {
      auto failure = SyncOne(ctx, type, folder_id, unit, !*mapping);
      if (!failure) {
        outage_.Note(std::nullopt);
        continue;
      }
      // A pause or cancel ends the run with the cancellation itself, never with a unit's error.
      if (auto done = ctx.Err()) return Fail(*done);
      if (failure->ends_run) return Fail(failure->error);
      FailUnit(unit, failure->error.Text(), failure->stored_message);
      // Refused for the quota: every later file would go up only to be refused in turn, so the
      // run ends here.
      if (failure->refused_add) {
        if (auto quota = CheckQuotaAfterRefusal(ctx, unit, record); !quota) return quota;
      }
      // The units not reached stay unrecorded: the next run takes them up as never tried.
      if (outage_.Note(failure->error)) return Fail(OutageError(outage_.InARow(), failure->error));
      continue;
    }
    Skip(unit, unit.blocked_by_whitelist ? reason::kNotInWhitelist : reason::kNoAttachment, 0, false);
  }
  return {};
}

}  // namespace qb::syncengine
