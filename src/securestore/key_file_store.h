// The wrapping key in a per-user file, for machines where no Secret Service answers (a headless
// machine, CI). The file is owner read-write (0600) in an owner-only folder of the user's
// configuration directory, apart from the data directory, so that a copy of the data directory
// does not carry the key that unlocks it.
//
// File content: {"id":"<hex>","key":"<Base64 of 32 bytes>"}. The file is created once,
// atomically and exclusively; an existing file, even a damaged one, is never replaced; only a
// reset of the vault sets a damaged one aside (ReplaceDamagedKey), keeping it under a new name.
// A key file that is there but cannot be read (no permission; anything but a regular file, such
// as a named pipe or a folder, a file larger than any key file, a symbolic link whose target is
// missing: each refused at once, never waited on) is "securestore: read key file failed: ..."
// carrying UnreadableFile (unreadable_file.h), wherever it fails; it is never taken for damaged
// or missing, so a reset never sets it aside and no key is ever made in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "securestore/key_store.h"

namespace qb::securestore {

// The cause carried by the errors of a key file whose content is damaged.
const Error& ErrKeyFileDamaged();

// The payload of the error of a key file that was read but holds no key (empty, cut short or
// overwritten): its path and its size in bytes.
struct DamagedKeyFile {
  std::string path;
  int64_t size = 0;
};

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
  // A damaged key file is renamed to "<path>-damaged-<stamp>" (a further "-2", "-3", ... when
  // that name is taken; an existing file is never overwritten), then a new key file is made.
  // A sound or missing file, or one that cannot be read at all, is left as it is (nullopt).
  Result<std::optional<KeyReplacement>> ReplaceDamagedKey(std::string_view stamp) override;

 private:
  // The key in the file; nullopt when the file does not exist.
  Result<std::optional<WrappingKey>> ReadKeyFile() const;
  std::string path_;
};

}  // namespace qb::securestore
