// The fake's token endpoint: password and refresh grants, rotation, expiry, the captcha, and
// the refusals in the shapes the client has to tell apart.
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/strings.h"
#include "fixture.h"

namespace qb::fakecloud::testing {
namespace {

using std::chrono::seconds;

// Starts the fake with the standard options but signs nobody in, because the token requests are
// what these tests are about.
class TokenEndpointTest : public FakeCloudTest {
 protected:
  void SetUp() override {
    FakeCloudTest::SetUp();
    StartFake(StandardOptions(clock_.get()));
  }
  // `password` goes into the request as given: callers pass Md5Hex(kPassword) for a valid sign-in
  // and other texts to be refused. An empty captcha leaves the member out instead of sending an
  // empty one.
  json::Json PasswordGrant(const std::string& password, const std::string& captcha = "") const {
    json::Json body = {{"grant_type", "password"}, {"username", kUser}, {"password", password}};
    if (!captcha.empty()) body["captchaVerifyParam"] = captcha;
    return body;
  }
  json::Json RefreshGrant(const std::string& refresh) const {
    return {{"grant_type", "refresh_token"}, {"refresh_token", refresh}};
  }
  // Probes a token by using it on an ordinary route: 200 means accepted, 401 means not. The token
  // stays in tokens_ afterwards and replaces the one a login put there.
  long FolderListStatus(const std::string& access) {
    tokens_.access = access;
    return Call("GET", "/kelvaron-server-folioscribe/literature/folder/list").status;
  }
};

TEST_F(TokenEndpointTest, PasswordGrantIssuesTokensAndTheJournalKeepsNoSecret) {
  HttpReply r = TokenRequest(json::Dump(PasswordGrant(Md5Hex(kPassword), "captcha-result-xyz")));
  ASSERT_EQ(r.status, 200) << r.body;
  auto doc = json::Parse(r.body);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["token_type"], "bearer");
  EXPECT_EQ((*doc)["expires_in"], 7200);
  std::string access = (*doc)["access_token"], refresh = (*doc)["refresh_token"];
  EXPECT_FALSE(access.empty());
  EXPECT_NE(access, refresh);
  EXPECT_EQ(FolderListStatus(access), 200);

  ASSERT_EQ(fake_->Count("Token"), 1u);
  // The journal entry and the dump are searched for what the client sent, the digest and the
  // captcha, and for what the fake issued, the two tokens.
  std::string journaled = fake_->Bodies("Token").front();
  for (const std::string& secret : {Md5Hex(kPassword), std::string("captcha-result-xyz"), access, refresh}) {
    EXPECT_EQ(journaled.find(secret), std::string::npos) << journaled;
    EXPECT_EQ(json::Dump(fake_->Dump()).find(secret), std::string::npos);
  }
  // The journal keeps the length in place of the password: an MD5 digest in hex has 32 characters.
  EXPECT_NE(journaled.find("\"password_len\":32"), std::string::npos) << journaled;

  // A request that a scripted fault answers before it is read keeps only its size.
  ASSERT_TRUE(fake_->AddFault("Token", Fault::Status(503)).has_value());
  // The digest is sent again without a captcha, and the newest journal entry must not contain it
  // even though the request was refused.
  EXPECT_EQ(TokenRequest(json::Dump(PasswordGrant(Md5Hex(kPassword)))).status, 503);
  EXPECT_EQ(fake_->Bodies("Token").back().find(Md5Hex(kPassword)), std::string::npos) << fake_->Bodies("Token").back();
}

TEST_F(TokenEndpointTest, RejectsBadRequestsInTheServiceShapes) {
  std::string good = json::Dump(PasswordGrant(Md5Hex(kPassword)));
  // `headers` replaces single entries of an otherwise valid header set, so each row is wrong in
  // one respect.
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> headers;
    long status;
    std::string oauth_error;  // "" for an empty body
  };
  std::vector<Case> cases = {
      {"no client credentials", good, {"Authorization:"}, 401, ""},
      {"wrong client secret", good, {"Authorization: Basic " + Base64Encode(std::string(kClientId) + ":nope")}, 401,
       "invalid_client"},
      {"wrong password", json::Dump(PasswordGrant(Md5Hex("other"))), {}, 400, "invalid_grant"},
      {"password typed instead of its digest", json::Dump(PasswordGrant(kPassword)), {}, 400, "invalid_grant"},
      {"upper-case digest", json::Dump(PasswordGrant(ToUpperASCII(Md5Hex(kPassword)))), {}, 400, "invalid_grant"},
      {"unknown user",
       json::Dump(json::Json{{"grant_type", "password"}, {"username", "bob"}, {"password", Md5Hex(kPassword)}}),
       {},
       400,
       "invalid_grant"},
      {"form body", "grant_type=password&username=alice", {"Content-Type: application/x-www-form-urlencoded"}, 400,
       "invalid_request"},
      {"unknown member", R"({"grant_type":"password","user":"alice"})", {}, 400, "invalid_request"},
      {"password as a number", R"({"grant_type":"password","username":"alice","password":5})", {}, 400,
       "invalid_request"},
      {"unsupported grant", R"({"grant_type":"client_credentials"})", {}, 400, "unsupported_grant_type"},
      {"no Accept-Language", good, {"Accept-Language:"}, 400, "invalid_request"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpCall call;
    call.method = "POST";
    call.url = Url("/kelvaron-server-auth/oauth2/token");
    call.body = c.body;
    // The valid set for every case; the row's own headers are then laid over it.
    call.headers = {BasicHeader(), "Content-Type: application/json", "Accept-Language: zh-CN"};
    for (const std::string& h : c.headers) {
      size_t colon = h.find(':');
      // "Name: value" gives the text from colon + 2, past the single space. For "Authorization:"
      // the colon is at 13 and the size is 14, so 14 > 14 fails and the value is empty; this also
      // keeps substr within the string.
      SetHeader(call, h.substr(0, colon), h.size() > colon + 1 ? h.substr(colon + 2) : "");
    }
    HttpReply r = Send(call);
    EXPECT_EQ(r.status, c.status) << r.body;
    // A request without client credentials gets no JSON at all, just a challenge in
    // WWW-Authenticate, whereas a wrong client secret gets the same status 401 with an OAuth error
    // in the body. A client has to handle both.
    if (c.oauth_error.empty()) {
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.headers["www-authenticate"].empty());
    } else {
      auto doc = json::Parse(r.body);
      ASSERT_TRUE(doc.has_value()) << r.body;
      EXPECT_EQ(doc->value("error", ""), c.oauth_error);
    }
    EXPECT_EQ(r.body.find(Md5Hex(kPassword)), std::string::npos);
  }
}

// A refresh replaces both tokens: the old pair stops working and the new pair works.
TEST_F(TokenEndpointTest, RefreshRotatesTheTokens) {
  Tokens first = Login();
  HttpReply r = TokenRequest(json::Dump(RefreshGrant(first.refresh)));
  ASSERT_EQ(r.status, 200) << r.body;
  auto doc = json::Parse(r.body);
  std::string access = (*doc)["access_token"], refresh = (*doc)["refresh_token"];
  EXPECT_NE(access, first.access);
  EXPECT_NE(refresh, first.refresh);

  EXPECT_EQ(FolderListStatus(first.access), 401) << "the old access token ends with the rotation";
  EXPECT_EQ(FolderListStatus(access), 200);
  // The refresh token was spent by the first exchange, so using it again is refused. The last
  // check shows that this attempt does not harm the new refresh token.
  HttpReply again = TokenRequest(json::Dump(RefreshGrant(first.refresh)));
  EXPECT_EQ(again.status, 400);
  EXPECT_NE(again.body.find("invalid_grant"), std::string::npos);
  EXPECT_EQ(again.body.find(first.refresh), std::string::npos) << "a refused token is not echoed";
  EXPECT_EQ(TokenRequest(json::Dump(RefreshGrant(refresh))).status, 200);
}

TEST_F(TokenEndpointTest, TokensExpireByTheClockAndOnRequest) {
  Tokens t = Login();
  // The lifetime is 7200 seconds, so at 7199 the token still works. Two more seconds make 7201 and
  // it is refused; the exact edge is not tested.
  clock_->Advance(seconds(7199));
  EXPECT_EQ(FolderListStatus(t.access), 200);
  clock_->Advance(seconds(2));
  EXPECT_EQ(FolderListStatus(t.access), 401);

  // The refresh token outlives the access token, so the session can go on after the expiry above.
  HttpReply r = TokenRequest(json::Dump(RefreshGrant(t.refresh)));
  ASSERT_EQ(r.status, 200);
  std::string access = json::Parse(r.body)->value("access_token", "");
  std::string refresh = json::Parse(r.body)->value("refresh_token", "");
  EXPECT_EQ(FolderListStatus(access), 200);

  // From here on the tokens are ended on request, with the clock standing still. The refresh token
  // is tried after its own revocation, so that refusal does not come from the access token's
  // expiry.
  fake_->ExpireAccessTokens();
  EXPECT_EQ(FolderListStatus(access), 401);
  fake_->RevokeRefreshTokens();
  EXPECT_EQ(TokenRequest(json::Dump(RefreshGrant(refresh))).status, 400);

  // A new login is needed because the earlier refresh token has been revoked. The clock then moves
  // 31 days, which is 2678400 seconds.
  Tokens late = Login();
  clock_->Advance(seconds(31 * 24 * 3600));
  EXPECT_EQ(TokenRequest(json::Dump(RefreshGrant(late.refresh))).status, 400) << "refresh tokens expire too";
}

// Shape faults change how a successful answer is written, not whether the grant succeeds: the
// tokens issued in an altered answer work in the requests that follow.
TEST_F(TokenEndpointTest, LenientAnswerShapes) {
  ASSERT_TRUE(fake_->AddFault("Token", Fault::Shape("data_camel")).has_value());
  HttpReply r = TokenRequest(json::Dump(PasswordGrant(Md5Hex(kPassword))));
  auto doc = json::Parse(r.body);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["code"], 200);
  EXPECT_FALSE((*doc)["data"].value("accessToken", "").empty());
  std::string refresh = (*doc)["data"].value("refreshToken", "");
  // The wrapped form replaces the plain one, so a client that looks only at the top level finds no
  // token.
  EXPECT_FALSE(doc->contains("access_token"));

  // A refresh answered without a refresh token keeps the old one usable.
  ASSERT_TRUE(fake_->AddFault("Token", Fault::Shape("no_refresh_token")).has_value());
  // The same refresh token is used here and once more at the end. Both succeed because this answer
  // hands out no successor; with the usual rotation the second use would be refused.
  HttpReply bare = TokenRequest(json::Dump(RefreshGrant(refresh)));
  auto bare_doc = json::Parse(bare.body);
  EXPECT_FALSE(bare_doc->contains("refresh_token"));
  EXPECT_EQ(FolderListStatus(bare_doc->value("access_token", "")), 200);
  EXPECT_EQ(TokenRequest(json::Dump(RefreshGrant(refresh))).status, 200);
}

// Has no SetUp of its own that starts the fake, because gateway_tls must be set in the options
// before the start.
class GatewayTlsTest : public FakeCloudTest {};

TEST_F(GatewayTlsTest, TheGatewayCanSpeakTlsWithTheSameTestCa) {
  Options o = StandardOptions(clock_.get());
  o.gateway_tls = true;
  StartFake(o);
  EXPECT_EQ(fake_->GatewayURL().rfind("https://127.0.0.1:", 0), 0u) << fake_->GatewayURL();
  // A login that yields a token shows that the fixture's requests accept the gateway's
  // certificate.
  EXPECT_FALSE(Login().access.empty());
  EXPECT_EQ(Data("GET", "/kelvaron-server-folioscribe/workspace/getSelectedWorkspace")["workspaceId"], kPersonal);
}

// `accept` lists the captcha values that pass, and an empty list does not restrict them. `sent` is
// what the client submits, with "" for a request without the member.
struct CaptchaCase {
  CaptchaPolicy policy;
  std::vector<std::string> accept;
  std::string sent;
  bool signed_in;
};

// Starts no fake itself: each parameter needs its own policy in the options first.
class CaptchaTest : public FakeCloudTest, public ::testing::WithParamInterface<CaptchaCase> {};

TEST_P(CaptchaTest, FollowsThePolicy) {
  Options o = StandardOptions(clock_.get());
  o.captcha = GetParam().policy;
  o.captcha_accept = GetParam().accept;
  StartFake(o);
  json::Json body = {{"grant_type", "password"}, {"username", kUser}, {"password", Md5Hex(kPassword)}};
  // Left out when empty, so those rows test a missing captcha and not a blank one.
  if (!GetParam().sent.empty()) body["captchaVerifyParam"] = GetParam().sent;
  HttpReply r = TokenRequest(json::Dump(body));
  // The status is 200 for success and for refusal alike, so the outcome has to be read from the
  // body.
  EXPECT_EQ(r.status, 200);
  auto doc = json::Parse(r.body);
  ASSERT_TRUE(doc.has_value());
  if (GetParam().signed_in) {
    EXPECT_TRUE(doc->contains("access_token")) << r.body;
  } else {
    // The service words a failed captcha in an HTTP 200 envelope.
    EXPECT_EQ(doc->value("code", 0), 500);
    EXPECT_NE(doc->value("msg", "").find("验证码"), std::string::npos);
    EXPECT_FALSE(doc->contains("access_token"));
  }
}

// The rows show how policy and list combine. Optional lets a missing captcha through but still
// refuses "bad" when a list is given. Required refuses a missing captcha; with an empty list it
// takes "anything", and with a list it takes "good" and refuses "bad".
INSTANTIATE_TEST_SUITE_P(Policies, CaptchaTest,
                         ::testing::Values(CaptchaCase{CaptchaPolicy::kOptional, {}, "", true},
                                           CaptchaCase{CaptchaPolicy::kOptional, {"good"}, "bad", false},
                                           CaptchaCase{CaptchaPolicy::kRequired, {}, "", false},
                                           CaptchaCase{CaptchaPolicy::kRequired, {}, "anything", true},
                                           CaptchaCase{CaptchaPolicy::kRequired, {"good"}, "bad", false},
                                           CaptchaCase{CaptchaPolicy::kRequired, {"good"}, "good", true}));

}  // namespace
}  // namespace qb::fakecloud::testing
