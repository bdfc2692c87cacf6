/*
 * Turns away key requests meant for another backend, and gives stores without a record of their
 * own a reset that does nothing.
 */
#include "securestore/key_store.h"

namespace qb::securestore {

Result<> CheckBackend(std::string_view backend, std::string_view served) {
  if (backend == served) return {};
  return Fail(Errorf("securestore: vault.key is protected by the %q credential store, not by %q", backend, served));
}

Result<std::optional<KeyReplacement>> KeyStore::ReplaceDamagedKey(std::string_view) {
  return std::optional<KeyReplacement>();
}

}  // namespace qb::securestore
