// The user's credential store: where the per-user wrapping key lives that protects the vault's
// master key in "vault.key".
//
// A store keeps wrapping keys by id. "vault.key" records the backend that kept its wrapping key
// and the key's id, and is only ever unlocked through that same backend and id. A store never
// creates a key while it cannot tell whether it already keeps one (unreachable or locked), so a
// passing failure can never replace the key that an existing "vault.key" needs.
//
// Implementations: SecretServiceKeyStore (the desktop's Secret Service), KeyFileKeyStore (a
// per-user file for machines without one), NewSystemKeyStore (the platform's choice between
// the two) and MemoryKeyStore (tests). A store is used from one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::securestore {

// Backend names recorded in "vault.key".
inline constexpr std::string_view kBackendSecretService = "secret-service";
inline constexpr std::string_view kBackendKeyFile = "key-file";
inline constexpr std::string_view kBackendMemory = "memory";

// Size of every wrapping key.
inline constexpr size_t kWrappingKeySize = 32;

struct WrappingKey {
  std::string backend;  // the backend that keeps it
  std::string id;       // its id within that backend
  std::string key;      // 32 secret bytes; never logged
};

// What ReplaceDamagedKey did: where the damaged record was kept, and where the new key is.
struct KeyReplacement {
  std::string kept_as;
  std::string replacement;
};

class KeyStore {
 public:
  virtual ~KeyStore() = default;

  // The user's wrapping key for protecting a new master key: the one the store keeps, or a new
  // random one that it creates and keeps when it definitely keeps none. Fails when the store
  // cannot be reached, is locked or refuses; it then creates nothing.
  virtual Result<WrappingKey> CurrentKey() = 0;

  // The 32-byte wrapping key `id` that `backend` keeps. Never creates a key. Fails when this
  // store does not serve `backend`, cannot be reached, is locked, or keeps no such key.
  virtual Result<std::string> FindKey(std::string_view backend, std::string_view id) = 0;

  // For a reset of the vault's master key, which the user asks for: when the store's own record
  // of the wrapping key is damaged (it can unlock nothing any more, and it keeps the store from
  // making a new key), keeps it under a new name ending in "-damaged-" and `stamp`, and makes a
  // new key. Gives what was done, or nullopt when there was nothing damaged to replace. Stores
  // without a record of their own (the default) have nothing to replace.
  virtual Result<std::optional<KeyReplacement>> ReplaceDamagedKey(std::string_view stamp);
};

// "securestore: vault.key is protected by the %q credential store, not by %q" when `backend`
// is not `served`; shared by the single-backend stores.
Result<> CheckBackend(std::string_view backend, std::string_view served);

}  // namespace qb::securestore
