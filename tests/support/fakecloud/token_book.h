// Sessions and temporary storage credentials that the fake hands out. Tokens are random and
// only ever compared, never logged. Not thread-safe: the caller holds the state lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qb::fakecloud {

using TimePoint = std::chrono::system_clock::time_point;

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
  int64_t expires_in = 0;  // seconds
};

struct StsGrant {
  std::string access_key_id;
  std::string access_key_secret;
  std::string security_token;
  TimePoint expires_at;
};

class TokenBook {
 public:
  TokenBook(std::chrono::seconds access_lifetime, std::chrono::seconds refresh_lifetime,
            std::chrono::seconds sts_lifetime)
      : access_lifetime_(access_lifetime), refresh_lifetime_(refresh_lifetime), sts_lifetime_(sts_lifetime) {}

  TokenPair Issue(int64_t account_id, TimePoint now);
  // Refreshes with a live refresh token: the access tokens issued with it stop working and a new
  // one is issued. With `rotate` the refresh token is replaced by a new one as well; without, it
  // stays valid and is returned again. Nullopt for an unknown, revoked or expired refresh token.
  std::optional<TokenPair> Refresh(std::string_view refresh_token, TimePoint now, bool rotate);
  // The account of a live access token.
  std::optional<int64_t> AccountOf(std::string_view access_token, TimePoint now) const;

  StsGrant IssueSts(TimePoint now);
  // The grant of an access key id, expired or not; nullptr when unknown.
  const StsGrant* FindSts(std::string_view access_key_id) const;

  void ExpireAccessTokens();
  void RevokeRefreshTokens();
  void ExpireSts();

 private:
  struct Access {
    int64_t account_id;
    TimePoint expires_at;
    std::string refresh_token;
  };
  struct Refreshable {
    int64_t account_id;
    TimePoint expires_at;
  };
  std::chrono::seconds access_lifetime_;
  std::chrono::seconds refresh_lifetime_;
  std::chrono::seconds sts_lifetime_;
  std::map<std::string, Access, std::less<>> access_;
  std::map<std::string, Refreshable, std::less<>> refresh_;
  std::map<std::string, StsGrant, std::less<>> sts_;
};

// A new random token: 32 bytes of the secure random source as hex.
std::string NewToken();

}  // namespace qb::fakecloud
