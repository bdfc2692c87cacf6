// The stored session and the store that keeps it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "securestore/vault.h"

namespace qb::auth {

// The session as the token endpoint gave it.
struct Tokens {
  std::string access_token;   // sent with every business call
  std::string refresh_token;  // for the refresh grant; may be empty
  int64_t expires_in = 0;     // lifetime in seconds, as received
  std::string token_type;
  std::string scope;
  // Unix seconds: when the answer was read, plus expires_in, minus 60. Stored for reference
  // only; the session is refreshed when the gateway answers 401, never ahead of time.
  int64_t expires_at = 0;

  bool operator==(const Tokens&) const = default;
};

// The stored form: members "access_token", "refresh_token", "expires_in", "token_type",
// "scope" (left out when empty) and "expires_at", in this order.
nlohmann::ordered_json EncodeTokens(const Tokens& t);
// Reads the stored form: member names matched without regard to case, unknown members ignored,
// absent or null members left as they were; a member of the wrong type is an error.
Result<> DecodeJSON(const json::Json& doc, Tokens& t);

// Where the session lives. Implementations are safe to call from several threads; keeping one
// writer at a time is the Manager's concern.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // Removes the session; no session is no error.
  virtual Result<> Clear() = 0;
  // The session; exactly ErrNoSession() when none is stored or its access token is empty.
  virtual Result<Tokens> Load() = 0;
  virtual Result<> Save(const Tokens& tokens) = 0;
};

// The session in memory, for tests and tools that must not touch a vault.
class MemoryTokenStore : public TokenStore {
 public:
  Result<> Clear() override;
  Result<Tokens> Load() override;
  Result<> Save(const Tokens& tokens) override;

 private:
  std::mutex mu_;
  std::optional<Tokens> tokens_;
};

// The session as the vault item "auth.tokens".
class VaultTokenStore : public TokenStore {
 public:
  static constexpr const char* kItem = "auth.tokens";

  explicit VaultTokenStore(securestore::Vault vault) : vault_(std::move(vault)) {}

  // "auth: clear token failed: %w" when the item cannot be removed.
  Result<> Clear() override;
  // ErrNoSession() for a missing item or an empty access token; any other vault error
  // (unreadable item, another master key) unchanged.
  Result<Tokens> Load() override;
  // "auth: save token failed: %w" when the item cannot be written.
  Result<> Save(const Tokens& tokens) override;

 private:
  securestore::Vault vault_;
};

std::shared_ptr<VaultTokenStore> NewVaultTokenStore(securestore::Vault vault);

}  // namespace qb::auth
