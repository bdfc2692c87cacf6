/*
 * Reads and creates one JSON file that holds a single wrapping key. ReadKeyFile sorts the file
 * into four outcomes (a key, missing, unreadable, damaged) and the other methods act on them:
 * CurrentKey creates a key only on missing, FindKey turns missing into an error, and
 * ReplaceDamagedKey acts only on damaged. New and set-aside files both get their names through
 * PlaceWithoutReplacing, so a name that another process has taken stays with it. ReplaceDamagedKey
 * has to free the path before it calls CurrentKey, which would otherwise fail on the damaged
 * content.
 */
#include "securestore/key_file_store.h"

#include <openssl/crypto.h>

#include <cerrno>

#include "base/crypto.h"
#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/place_file.h"
#include "securestore/file_io.h"
#include "securestore/unreadable_file.h"

namespace qb::securestore {

namespace {
constexpr std::string_view kKeyFolder = "FolioScribe-Literature-Sync-Tool-Keys";
constexpr std::string_view kKeyFileName = "vault-wrapping.key";

// A key file whose content is no key, of `size` bytes.
Error Damaged(const std::string& path, int64_t size, std::string_view why) {
  // ErrKeyFileDamaged is attached as a cause because ReplaceDamagedKey tests for it; a read error
  // without it leaves the file in place.
  return Error::Typed(DamagedKeyFile{path, size}, Sprintf("securestore: key file %s invalid: %s", path, why),
                      {ErrKeyFileDamaged()});
}
}  // namespace

const Error& ErrKeyFileDamaged() {
  static const Error e("securestore: key file damaged");
  return e;
}

KeyFileKeyStore::KeyFileKeyStore(std::string path) : path_(std::move(path)) {}

Result<std::string> KeyFileKeyStore::DefaultPath() {
  auto config = UserConfigDir();
  if (!config) return Fail(Errorf("securestore: locate key file failed: %w", config.error()));
  return JoinPath(*config, kKeyFolder, kKeyFileName);
}

Result<std::optional<WrappingKey>> KeyFileKeyStore::ReadKeyFile() const {
  auto text = internal::ReadVaultFile(path_);
  if (!text) {
    // Missing is the one failure that becomes nullopt, and nullopt is what lets CurrentKey create
    // a key. Any other read failure has to stay an error, or a key that exists would be passed
    // over.
    if (text.error().Is(ErrNotExist())) return std::optional<WrappingKey>();
    return Fail(UnreadableFileError(UnreadableFile::Kind::kKeyFile, path_,
                                    "securestore: read key file failed: " + text.error().Text(), text.error()));
  }
  const auto size = static_cast<int64_t>(text->size());
  auto doc = json::Parse(*text);
  OPENSSL_cleanse(text->data(), text->size());
  if (!doc || !doc->is_object()) return Fail(Damaged(path_, size, "not a JSON object"));
  auto id = json::StringMember(*doc, "id");
  auto encoded = json::StringMember(*doc, "key");
  if (!id || id->empty() || !encoded) return Fail(Damaged(path_, size, "members id and key required"));
  auto key = Base64Decode(*encoded);
  OPENSSL_cleanse(encoded->data(), encoded->size());
  // Exactly 32 bytes pass, which is 44 Base64 characters with padding; a member of 40 unpadded
  // characters decodes to 30 bytes and counts as damaged.
  if (!key || key->size() != kWrappingKeySize) return Fail(Damaged(path_, size, "key is not 32 bytes of Base64"));
  return std::optional<WrappingKey>(WrappingKey{std::string(kBackendKeyFile), *id, std::move(*key)});
}

Result<WrappingKey> KeyFileKeyStore::CurrentKey() {
  auto existing = ReadKeyFile();
  if (!existing) return Fail(existing.error());
  if (*existing) return std::move(**existing);

  if (auto r = MakeDirs(DirName(path_), 0700); !r)
    return Fail(Errorf("securestore: create key folder failed: %w", r.error()));
  // Eight random bytes give an id of 16 hex digits.
  WrappingKey created{std::string(kBackendKeyFile), HexEncode(RandomBytes(8)), RandomBytes(kWrappingKeySize)};
  json::Json doc = {{"id", created.id}, {"key", Base64Encode(created.key)}};
  std::string content = json::Dump(doc);
  // Written whole under a temporary name, then given its name without replacing a file: one
  // that another process created meanwhile is kept, and no reader ever sees a half-written key.
  std::string tmp = path_ + ".new-" + HexEncode(RandomBytes(6));
  auto written = WriteFileAtomic(tmp, content, 0600);
  OPENSSL_cleanse(content.data(), content.size());
  if (!written) return Fail(Errorf("securestore: write key file failed: %w", written.error()));
  auto placed = PlaceWithoutReplacing(tmp, path_);
  (void)RemoveFile(tmp);
  if (!placed) {
    OPENSSL_cleanse(created.key.data(), created.key.size());
    return Fail(Errorf("securestore: write key file failed: %w", placed.error()));
  }
  // Another process placed its file first. Its key is read back and used, because a vault.key
  // protected under the discarded key could not be unlocked later.
  if (*placed == Placement::kKept) {
    OPENSSL_cleanse(created.key.data(), created.key.size());
    auto raced = ReadKeyFile();
    if (!raced) return Fail(raced.error());
    // This error carries no DamagedKeyFile, since there is no file left to measure.
    if (!*raced) {
      return Fail(Error(Sprintf("securestore: key file %s invalid: vanished while being created", path_),
                        {ErrKeyFileDamaged()}));
    }
    return std::move(**raced);
  }
  return created;
}

Result<std::string> KeyFileKeyStore::FindKey(std::string_view backend, std::string_view id) {
  if (auto r = CheckBackend(backend, kBackendKeyFile); !r) return Fail(r.error());
  auto existing = ReadKeyFile();
  if (!existing) return Fail(existing.error());
  if (!*existing) return Fail(Errorf("securestore: key file %s not found", path_));
  // The file holds one key, so after a replacement a vault.key that names the earlier id fails
  // here.
  if ((*existing)->id != id)
    return Fail(Errorf("securestore: key file %s keeps wrapping key %q, not %q", path_, (*existing)->id, id));
  return std::move((*existing)->key);
}

Result<std::optional<KeyReplacement>> KeyFileKeyStore::ReplaceDamagedKey(std::string_view stamp) {
  auto existing = ReadKeyFile();
  if (existing || !existing.error().Is(ErrKeyFileDamaged())) return std::optional<KeyReplacement>();

  const std::string base = path_ + "-damaged-" + std::string(stamp);
  std::string kept = base;
  // Tries the plain name first, then "-2", "-3" and so on up to "-100". With the plain name and
  // "-2" taken, the third pass places the file at "-3". When "-100" is taken too, n is 101 and the
  // loop gives up with EEXIST.
  for (int n = 2;; ++n) {
    auto placed = PlaceWithoutReplacing(path_, kept);
    if (!placed) return Fail(Errorf("securestore: set damaged key file aside failed: %w", placed.error()));
    if (*placed == Placement::kRenamed) break;
    if (*placed != Placement::kKept) {
      // Kept under both names now: the damaged file leaves its own.
      (void)RemoveFile(path_);
      break;
    }
    if (n > 100) {
      return Fail(Errorf("securestore: set damaged key file aside failed: %w", MakePathError("rename", kept, EEXIST)));
    }
    kept = base + "-" + std::to_string(n);
  }
  // The path is free now, so CurrentKey finds no file and creates one, or takes the one another
  // process has just made. Only the two paths are reported, so the key itself is wiped.
  auto made = CurrentKey();
  if (!made) return Fail(made.error());
  OPENSSL_cleanse(made->key.data(), made->key.size());
  return std::optional<KeyReplacement>(KeyReplacement{kept, path_});
}

}  // namespace qb::securestore
