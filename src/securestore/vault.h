// The vault: small secrets of the program (the session tokens, item "auth.tokens") sealed with
// AES-256-GCM in files of the data directory.
//
// One 32-byte master key per data directory lives in "vault.key", protected by a wrapping key
// that the user's credential store keeps (see key_store.h and master_key.h). Each item is the
// file named after it directly in the data directory, holding {"n":"<nonce>","d":"<sealed>"}
// without blanks: a 12-byte nonce and the ciphertext followed by its 16-byte tag, both in padded
// standard Base64, sealed without associated data.
//
// Item names are plain file names: empty names, ".", "..", names with "/" or NUL, and the
// program's own files ("vault.key", "app.lock", the database and its companions) are refused.
//
// Every error begins with "securestore: " or is one of the two error values below. A Vault is
// safe to use from several threads at once; it keeps no file open between calls, and each
// call reads or writes one whole file, replaced atomically. Keeping two writers of one item
// apart is the item owner's concern; the last complete write wins.
#pragma once

#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "securestore/gcm.h"
#include "securestore/key_store.h"

namespace qb::securestore {

// "securestore: item not found": the item file does not exist. Returned unwrapped.
const Error& ErrNotFound();
// "securestore: master key unavailable": "vault.key" exists but the master key cannot be
// obtained from it (credential store unreachable or locked, wrapping key missing, file damaged
// or protected for another user). The error returned wraps it together with the cause.
const Error& ErrMasterKeyUnavailable();

// The payload of the master key error for a "vault.key" that was read but is not the protected
// form at all (empty, not JSON, not a protected master key, members missing or not Base64, or a
// key of the wrong length inside): its path and its size in bytes. A protected form that does
// not unlock (its wrapping key missing, another user's, the store unreachable) carries none.
struct DamagedMasterKey {
  std::string path;
  int64_t size = 0;
};

// The payload of Load's error for an item file that is there and was read but does not open:
// not the sealed form, a nonce or ciphertext that does not decode, or a ciphertext that does not
// decrypt under the master key. Its path, its size in bytes, and whether only the decryption
// failed: AES-GCM cannot tell damaged data from an item sealed under another master key (before
// a reset of the vault, or in another data directory), so such an item may be either.
struct DamagedItem {
  std::string path;
  int64_t size = 0;
  bool failed_at_decryption = false;
};

// The data directory joined with "vault.key".
std::string MasterKeyPath(const std::string& data_dir);

// Removes "vault.key" of `data_dir`; a missing file is no error. Run before Open, never on an
// open vault. The items stay on disk but no longer open under the next master key; the
// wrapping key stays in the credential store.
Result<> ResetMasterKey(const std::string& data_dir);

class Vault;

// A type that the vault can decode a JSON item into: `DecodeJSON(json, target)`, found by
// argument-dependent lookup, fills `target` following the program's JSON rules (member names
// matched without regard to case, unknown members ignored) or gives an error.
template <class T>
concept JSONDecodable = requires(const json::Json& j, T& target) {
  { DecodeJSON(j, target) } -> std::same_as<Result<>>;
};

// An open vault. Copies are cheap and share the master key.
class Vault {
 public:
  const std::string& Dir() const { return dir_; }

  // Seals `data` under a fresh nonce and replaces the item file (0600). An item whose sealed
  // form would exceed kMaxFileBytes is refused ("securestore: write item failed: ..."), so that
  // every item saved opens again.
  Result<> Save(std::string_view name, std::string_view data) const;
  // The item's bytes; exactly ErrNotFound when the item file does not exist. An item file that
  // is there but cannot be read (no permission; anything but a regular file, such as a named
  // pipe or a folder; a file over kMaxFileBytes; a symbolic link whose target is missing: each
  // refused at once, never waited on or read) is "securestore: read item failed: ..." carrying
  // UnreadableFile (unreadable_file.h). An item file that was read but does not open is one of
  // "securestore: item format invalid: ...", "securestore: nonce invalid: ...", "securestore:
  // nonce length %d invalid (expected %d)", "securestore: ciphertext invalid: ...",
  // "securestore: decrypt failed (key or data corrupt): ...", each carrying DamagedItem.
  Result<std::string> Load(std::string_view name) const;
  // Removes the item file; a missing item is no error.
  Result<> Delete(std::string_view name) const;

  // Encodes `value` as compact JSON (member order kept for nlohmann::ordered_json; invalid
  // UTF-8 replaced) and saves it. "securestore: serialize failed: ..." when it cannot be encoded.
  template <class T>
  Result<> SaveJSON(std::string_view name, const T& value) const;

  // Loads the item and parses it into `target`; Load's errors pass unchanged (ErrNotFound stays
  // testable), a parse failure is "securestore: deserialize failed: ...". `target` changes only
  // on success.
  Result<> LoadJSON(std::string_view name, json::Json& target) const;
  // Same, decoding into any JSONDecodable type; a decoding error is also
  // "securestore: deserialize failed: ...", and `target` again changes only on success.
  template <JSONDecodable T>
  Result<> LoadJSON(std::string_view name, T& target) const;

 private:
  friend Result<Vault> Open(const std::string& data_dir, KeyStore& store);
  Vault(std::string dir, Gcm gcm) : dir_(std::move(dir)), gcm_(std::move(gcm)) {}
  Result<std::string> ItemPath(std::string_view name) const;

  std::string dir_;
  Gcm gcm_;
};

// Opens the vault of `data_dir`: creates the folder (0700, with parents) and obtains the master
// key through `store` — read from "vault.key", taken over from a 32-byte key in the clear, or
// created when the file is missing. The process passes NewSystemKeyStore(); tests pass a
// MemoryKeyStore. Errors: "securestore: create data directory failed: ...", the master key's
// errors (ErrMasterKeyUnavailable among them), "securestore: initialize AES failed: ...".
Result<Vault> Open(const std::string& data_dir, KeyStore& store);

template <class T>
Result<> Vault::SaveJSON(std::string_view name, const T& value) const {
  std::string text;
  try {
    nlohmann::ordered_json doc = value;
    text = doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Fail(Errorf("securestore: serialize failed: %w", Error(e.what())));
  }
  return Save(name, text);
}

template <JSONDecodable T>
Result<> Vault::LoadJSON(std::string_view name, T& target) const {
  json::Json doc;
  if (auto r = LoadJSON(name, doc); !r) return r;
  T decoded = target;
  if (auto r = DecodeJSON(std::as_const(doc), decoded); !r)
    return Fail(Errorf("securestore: deserialize failed: %w", r.error()));
  target = std::move(decoded);
  return {};
}

}  // namespace qb::securestore
