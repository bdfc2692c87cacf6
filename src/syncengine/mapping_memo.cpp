/*
 * Answers look-ups of unit mappings from memory, filled by one read of the whole scope or, when
 * that fails, key by key. Each look-up or noted write first goes through Enter, which drops what
 * was held for a different scope. The complete_ flag decides what a missing key means: no mapping
 * when it is set, not yet read when it is clear.
 */
#include "syncengine/mapping_memo.h"

namespace qb::syncengine {

void MappingMemo::Enter(const storage::Scope& scope) {
  const bool same = scope.SourceID == scope_.SourceID && scope.Instance == scope_.Instance &&
                    scope.WorkspaceID == scope_.WorkspaceID && scope.TargetFolderID == scope_.TargetFolderID;
  if (same) return;
  records_.clear();
  complete_ = false;
  scope_ = scope;
}

Result<MappingMemo::Record> MappingMemo::Get(storage::Store& store, const storage::Scope& scope,
                                             std::string_view key) {
  Enter(scope);
  // The whole read is tried only while nothing is held. Once it has failed, the first single read
  // leaves an entry, and while entries remain later look-ups go key by key.
  if (records_.empty() && !complete_) {
    auto all = store.VisitMappingRecords(
        scope, [&](std::string k, storage::MappingRecord record) { records_.emplace(std::move(k), std::move(record)); });
    if (all) complete_ = true;
    else records_.clear();  // a part read says nothing of the keys not reached
  }
  if (auto it = records_.find(key); it != records_.end()) return it->second;
  if (complete_) return Record();
  auto read = store.GetMappingRecord(scope, key);
  if (!read) return Fail(read.error());
  // Kept even when the store has no mapping, so the nullopt entry answers the next look-up too.
  records_.emplace(std::string(key), *read);
  return *read;
}

void MappingMemo::NotePost(const storage::Scope& scope, std::string_view key, int64_t literature_id, int64_t version,
                           bool post_done) {
  Enter(scope);
  auto it = records_.find(key);
  if (it == records_.end()) {
    if (!complete_) return;
    it = records_.emplace(std::string(key), std::nullopt).first;  // known to have had none
  }
  storage::MappingRecord record = it->second.value_or(storage::MappingRecord{});
  record.LiteratureID = literature_id;
  record.SourceVersion = version;
  record.PostDone = post_done;
  it->second = std::move(record);
}

void MappingMemo::NoteAttachment(const storage::Scope& scope, std::string_view key,
                                 storage::AttachmentFingerprint fingerprint) {
  Enter(scope);
  auto it = records_.find(key);
  if (it == records_.end() || !it->second) return;
  it->second->Attachment = std::move(fingerprint);
}

void MappingMemo::Forget(std::string_view key) {
  // What the store holds for the key is unknown now, so a missing key no longer means none.
  if (auto it = records_.find(key); it != records_.end()) records_.erase(it);
  // The other records still answer look-ups, but All() gives nullptr until a whole read succeeds
  // again, which needs records_ to be empty first.
  complete_ = false;
}

void MappingMemo::Clear() {
  records_.clear();
  complete_ = false;
  scope_ = storage::Scope{};
}

}  // namespace qb::syncengine
