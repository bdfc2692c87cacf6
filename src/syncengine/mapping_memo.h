// The item mappings of one run, read from the store once: the first look-up reads every mapping
// of the scope in one statement, later ones are answered from memory, and the run's own writes
// keep that memory current.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "storage/store.h"

namespace qb::syncengine {

class MappingMemo {
 public:
  using Record = std::optional<storage::MappingRecord>;  // nullopt: the unit has no mapping

  // The mapping of `key` in `scope`. When the scope's mappings cannot be read together, each is
  // read by itself; a read error is not kept, so the next look-up reads again. Another scope
  // (the target folder replaced during the run) forgets everything read under the earlier one.
  Result<Record> Get(storage::Store& store, const storage::Scope& scope, std::string_view key);

  // After a successful SetMappingPost: a known mapping keeps its fingerprint, a known absence
  // becomes a mapping without one, and an unknown one stays to be read.
  void NotePost(const storage::Scope& scope, std::string_view key, int64_t literature_id, int64_t version,
                bool post_done);
  // After a successful SetMappingAttachment (which changes an existing mapping only).
  void NoteAttachment(const storage::Scope& scope, std::string_view key, storage::AttachmentFingerprint fingerprint);
  // After a failed write: what the store holds is unknown until read again.
  void Forget(std::string_view key);
  void Clear();
  // Every mapping of the scope last looked in, when all of them were read together; else
  // nullptr.
  const std::map<std::string, Record, std::less<>>* All() const { return complete_ ? &records_ : nullptr; }

 private:
  // Forgets everything when `scope` is not the one the memory holds.
  void Enter(const storage::Scope& scope);

  storage::Scope scope_;
  bool complete_ = false;  // records_ holds every mapping of scope_: a key missing has none
  std::map<std::string, Record, std::less<>> records_;
};

}  // namespace qb::syncengine
