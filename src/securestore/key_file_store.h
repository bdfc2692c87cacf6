// The wrapping key in a per-user file, for machines where no Secret Service answers (a headless
// machine, CI). The file is owner read-write (0600) in an owner-only folder of the user's
// configuration directory, apart from the data directory, so that a copy of the data directory
// does not carry the key that unlocks it.
//
// File content: {"id":"<hex>","key":"<Base64 of 32 bytes>"}. The file is created once,
// atomically and exclusively; an existing file, even a damaged one, is never replaced.
#pragma once

#include <optional>
#include <string>

#include "securestore/key_store.h"

namespace qb::securestore {

class KeyFileKeyStore : public KeyStore {
 public:
  // The store keeping its key in the file at `path`.
  explicit KeyFileKeyStore(std::string path);

  // The user's key file: "FolioScribe-Literature-Sync-Tool-Keys/vault-wrapping.key" in the
  // user's configuration directory.
  static Result<std::string> DefaultPath();

  const std::string& Path() const { return path_; }

  Result<WrappingKey> CurrentKey() override;
  Result<std::string> FindKey(std::string_view backend, std::string_view id) override;

 private:
  // The key in the file; nullopt when the file does not exist.
  Result<std::optional<WrappingKey>> ReadKeyFile() const;
  std::string path_;
};

}  // namespace qb::securestore
