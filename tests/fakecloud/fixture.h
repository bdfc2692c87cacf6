// A running fake with a small seeded account, and helpers that speak to it the way the
// program's clients do (headers, password digest, OSS header signature), written here from
// the published rules rather than taken from the fake.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"
#include "base/json.h"
#include "fakecloud/fake_cloud.h"
#include "http_call.h"

namespace qb::fakecloud::testing {

inline constexpr const char* kClientId = "3";
inline constexpr const char* kClientSecret = "alpha-beta-gamma-delta-ab";
inline constexpr const char* kUser = "alice";
inline constexpr const char* kPassword = "s3cret-Passw0rd";
inline constexpr int64_t kPersonal = 1;
inline constexpr int64_t kTeam = 2;
inline constexpr int64_t kDisbanded = 3;
inline constexpr int64_t kExistingFolder = 101;

// Workspaces 1 (personal, selected, one folder 101 "Existing" and one tag "old"), 2 (team) and
// 3 (disbanded); the account alice belongs to all three.
Seed StandardSeed();
Options StandardOptions(const Clock* clock = nullptr);

struct Tokens {
  std::string access;
  std::string refresh;
};

class FakeCloudTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the fake; tests that need other options call this first.
  void StartFake(Options options, Seed seed = StandardSeed());

  std::string Url(const std::string& path) const { return fake_->GatewayURL() + path; }
  std::string BasicHeader() const;
  // A token request with the client's headers; `body` is the JSON text.
  HttpReply TokenRequest(const std::string& body, std::vector<std::string> headers = {}) const;
  Tokens Login();
  // A business call with every header the client sends.
  HttpReply Call(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt,
                 std::vector<std::string> extra_headers = {}) const;
  // A business call whose envelope must say code 200; gives its data.
  json::Json Data(const std::string& method, const std::string& path, std::optional<std::string> body = std::nullopt);

  // Temporary storage credentials from the gateway.
  json::Json Sts();
  // A signed PUT of `content` under `key` with the credentials `sts`, dated by the test clock.
  HttpCall SignedPutCall(const json::Json& sts, const std::string& key, const std::string& content,
                         const std::string& content_type = "application/pdf");
  HttpReply SignedPut(const json::Json& sts, const std::string& key, const std::string& content) {
    return Send(SignedPutCall(sts, key, content));
  }
  std::string OssUrl(const std::string& key, const std::string& bucket = "") const;

  std::unique_ptr<ManualClock> clock_;
  std::unique_ptr<FakeCloud> fake_;
  Tokens tokens_;
};

std::string Md5Hex(const std::string& text);
// Replaces the header `name` of `call` (adds it when missing); an empty value removes it.
void SetHeader(HttpCall& call, const std::string& name, const std::string& value);
// The header signature of the storage service over `string_to_sign`.
std::string OssSign(const std::string& secret, const std::string& string_to_sign);
std::string ContentMd5(const std::string& content);

}  // namespace qb::fakecloud::testing
