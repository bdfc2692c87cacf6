// No token, password, password digest or client secret reaches a log line or an error text.
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "fixture.h"
#include "logging/logger.h"

namespace qb::auth::testing {
namespace {

using fakecloud::Fault;

class SecretsTest : public AuthTest {};

TEST_F(SecretsTest, NoSecretInAnyLogLineOrErrorText) {
  logging::CaptureLog log;
  std::vector<std::string> secrets = {kAlicePassword, HexEncode(Md5(kAlicePassword)), kClientSecret,
                                      Base64Encode(std::string(kClientId) + ":" + kClientSecret)};
  std::vector<std::string> errors;
  auto keep = [&](const std::optional<Error>& e) {
    if (e) errors.push_back(e->Text());
  };
  auto m = NewTestManager();

  // Refusals whose answers carry tokens of their own.
  AddFault("Token",
           Fault::Status(
               400, R"({"error":"invalid_request","access_token":"leak-at-1","data":{"refreshToken":"leak-rt-1"}})"));
  AddFault("Token", Fault::Status(200, R"({"code":200,"data":{"refresh_token":"leak-rt-2"}})"));
  secrets.insert(secrets.end(), {"leak-at-1", "leak-rt-1", "leak-rt-2"});
  for (int i = 0; i < 2; ++i) {
    auto r = m->Login(Context::Background(), kAlice, kAlicePassword, kCaptcha);
    ASSERT_FALSE(r.has_value());
    keep(r.error());
  }

  SignIn(*m);
  secrets.push_back(Stored().access_token);
  secrets.push_back(Stored().refresh_token);
  fake_->ExpireAccessTokens();
  keep(Get(*m, kWorkspacePath).error);  // refreshed
  secrets.push_back(Stored().access_token);
  secrets.push_back(Stored().refresh_token);
  fake_->ExpireAccessTokens();
  fake_->RevokeRefreshTokens();
  keep(Get(*m, kWorkspacePath).error);  // refresh rejected

  std::string text = log.Text();
  // The flows above did log: the search below is not over an empty text.
  for (const char* line : {"msg=\"token endpoint rejected\"", "msg=\"signed in\"", "msg=\"access token refreshed\"",
                           "msg=\"refresh token rejected, signed out\""}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  ASSERT_GE(errors.size(), 3u);
  for (const std::string& secret : secrets) {
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(text.find(secret), std::string::npos) << "log holds " << secret;
    for (const std::string& e : errors) EXPECT_EQ(e.find(secret), std::string::npos) << e;
  }
}

}  // namespace
}  // namespace qb::auth::testing
