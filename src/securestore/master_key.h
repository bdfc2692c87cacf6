// The master key file "vault.key": reading, taking over and creating the vault's master key.
//
// Protected form, one JSON object without blanks:
//   {"format":"vault-key","version":1,"backend":"...","key_id":"...","n":"...","d":"..."}
// `n` is a 12-byte nonce and `d` the 32-byte master key sealed with AES-256-GCM under the
// wrapping key `key_id` that the credential store `backend` keeps, both in padded standard
// Base64; the associated data binds the backend and the key id. The form is always far longer
// than 32 bytes, so it is never mistaken for a key in the clear.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "securestore/key_store.h"

namespace qb::securestore::internal {

inline constexpr size_t kMasterKeySize = 32;

// The protected form of `master_key` under `wrapping`.
Result<std::string> ProtectMasterKey(const WrappingKey& wrapping, std::string_view master_key);

// The master key of `data_dir`: unprotected from "vault.key"; taken over from a 32-byte file
// holding it in the clear (the file is rewritten in the protected form); or, when the file is
// missing, made from the secure random source and written protected. Failures are the vault's
// texts; every way in which an existing file does not give the key is ErrMasterKeyUnavailable
// with the cause, and content that is not the protected form at all (empty, not JSON, members
// missing or not Base64, a key of the wrong length inside) also carries DamagedMasterKey.
// Anything but a regular file at "vault.key" (a named pipe, a folder), a file larger than any
// master key file, and a symbolic link whose target is missing are read failures at once, never
// waited on, carrying UnreadableFile; a new key is made only where nothing at all stands at
// "vault.key".
Result<std::string> LoadOrCreateMasterKey(const std::string& data_dir, KeyStore& store);

}  // namespace qb::securestore::internal
