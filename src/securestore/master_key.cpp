/*
 * Turns the master key into its protected JSON form and back, with the wrapping key coming from a
 * KeyStore. LoadOrCreateMasterKey picks one of three paths by what it finds: a missing file gets a
 * new random key, a file of exactly 32 bytes is rewritten protected, and anything else goes
 * through Unprotect. The first two share WriteProtected, which asks the store for its current key,
 * while Unprotect asks for the exact backend and id named in the file. Sealing and opening must
 * build the same associated data, so both call AssociatedData.
 */
#include "securestore/master_key.h"

#include <openssl/crypto.h>

#include "base/crypto.h"
#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "securestore/file_io.h"
#include "securestore/gcm.h"
#include "securestore/unreadable_file.h"
#include "securestore/vault.h"

namespace qb::securestore::internal {

namespace {

constexpr std::string_view kFormat = "vault-key";
constexpr int64_t kVersion = 1;

// The zero bytes keep the parts apart: without them, backend "ab" with id "c" would give the same
// bytes as "a" with "bc". Changing this layout makes existing files fail to open.
std::string AssociatedData(std::string_view backend, std::string_view key_id) {
  std::string aad(kFormat);
  aad.push_back('\0');
  aad += backend;
  aad.push_back('\0');
  aad += key_id;
  return aad;
}

// Puts ErrMasterKeyUnavailable in front of the cause and wraps both, so callers can test for
// either.
Error Unavailable(const Error& cause) { return Errorf("%w: %w", ErrMasterKeyUnavailable(), cause); }

// The master key inside the protected "vault.key" at `path`. Content that is not the protected
// form at all is damaged (DamagedMasterKey); a protected form that does not unlock is not.
Result<std::string> Unprotect(const std::string& path, std::string_view content, KeyStore& store) {
  // The payload that marks content as damaged. Only the errors built from it carry it; failures of
  // the store, of the cipher or of the version check do not.
  const DamagedMasterKey file{path, static_cast<int64_t>(content.size())};
  auto invalid = [&](std::string_view why) {
    return Error::Typed(file, Sprintf("securestore: vault.key format invalid: %s", why));
  };
  auto doc = json::Parse(content);
  if (!doc || !doc->is_object()) return Fail(Unavailable(invalid("not a JSON object")));
  if (json::StringMember(*doc, "format") != kFormat) return Fail(Unavailable(invalid("not a protected master key")));
  // An unknown version, such as 2, is reported without the damaged payload, because the file may
  // be intact and merely in another form.
  auto version = json::LenientInt(*doc, "version");
  if (!version || *version != kVersion)
    return Fail(
        Unavailable(Errorf("securestore: vault.key version %v unsupported", version ? Arg(*version) : Arg("invalid"))));
  auto backend = json::StringMember(*doc, "backend");
  auto key_id = json::StringMember(*doc, "key_id");
  auto n = json::StringMember(*doc, "n");
  auto d = json::StringMember(*doc, "d");
  if (!backend || !key_id || !n || !d) return Fail(Unavailable(invalid("members backend, key_id, n and d required")));
  auto nonce = Base64Decode(*n);
  auto sealed = Base64Decode(*d);
  if (!nonce || nonce->size() != Gcm::kNonceSize || !sealed)
    return Fail(Unavailable(invalid("nonce or sealed key is not valid Base64")));

  // The lookup comes after all the format checks, so malformed content is reported as such without
  // asking the store.
  auto wrapping = store.FindKey(*backend, *key_id);
  if (!wrapping) return Fail(Unavailable(wrapping.error()));
  auto gcm = Gcm::New(*wrapping);
  OPENSSL_cleanse(wrapping->data(), wrapping->size());
  if (!gcm) return Fail(Unavailable(gcm.error()));
  // Open fails if the backend or key id in the file was edited, even with the right wrapping key,
  // because both are part of the associated data.
  auto key = gcm->Open(*nonce, *sealed, AssociatedData(*backend, *key_id));
  if (!key)
    return Fail(
        Unavailable(Errorf("securestore: vault.key does not unlock with wrapping key %q: %w", *key_id, key.error())));
  // The tag matched, but the content is no master key. A sound `d` decodes to 48 bytes, the
  // 32-byte key and its 16-byte tag; one of 32 bytes would open to 16 and fail here.
  if (key->size() != kMasterKeySize) {
    size_t size = key->size();
    OPENSSL_cleanse(key->data(), key->size());
    return Fail(Error::Typed(file, Sprintf("%s: key length %d invalid", ErrMasterKeyUnavailable().Text(), size),
                             {ErrMasterKeyUnavailable()}));
  }
  return std::move(*key);
}

// Protects `key` under the store's current wrapping key and writes it to `path`.
Result<> WriteProtected(const std::string& path, std::string_view key, KeyStore& store) {
  auto wrapping = store.CurrentKey();
  if (!wrapping) return Fail(Errorf("securestore: write master key failed: %w", wrapping.error()));
  auto form = ProtectMasterKey(*wrapping, key);
  OPENSSL_cleanse(wrapping->key.data(), wrapping->key.size());
  if (!form) return Fail(Errorf("securestore: write master key failed: %w", form.error()));
  if (auto r = ReplaceFile(path, *form); !r) return Fail(Errorf("securestore: write master key failed: %w", r.error()));
  return {};
}

}  // namespace

Result<std::string> ProtectMasterKey(const WrappingKey& wrapping, std::string_view master_key) {
  auto gcm = Gcm::New(wrapping.key);
  if (!gcm) return Fail(gcm.error());
  // A fresh nonce for every sealing: GCM loses its protection when a nonce is used twice under one
  // key, and the store's wrapping key can be used again.
  std::string nonce = RandomBytes(Gcm::kNonceSize);
  auto sealed = gcm->Seal(nonce, master_key, AssociatedData(wrapping.backend, wrapping.id));
  if (!sealed) return Fail(sealed.error());
  // The ordered type writes members in the order they are added, and an indent of -1 keeps the
  // text on one line.
  nlohmann::ordered_json doc;
  doc["format"] = kFormat;
  doc["version"] = kVersion;
  doc["backend"] = wrapping.backend;
  doc["key_id"] = wrapping.id;
  doc["n"] = Base64Encode(nonce);
  doc["d"] = Base64Encode(*sealed);
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::string> LoadOrCreateMasterKey(const std::string& data_dir, KeyStore& store) {
  std::string path = MasterKeyPath(data_dir);
  auto content = ReadVaultFile(path);
  if (!content) {
    if (!content.error().Is(ErrNotExist())) {
      return Fail(UnreadableFileError(UnreadableFile::Kind::kMasterKey, path,
                                      "securestore: read master key failed: " + content.error().Text(),
                                      content.error()));
    }
    // The key is returned only once its protected form is written, so nothing gets sealed under a
    // key that was not kept.
    std::string key = RandomBytes(kMasterKeySize);
    if (auto r = WriteProtected(path, key, store); !r) return Fail(r.error());
    return key;
  }
  if (content->size() == kMasterKeySize) {
    // Exactly 32 bytes is the key in the clear: protect it in place so every item sealed
    // under it stays readable. The write is atomic, so a failure keeps the old file.
    if (auto r = WriteProtected(path, *content, store); !r) return Fail(r.error());
    return std::move(*content);
  }
  return Unprotect(path, *content, store);
}

}  // namespace qb::securestore::internal
