/*
 * Converts a session to and from its JSON form and keeps it either in memory or in one vault item.
 * Both stores report a missing session and an empty access token with the same sentinel, so
 * callers need a single test for being signed out. The memory store guards its copy with a mutex,
 * while the vault store holds no lock of its own and hands each call to the vault.
 */
#include "auth/tokens.h"

#include <memory>

#include "auth/errors.h"

namespace qb::auth {

nlohmann::ordered_json EncodeTokens(const Tokens& t) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["access_token"] = t.access_token;
  doc["refresh_token"] = t.refresh_token;
  doc["expires_in"] = t.expires_in;
  doc["token_type"] = t.token_type;
  if (!t.scope.empty()) doc["scope"] = t.scope;
  doc["expires_at"] = t.expires_at;
  return doc;
}

namespace {

Result<> ReadText(const json::Json& doc, std::string_view name, std::string& out) {
  const json::Json* m = json::MemberNotNull(doc, name);
  if (m == nullptr) return {};
  if (!m->is_string())
    return Fail(Errorf("auth: stored session member %s is a %s, not a text", name, json::KindName(*m)));
  out = m->get<std::string>();
  return {};
}

Result<> ReadInt(const json::Json& doc, std::string_view name, int64_t& out) {
  const json::Json* m = json::MemberNotNull(doc, name);
  if (m == nullptr) return {};
  // Only a JSON integer passes: 3600 is taken, while 3600.0 and "3600" are errors.
  if (m->is_number_integer()) {
    out = m->get<int64_t>();
    return {};
  }
  return Fail(Errorf("auth: stored session member %s is not an integer", name));
}

}  // namespace

Result<> DecodeJSON(const json::Json& doc, Tokens& t) {
  // A null document counts as success and leaves the session untouched.
  if (doc.is_null()) return {};
  if (!doc.is_object()) return Fail(Errorf("auth: stored session is a %s, not an object", json::KindName(doc)));
  // Members are read into a copy, so a failure halfway changes nothing: a good access_token
  // followed by a textual expires_in leaves `t` as it was.
  Tokens out = t;
  if (auto r = ReadText(doc, "access_token", out.access_token); !r) return r;
  if (auto r = ReadText(doc, "refresh_token", out.refresh_token); !r) return r;
  if (auto r = ReadInt(doc, "expires_in", out.expires_in); !r) return r;
  if (auto r = ReadText(doc, "token_type", out.token_type); !r) return r;
  if (auto r = ReadText(doc, "scope", out.scope); !r) return r;
  if (auto r = ReadInt(doc, "expires_at", out.expires_at); !r) return r;
  t = std::move(out);
  return {};
}

Result<> MemoryTokenStore::Clear() {
  std::lock_guard lock(mu_);
  tokens_.reset();
  return {};
}

Result<Tokens> MemoryTokenStore::Load() {
  std::lock_guard lock(mu_);
  if (!tokens_ || tokens_->access_token.empty()) return Fail(ErrNoSession());
  return *tokens_;
}

Result<> MemoryTokenStore::Save(const Tokens& tokens) {
  std::lock_guard lock(mu_);
  // An empty access token is stored without complaint, but Load then answers as if nothing were
  // there.
  tokens_ = tokens;
  return {};
}

Result<> VaultTokenStore::Clear() {
  if (auto r = vault_.Delete(kItem); !r) return Fail(Errorf("auth: clear token failed: %w", r.error()));
  return {};
}

Result<Tokens> VaultTokenStore::Load() {
  Tokens t;
  if (auto r = vault_.LoadJSON(kItem, t); !r) {
    if (r.error().Is(securestore::ErrNotFound())) return Fail(ErrNoSession());
    return Fail(r.error());
  }
  // An item can load without error and still leave the access token empty.
  if (t.access_token.empty()) return Fail(ErrNoSession());
  return t;
}

Result<> VaultTokenStore::Save(const Tokens& tokens) {
  if (auto r = vault_.SaveJSON(kItem, EncodeTokens(tokens)); !r) {
    return Fail(Errorf("auth: save token failed: %w", r.error()));
  }
  return {};
}

std::shared_ptr<VaultTokenStore> NewVaultTokenStore(securestore::Vault vault) {
  return std::make_shared<VaultTokenStore>(std::move(vault));
}

}  // namespace qb::auth
