/*
 * Keeps wrapping keys in a map for as long as the object lives; CurrentKey makes one on first use,
 * and both lookups hand out copies.
 */
#include "securestore/memory_key_store.h"

#include "base/crypto.h"

namespace qb::securestore {

MemoryKeyStore::MemoryKeyStore(std::string backend) : backend_(std::move(backend)) {}

Result<WrappingKey> MemoryKeyStore::CurrentKey() {
  // An empty id means no key was made yet, so KeyCount stays 0 until CurrentKey runs.
  if (current_id_.empty()) {
    current_id_ = HexEncode(RandomBytes(8));
    keys_[current_id_] = RandomBytes(kWrappingKeySize);
  }
  return WrappingKey{backend_, current_id_, keys_[current_id_]};
}

Result<std::string> MemoryKeyStore::FindKey(std::string_view backend, std::string_view id) {
  if (auto r = CheckBackend(backend, backend_); !r) return Fail(r.error());
  auto it = keys_.find(id);
  if (it == keys_.end()) return Fail(Errorf("securestore: wrapping key %q not found in memory", id));
  return it->second;
}

}  // namespace qb::securestore
