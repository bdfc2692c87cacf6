/*
 * Seals named items into one file each and opens them again, with a cipher that Open builds once
 * from the master key and the Vault then holds. Save and Load mirror each other: ItemPath vets the
 * name, then nonce and ciphertext pass through Base64 and a small JSON record on their way to or
 * from disk. Load tells a missing, an unreadable and a damaged item apart by the error it returns,
 * so the order of its checks decides what the caller learns.
 */
#include "securestore/vault.h"

#include <openssl/crypto.h>

#include <array>

#include "base/crypto.h"
#include "base/files.h"
#include "securestore/file_io.h"
#include "securestore/master_key.h"
#include "securestore/unreadable_file.h"

namespace qb::securestore {

namespace {

constexpr std::string_view kMasterKeyFile = "vault.key";

// Files of the data directory that an item must never replace or expose.
constexpr std::array<std::string_view, 6> kReservedNames = {
    kMasterKeyFile, "app.lock", "quillbridge.db", "quillbridge.db-wal", "quillbridge.db-shm", "quillbridge.db-journal",
};

// The item file's record: the nonce and the ciphertext followed by its tag, in Base64.
struct Sealed {
  std::string nonce;
  std::string data;
};

std::string EncodeSealed(const Sealed& s) {
  // Base64 texts need no escaping, so the exact form {"n":"...","d":"..."} is written directly.
  return R"({"n":")" + s.nonce + R"(","d":")" + s.data + R"("})";
}

// Member names match without regard to case; unknown members are ignored; an absent member is
// an empty text.
Result<Sealed> ParseSealed(std::string_view content) {
  auto doc = json::Parse(content);
  if (!doc) return Fail(Errorf("securestore: item format invalid: %w", doc.error()));
  if (!doc->is_object()) return Fail(Errorf("securestore: item format invalid: %w", Error("not a JSON object")));
  Sealed s;
  for (auto [field, name] : {std::pair{&s.nonce, "n"}, std::pair{&s.data, "d"}}) {
    const json::Json* m = json::MemberNotNull(*doc, name);
    // An absent nonce is not refused here: it stays empty and is caught by the nonce checks in
    // Load.
    if (!m) continue;
    if (!m->is_string())
      return Fail(Errorf("securestore: item format invalid: %w", Errorf("member %s is not a text", name)));
    *field = m->get<std::string>();
  }
  return s;
}

}  // namespace

const Error& ErrNotFound() {
  static const Error e("securestore: item not found");
  return e;
}

const Error& ErrMasterKeyUnavailable() {
  static const Error e("securestore: master key unavailable");
  return e;
}

std::string MasterKeyPath(const std::string& data_dir) { return JoinPath(data_dir, kMasterKeyFile); }

Result<> ResetMasterKey(const std::string& data_dir) {
  if (auto r = RemoveFile(MasterKeyPath(data_dir)); !r)
    return Fail(Errorf("securestore: remove master key failed: %w", r.error()));
  return {};
}

Result<Vault> Open(const std::string& data_dir, KeyStore& store) {
  // The folder has to exist first, because a new master key is written into it.
  if (auto r = MakeDirs(data_dir, 0700); !r)
    return Fail(Errorf("securestore: create data directory failed: %w", r.error()));
  auto key = internal::LoadOrCreateMasterKey(data_dir, store);
  if (!key) return Fail(key.error());
  auto gcm = Gcm::New(*key);
  // The cipher is already built, so the raw key is wiped before the result is examined; a failed
  // set-up then clears it too.
  OPENSSL_cleanse(key->data(), key->size());
  if (!gcm) return Fail(gcm.error());
  return Vault(data_dir, std::move(*gcm));
}

Result<std::string> Vault::ItemPath(std::string_view name) const {
  // The name becomes one path component. A NUL would end the path early in a system call:
  // "vault.key" followed by NUL and "x" differs from the reserved name, yet would open that very
  // file.
  bool plain = !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
               name.find('\0') == std::string_view::npos;
  for (auto reserved : kReservedNames) plain = plain && name != reserved;
  if (!plain) return Fail(Errorf("securestore: invalid item name %q", name));
  return JoinPath(dir_, name);
}

Result<> Vault::Save(std::string_view name, std::string_view data) const {
  auto path = ItemPath(name);
  if (!path) return Fail(path.error());
  // GCM must not see a nonce twice under one key, so each save draws a new one, even for unchanged
  // data.
  std::string nonce = RandomBytes(Gcm::kNonceSize);
  auto sealed = gcm_.Seal(nonce, data);
  if (!sealed) return Fail(Errorf("securestore: encrypt failed: %w", sealed.error()));
  // The size limit applies to this record, not to `data`. Of 65536 bytes, 15 go to the JSON frame
  // and 16 to the nonce; the rest holds 65504 Base64 characters, thus 49128 bytes, or 49112 of
  // data beside the 16-byte tag. A refusal comes before the write, so the earlier item survives.
  std::string content = EncodeSealed({Base64Encode(nonce), Base64Encode(*sealed)});
  // Never more than Load reads back.
  if (static_cast<int64_t>(content.size()) > kMaxFileBytes) {
    return Fail(Errorf("securestore: write item failed: %w",
                       Errorf("item %q too large (%d bytes sealed, at most %d)", name, content.size(),
                              kMaxFileBytes)));
  }
  if (auto r = internal::ReplaceFile(*path, content); !r)
    return Fail(Errorf("securestore: write item failed: %w", r.error()));
  return {};
}

Result<std::string> Vault::Load(std::string_view name) const {
  auto path = ItemPath(name);
  if (!path) return Fail(path.error());
  auto content = internal::ReadVaultFile(*path);
  if (!content) {
    if (content.error().Is(ErrNotExist())) return Fail(ErrNotFound());
    return Fail(UnreadableFileError(UnreadableFile::Kind::kItem, *path,
                                    "securestore: read item failed: " + content.error().Text(), content.error()));
  }
  // The file is there and was read: from here on, what fails is the item itself.
  auto damaged = [&](const Error& e, bool at_decryption = false) {
    // Text and causes are carried over, so adding the payload changes neither the message nor
    // tests on a cause.
    return Error::Typed(DamagedItem{*path, static_cast<int64_t>(content->size()), at_decryption}, e.Text(),
                        e.Causes());
  };
  auto item = ParseSealed(*content);
  if (!item) return Fail(damaged(item.error()));
  auto nonce = Base64Decode(item->nonce);
  if (!nonce) return Fail(damaged(Errorf("securestore: nonce invalid: %w", nonce.error())));
  // Checked ahead of decryption so that a malformed record is not reported as a possible key
  // mismatch: "AAAA" is valid Base64 but gives 3 bytes, not 12.
  if (nonce->size() != Gcm::kNonceSize) {
    return Fail(
        damaged(Errorf("securestore: nonce length %d invalid (expected %d)", nonce->size(), Gcm::kNonceSize)));
  }
  auto sealed = Base64Decode(item->data);
  if (!sealed) return Fail(damaged(Errorf("securestore: ciphertext invalid: %w", sealed.error())));
  auto plain = gcm_.Open(*nonce, *sealed);
  if (!plain) return Fail(damaged(Errorf("securestore: decrypt failed (key or data corrupt): %w", plain.error()), true));
  return std::move(*plain);
}

Result<> Vault::Delete(std::string_view name) const {
  // The name check also keeps Delete away from the master key and the database.
  auto path = ItemPath(name);
  if (!path) return Fail(path.error());
  if (auto r = RemoveFile(*path); !r) return Fail(Errorf("securestore: delete item failed: %w", r.error()));
  return {};
}

Result<> Vault::LoadJSON(std::string_view name, json::Json& target) const {
  auto data = Load(name);
  if (!data) return Fail(data.error());
  auto doc = json::Parse(*data);
  if (!doc) return Fail(Errorf("securestore: deserialize failed: %w", doc.error()));
  target = std::move(*doc);
  return {};
}

}  // namespace qb::securestore
