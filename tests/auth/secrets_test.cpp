// No token, password, password digest or client secret reaches a log line or an error text.
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/strings.h"
#include "fixture.h"
#include "logging/logger.h"

namespace qb::auth::testing {
namespace {

using fakecloud::Fault;

class SecretsTest : public AuthTest {};

TEST_F(SecretsTest, NoSecretInAnyLogLineOrErrorText) {
  logging::CaptureLog log;
  // Secrets known before the first request. The digest is listed because it is sent in place of
  // the password, and the Base64 form because the client credentials travel that way.
  std::vector<std::string> secrets = {kAlicePassword, HexEncode(Md5(kAlicePassword)), kClientSecret,
                                      Base64Encode(std::string(kClientId) + ":" + kClientSecret)};
  std::vector<std::string> errors;
  // Takes an optional so that results of calls can be passed as they are; a call without an error
  // adds nothing.
  auto keep = [&](const std::optional<Error>& e) {
    if (e) errors.push_back(e->Text());
  };
  auto m = NewTestManager();

  // Refusals whose answers carry tokens of their own.
  AddFault("Token",
           Fault::Status(
               400, R"({"error":"invalid_request","access_token":"leak-at-1","data":{"refreshToken":"leak-rt-1"}})"));
  // An HTTP 200 without an access token counts as a refusal too, and its refresh token must not
  // show up either.
  AddFault("Token", Fault::Status(200, R"({"code":200,"data":{"refresh_token":"leak-rt-2"}})"));
  secrets.insert(secrets.end(), {"leak-at-1", "leak-rt-1", "leak-rt-2"});
  // Two rounds for the two queued faults, one taken by each sign-in. The SignIn after the loop
  // then meets the normal endpoint.
  for (int i = 0; i < 2; ++i) {
    auto r = m->Login(Context::Background(), kAlice, kAlicePassword, kCaptcha);
    ASSERT_FALSE(r.has_value());
    keep(r.error());
  }

  SignIn(*m);
  // The fake issues these tokens, so they can be listed only once they are stored.
  secrets.push_back(Stored().access_token);
  secrets.push_back(Stored().refresh_token);
  fake_->ExpireAccessTokens();
  // Succeeds through a refresh and so normally adds no error; it is here for the log lines a
  // refresh writes.
  keep(Get(*m, kWorkspacePath).error);  // refreshed
  // The refresh has replaced the tokens, so the new pair is added beside the old one.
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
  // Two refused sign-ins and one rejected refresh. Fewer would mean that a flow did not fail as
  // planned and its text went unchecked.
  ASSERT_GE(errors.size(), 3u);
  for (const std::string& secret : secrets) {
    // An empty string is found in any text and would make the search below fail for no reason.
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(text.find(secret), std::string::npos) << "log holds " << secret;
    for (const std::string& e : errors) EXPECT_EQ(e.find(secret), std::string::npos) << e;
  }
}

// The gateway's address may carry user information, which the requests use and nothing shows.
TEST_F(SecretsTest, NoUserInformationOfTheGatewayInAnyLogLineOrErrorText) {
  logging::CaptureLog log;
  auto with_user_info = [](const std::string& url) { return ReplaceAll(url, "://", "://ops:s3cret@"); };
  auto gone = fakecloud::FakeCloud::Start(fakecloud::Options{});
  ASSERT_TRUE(gone.has_value()) << gone.error().Text();
  const std::string gone_url = (*gone)->GatewayURL();
  ASSERT_TRUE((*gone)->Stop().has_value());
  // All managers share store_, so the session from the sign-in below also serves the one whose
  // gateway is gone.
  auto manager = [&](const std::string& gateway, std::string client_secret = kClientSecret) {
    return NewManager(with_user_info(gateway), kTokenPath, kClientId, std::move(client_secret), store_, nullptr,
                      nullptr, &clock_);
  };
  std::vector<std::string> errors;
  auto keep = [&](const std::optional<Error>& e) {
    if (e) errors.push_back(e->Text());
  };

  auto reached = manager(fake_->GatewayURL());
  SignIn(*reached);
  // The call's own URL carries the user information too, not just the gateway address given to the
  // manager.
  RawResult call = reached->DoRaw(Context::Background(), "GET", with_user_info(Url(kWorkspacePath)), nullptr, std::nullopt);
  EXPECT_FALSE(call.error.has_value());
  EXPECT_EQ(call.status, 200);
  // Queued after the sign-in and the call, so the next Login is the request that takes it.
  AddFault("Token", Fault::Status(400, R"({"error":"invalid_request"})"));
  keep(reached->Login(Context::Background(), kAlice, kAlicePassword, kCaptcha).error());

  auto unreachable = manager(gone_url);
  keep(unreachable->Login(Context::Background(), kAlice, kAlicePassword, kCaptcha).error());
  // Gets past the session check thanks to the stored session, and so reaches the connection
  // failure whose text has to be checked.
  keep(unreachable->DoRaw(Context::Background(), "GET", with_user_info(gone_url + kWorkspacePath), nullptr, std::nullopt)
           .error);
  // An empty client secret stops the sign-in before anything is sent, which is a further path that
  // names the endpoint.
  keep(manager(fake_->GatewayURL(), "")->Login(Context::Background(), kAlice, kAlicePassword, kCaptcha).error());

  const std::string text = log.Text();
  for (const char* line : {"msg=\"token request\"", "msg=\"token endpoint rejected\"", "msg=\"token request failed\"",
                           "msg=\"sign in failed\"", "msg=\"token request blocked: client credentials missing\""}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // The endpoint must still be logged, with the user information cut out; leaving the address out
  // altogether would pass the searches below but fail here.
  EXPECT_NE(text.find("endpoint=" + fake_->GatewayURL() + kTokenPath), std::string::npos) << text;
  // One rejected sign-in, two failures at the stopped gateway and one sign-in without a client
  // secret.
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  for (const std::string& e : errors) EXPECT_EQ(e.find("s3cret"), std::string::npos) << e;
}

}  // namespace
}  // namespace qb::auth::testing
