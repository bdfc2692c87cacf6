/*
 * Keeps access tokens, refresh tokens and storage grants in three maps keyed by the secret or id a
 * client presents. Lifetimes are judged at lookup against the caller's `now`, so expired entries
 * stay in the maps. Each access entry remembers its refresh token, which lets a refresh find and
 * drop the access tokens it replaces.
 */
#include "fakecloud/token_book.h"

#include <vector>

#include "base/crypto.h"
#include "base/strings.h"

namespace qb::fakecloud {

std::string NewToken() { return HexEncode(RandomBytes(32)); }

TokenPair TokenBook::Issue(int64_t account_id, TimePoint now) {
  TokenPair pair{NewToken(), NewToken(), access_lifetime_.count()};
  access_[pair.access_token] = Access{account_id, now + access_lifetime_, pair.refresh_token};
  refresh_[pair.refresh_token] = Refreshable{account_id, now + refresh_lifetime_};
  return pair;
}

std::optional<TokenPair> TokenBook::Refresh(std::string_view refresh_token, TimePoint now, bool rotate) {
  auto it = refresh_.find(refresh_token);
  // The end is exclusive: with a lifetime of 7200 s, a token issued at t is refused from t + 7200
  // on.
  if (it == refresh_.end() || it->second.expires_at <= now) return std::nullopt;
  int64_t account_id = it->second.account_id;
  // An own copy, so the comparisons and the new entry do not depend on the caller's view while
  // entries are erased.
  std::string old(refresh_token);
  std::erase_if(access_, [&](const auto& entry) { return entry.second.refresh_token == old; });
  if (rotate) {
    refresh_.erase(it);
    return Issue(account_id, now);
  }
  TokenPair pair{NewToken(), old, access_lifetime_.count()};
  access_[pair.access_token] = Access{account_id, now + access_lifetime_, old};
  return pair;
}

std::optional<int64_t> TokenBook::AccountOf(std::string_view access_token, TimePoint now) const {
  auto it = access_.find(access_token);
  if (it == access_.end() || it->second.expires_at <= now) return std::nullopt;
  return it->second.account_id;
}

StsGrant TokenBook::IssueSts(TimePoint now) {
  StsGrant grant;
  grant.access_key_id = "STS." + ToUpperASCII(HexEncode(RandomBytes(12)));
  grant.access_key_secret = Base64Encode(RandomBytes(30));
  grant.security_token = Base64Encode(RandomBytes(96));
  grant.expires_at = now + sts_lifetime_;
  sts_[grant.access_key_id] = grant;
  return grant;
}

// The pointer leads into the map, so use it only while the state lock is held.
const StsGrant* TokenBook::FindSts(std::string_view access_key_id) const {
  auto it = sts_.find(access_key_id);
  return it == sts_.end() ? nullptr : &it->second;
}

void TokenBook::ExpireAccessTokens() { access_.clear(); }

void TokenBook::RevokeRefreshTokens() { refresh_.clear(); }

// Moves the expiry to the epoch instead of erasing, so FindSts still tells an expired grant from
// an unknown one.
void TokenBook::ExpireSts() {
  for (auto& [id, grant] : sts_) grant.expires_at = TimePoint{};
}

}  // namespace qb::fakecloud
