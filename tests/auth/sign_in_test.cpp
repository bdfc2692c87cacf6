// Password sign-in at the fake gateway's token endpoint.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "base/crypto.h"
#include "base/files.h"
#include "fixture.h"
#include "huge_file/huge_file.h"
#include "securestore/unreadable_file.h"
#include "logging/logger.h"

namespace qb::auth::testing {
namespace {

using fakecloud::Fault;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SignInTest : public AuthTest {};

TEST_F(SignInTest, StoresTheSessionThatCallsThenUse) {
  logging::CaptureLog log;
  auto m = NewTestManager();
  // The fixture passes the address with a slash at the end, so this checks that it is trimmed.
  EXPECT_EQ(m->BaseURL(), fake_->GatewayURL());
  EXPECT_FALSE(m->HasSession());
  SignIn(*m);

  EXPECT_TRUE(m->HasSession());
  // A new manager starts at 0 and the sign-in counts as the first change of session.
  EXPECT_EQ(m->Version(), 1);
  Tokens t = Stored();
  EXPECT_FALSE(t.access_token.empty());
  EXPECT_FALSE(t.refresh_token.empty());
  EXPECT_EQ(t.expires_in, 7200);
  EXPECT_EQ(t.token_type, "bearer");
  EXPECT_EQ(t.scope, "all");
  // The fixture's clock plus the lifetime, less 60 seconds: 1800000000 + 7200 - 60 = 1800007140.
  // The stored session thus counts as expired a minute before the token's stated end.
  EXPECT_EQ(t.expires_at, 1'800'000'000 + 7200 - 60);

  // The gateway saw the digest of the password (32 hex characters) and the captcha result.
  ASSERT_EQ(fake_->Bodies("Token").size(), 1u);
  // The journal records lengths for the password and the captcha, not their values.
  std::string journaled = fake_->Bodies("Token").front();
  EXPECT_TRUE(Has(journaled, R"("grant_type":"password")")) << journaled;
  EXPECT_TRUE(Has(journaled, R"("username":"alice")")) << journaled;
  // The password itself has 12 characters, so 32 shows that the digest was sent in its place.
  EXPECT_TRUE(Has(journaled, R"("password_len":32)")) << journaled;
  EXPECT_TRUE(Has(journaled, R"("captcha_len":12)")) << journaled;

  RawResult r = Get(*m, kWorkspacePath);
  EXPECT_FALSE(r.error) << r.error->Text();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(Has(r.body, "个人空间")) << r.body;

  std::string text = log.Text();
  // The expected text ends at "body_bytes=" because the size of the form is not pinned down here.
  EXPECT_TRUE(Has(text, "msg=\"token request\" endpoint=" + Url(kTokenPath) +
                            " grant=password username=alice client_id=quill-client captcha_len=12 body_bytes="))
      << text;
  EXPECT_TRUE(Has(text, "msg=\"signed in\" has_access_token=true has_refresh_token=true expires_in=7200")) << text;
  // A normal sign-in logs no warning, unlike one whose answer lacks a refresh token.
  EXPECT_FALSE(Has(text, "WARN")) << text;
}

TEST_F(SignInTest, RefusalsBecomeTokenErrorsAndStoreNothing) {
  struct Case {
    const char* name;
    // Empty lets the fake judge the credentials itself; otherwise the queued answer is used
    // whatever they are.
    std::optional<Fault> fault;
    const char* user;
    const char* password;
    const char* captcha;
    int status;
    // The code inside the JSON answer, apart from the HTTP status; 0 when the answer has none. The
    // rejected captcha shows the difference, with HTTP 200 and code 500.
    int64_t code;
    std::string oauth;
    bool captcha_caused;
    std::string text;
    // What the error keeps of the answer. It is empty for the answers sent with HTTP 200, which
    // can hold tokens.
    std::string body;
  };
  // Longer than both limits for quoted answers, and with line breaks that must come out as single
  // spaces.
  std::string long_html = "<html>\n" + std::string(600, 'x') + "\n</html>";
  // A wrong password and an unknown account read the same. The HTML case shows the two cuts:
  // "<html> " is 7 characters, so the message keeps 7 + 249 = 256 and the body 7 + 505 = 512, each
  // followed by an ellipsis. The last case fails although its status and code are both 200,
  // because there is no access token, and its text says "body withheld" instead of quoting the
  // refresh token.
  const Case cases[] = {
      {"wrong password", std::nullopt, kAlice, "guess", kCaptcha, 400, 0, "invalid_grant", false,
       "auth: token rejected (HTTP 400): 用户名或密码错误",
       R"({"error":"invalid_grant","error_description":"用户名或密码错误"})"},
      {"unknown account", std::nullopt, "mallory", kAlicePassword, kCaptcha, 400, 0, "invalid_grant", false,
       "auth: token rejected (HTTP 400): 用户名或密码错误",
       R"({"error":"invalid_grant","error_description":"用户名或密码错误"})"},
      {"captcha rejected", std::nullopt, kAlice, kAlicePassword, "forged-captcha", 200, 500, "", true,
       "auth: token rejected (code 500): 验证码校验失败，请重新完成滑块验证", ""},
      {"empty 401", Fault::Status(401, "", ""), kAlice, kAlicePassword, kCaptcha, 401, 0, "", false,
       "auth: token rejected (HTTP 401, empty body)", ""},
      {"long HTML from a proxy", Fault::Status(502, long_html, "text/html"), kAlice, kAlicePassword, kCaptcha, 502, 0,
       "", false, "auth: token rejected (HTTP 502): <html> " + std::string(249, 'x') + "…",
       "<html> " + std::string(505, 'x') + "…"},
      {"200 without an access token", Fault::Status(200, R"({"code":200,"msg":"","data":{"refreshToken":"rt-x"}})"),
       kAlice, kAlicePassword, kCaptcha, 200, 200, "", false, "auth: token rejected (HTTP 200, body withheld)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logging::CaptureLog log;
    if (c.fault) AddFault("Token", *c.fault);
    // A new manager for each case, so the version must still be 0 at the end.
    auto m = NewTestManager();
    auto r = m->Login(Context::Background(), c.user, c.password, c.captcha);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.text);
    const TokenError* te = r.error().As<TokenError>();
    // Fatal, because the lines below read through the pointer.
    ASSERT_NE(te, nullptr);
    EXPECT_EQ(te->endpoint, Url(kTokenPath));
    EXPECT_EQ(te->http_status, c.status);
    EXPECT_EQ(te->code, c.code);
    EXPECT_EQ(te->oauth_code, c.oauth);
    EXPECT_EQ(te->IsCaptcha(), c.captcha_caused);
    EXPECT_EQ(te->body, c.body);
    EXPECT_GE(te->elapsed_ms, 0);
    // The cases share one store, so a session saved by an earlier refusal would show here as well.
    EXPECT_FALSE(m->HasSession());
    EXPECT_EQ(m->Version(), 0);
    std::string text = log.Text();
    EXPECT_TRUE(Has(text, "level=ERROR msg=\"token endpoint rejected\"")) << text;
    EXPECT_TRUE(Has(text, Sprintf("status=%d", c.status))) << text;
    EXPECT_TRUE(Has(text, "level=ERROR msg=\"sign in failed\" username=")) << text;
  }
}

TEST_F(SignInTest, RejectionLogCarriesTheAnswersDetails) {
  logging::CaptureLog log;
  const std::string answer = R"({"error":"invalid_client","error_description":"Bad client credentials"})";
  // The content type is not given, and the log line below expects application/json for it.
  AddFault("Token", Fault::Status(401, answer));
  auto m = NewTestManager();
  ASSERT_FALSE(m->Login(Context::Background(), kAlice, kAlicePassword, kCaptcha).has_value());
  std::string text = log.Text();
  // Checked in two pieces, because the elapsed time between them differs from run to run.
  EXPECT_TRUE(
      Has(text, Sprintf("grant=password status=401 content_type=application/json body_bytes=%d code=0 elapsed_ms=",
                        answer.size())))
      << text;
  // A message with spaces is quoted in the log while the single word of the OAuth error is not.
  // The text stops at "body=", leaving the form of the quoted body open.
  EXPECT_TRUE(Has(text, "oauth_error=invalid_client message=\"Bad client credentials\" body=")) << text;
}

TEST_F(SignInTest, MissingClientCredentialsSendNothing) {
  struct Case {
    const char* id;
    const char* secret;
    // The log tells which of the two is missing by set or not set, without showing either value.
    const char* flags;
  };
  // Each case leaves out one half, so a check that looked at the id alone or the secret alone
  // would fail.
  const Case cases[] = {{"", kClientSecret, "client_id_set=false client_secret_set=true"},
                        {kClientId, "", "client_id_set=true client_secret_set=false"}};
  for (const Case& c : cases) {
    logging::CaptureLog log;
    auto m = NewTestManager(nullptr, c.id, c.secret);
    auto r = m->Login(Context::Background(), kAlice, kAlicePassword, kCaptcha);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Is(ErrClientCredentialsMissing()));
    EXPECT_EQ(r.error().Text(), "auth: OAuth client credentials not configured: " + Url(kTokenPath));
    // The fake is shared by both cases, so this also covers the case before.
    EXPECT_EQ(fake_->Count("Token"), 0u);
    std::string text = log.Text();
    EXPECT_TRUE(
        Has(text, "level=ERROR msg=\"token request blocked: client credentials missing\" endpoint=" + Url(kTokenPath) +
                      " " + c.flags + " hint=\"set FOLIOSCRIBE_SYNC_CLIENT_ID / FOLIOSCRIBE_SYNC_CLIENT_SECRET\""))
        << text;
  }
}

TEST_F(SignInTest, TokensInsideDataInCamelCaseAreAccepted) {
  AddFault("Token", Fault::Shape("data_camel"));
  auto m = NewTestManager();
  SignIn(*m);
  Tokens t = Stored();
  EXPECT_FALSE(t.access_token.empty());
  EXPECT_FALSE(t.refresh_token.empty());
  EXPECT_EQ(t.expires_in, 7200);
  // The stored token must be the one the gateway issued, not just some text: an unknown one would
  // not get 200.
  EXPECT_EQ(Get(*m, kWorkspacePath).status, 200);
}

TEST_F(SignInTest, AnswerWithoutRefreshTokenIsKeptWithAWarning) {
  logging::CaptureLog log;
  AddFault("Token", Fault::Shape("no_refresh_token"));
  auto m = NewTestManager();
  SignIn(*m);
  // The sign-in succeeds all the same; what is lost is renewal without the user.
  EXPECT_TRUE(Stored().refresh_token.empty());
  std::string text = log.Text();
  EXPECT_TRUE(Has(text, "has_refresh_token=false")) << text;
  EXPECT_TRUE(Has(text, "level=WARN msg=\"login response contained no refresh token; silent refresh unavailable\""))
      << text;
}

TEST_F(SignInTest, TransportFailuresAreNetworkErrors) {
  // A gateway that is gone: its port no longer accepts connections.
  auto gone = fakecloud::FakeCloud::Start(FakeOptions(), FakeSeed());
  ASSERT_TRUE(gone.has_value());
  // Read while the gateway still runs, since the address is needed after it has stopped.
  std::string gone_url = (*gone)->GatewayURL();
  ASSERT_TRUE((*gone)->Stop().has_value());

  logging::CaptureLog log;
  auto refused = NewManager(gone_url, kTokenPath, kClientId, kClientSecret, store_);
  auto r = refused->Login(Context::Background(), kAlice, kAlicePassword, kCaptcha);
  ASSERT_FALSE(r.has_value());
  const NetworkError* ne = r.error().As<NetworkError>();
  ASSERT_NE(ne, nullptr) << r.error().Text();
  EXPECT_EQ(ne->op, "token");
  EXPECT_EQ(ne->url, gone_url + kTokenPath);
  EXPECT_FALSE(ne->timeout);
  // The text is built from the error's own fields, so the check does not depend on how the system
  // words a refused connection.
  EXPECT_EQ(r.error().Text(), Sprintf("auth: network token failed (%s): %s", ne->url, ne->err.Text()));
  EXPECT_TRUE(Has(log.Text(), "level=ERROR msg=\"token request failed\" endpoint=" + gone_url + kTokenPath +
                                  " grant=password elapsed_ms="))
      << log.Text();

  // An endpoint slower than the client's time-out.
  AddFault("Token", Fault::Delay(std::chrono::seconds(5)));
  // The client gives up after 300 ms while the endpoint holds its answer for 5 seconds, so the
  // time-out is certain to come first.
  auto slow = NewTestManager(nullptr, kClientId, kClientSecret,
                             std::make_shared<http::Client>(http::ClientOptions{std::chrono::milliseconds(300)}));
  auto t = slow->Login(Context::Background(), kAlice, kAlicePassword, kCaptcha);
  ASSERT_FALSE(t.has_value());
  ne = t.error().As<NetworkError>();
  ASSERT_NE(ne, nullptr) << t.error().Text();
  EXPECT_TRUE(ne->timeout);
  // Both failed sign-ins used the same store, and neither may leave a session in it.
  EXPECT_FALSE(slow->HasSession());
}

TEST_F(SignInTest, UntrustedCertificateIsNoNetworkError) {
  // A gateway over TLS whose certificate comes from an authority this client does not trust.
  fakecloud::Options options = FakeOptions();
  options.gateway_tls = true;
  auto untrusted = fakecloud::FakeCloud::Start(options, FakeSeed());
  ASSERT_TRUE(untrusted.has_value()) << untrusted.error().Text();
  // Built without an HTTP client of its own, so no extra authority is made known for this gateway.
  auto m = NewManager((*untrusted)->GatewayURL(), kTokenPath, kClientId, kClientSecret, store_);

  auto r = m->Login(Context::Background(), kAlice, kAlicePassword, kCaptcha);
  ASSERT_FALSE(r.has_value());
  // Kept apart from NetworkError, so that callers can tell a refused certificate from a connection
  // that may recover on its own.
  EXPECT_EQ(r.error().As<NetworkError>(), nullptr) << r.error().Text();
  EXPECT_TRUE(http::IsCertificateFailure(r.error())) << r.error().Text();
  // The TLS handshake fails before any HTTP is sent, so the credentials never reach the endpoint.
  EXPECT_EQ((*untrusted)->Count("Token"), 0u);
  EXPECT_FALSE(m->HasSession());

  // A business call without a session ends before it connects, so one is stored to bring the call
  // as far as the handshake.
  ASSERT_TRUE(store_->Save({"at-123", "rt-123", 60, "bearer", "", 0}).has_value());
  RawResult call = m->DoRaw(Context::Background(), "GET", (*untrusted)->GatewayURL() + kWorkspacePath, nullptr,
                            std::nullopt);
  ASSERT_TRUE(call.error);
  EXPECT_EQ(call.error->As<NetworkError>(), nullptr) << call.error->Text();
  EXPECT_TRUE(http::IsCertificateFailure(*call.error));
}

TEST_F(SignInTest, EndedContextIsReturnedAsItIsNeverAsNetworkError) {
  auto m = NewTestManager();

  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  auto before = m->Login(cancelled, kAlice, kAlicePassword, kCaptcha);
  ASSERT_FALSE(before.has_value());
  EXPECT_TRUE(before.error().Is(ErrCanceled()));
  EXPECT_EQ(before.error().As<NetworkError>(), nullptr);

  // Cancelled while the endpoint holds the request.
  AddFault("Token", Fault::Delay(std::chrono::seconds(10)));
  Context ctx = Context::Background().WithCancel();
  // Waits until the endpoint has taken the request, which a fixed pause could not guarantee.
  // Declared after ctx, so the thread is joined before the context it refers to is destroyed.
  std::jthread canceller([&] {
    AwaitFaultTaken("Token");
    ctx.Cancel();
  });
  auto during = m->Login(ctx, kAlice, kAlicePassword, kCaptcha);
  ASSERT_FALSE(during.has_value());
  EXPECT_TRUE(during.error().Is(ErrCanceled())) << during.error().Text();
  EXPECT_EQ(during.error().As<NetworkError>(), nullptr);

  // The cancelled sign-in used up the first delay, so the deadline needs one of its own.
  AddFault("Token", Fault::Delay(std::chrono::seconds(10)));
  auto late =
      m->Login(Context::Background().WithTimeout(std::chrono::milliseconds(200)), kAlice, kAlicePassword, kCaptcha);
  ASSERT_FALSE(late.has_value());
  // The caller's deadline of 200 ms is reported as such, whereas the client's own time-out gives a
  // NetworkError with its timeout flag set.
  EXPECT_TRUE(late.error().Is(ErrDeadlineExceeded())) << late.error().Text();
  EXPECT_EQ(late.error().As<NetworkError>(), nullptr);
  EXPECT_FALSE(m->HasSession());
}

// A session file that is there but cannot be read is not replaced by a sign-in: the user is told
// about it (the refusal carries the file), nothing is sent, and the file is left as it was. A
// session that merely no longer opens (damaged) is replaced as usual.
TEST_F(SignInTest, NeverSignsInOverASessionFileThatCannotBeRead) {
  // Where the vault keeps the session, inside the data folder SetUp opened.
  const std::string session = JoinPath(root_, "data", "auth.tokens");
  struct Case {
    const char* name;
    // Puts the case's file in place. The lambdas hold references to the path above and to the
    // fixture, so they are good only within this test.
    std::function<void()> put;
    bool refused;
  };
  // Each refused case is unreadable in its own way: too large, a link whose target is missing, and
  // a pipe, where a plain open for reading would block until a writer came. The damaged file can
  // be read but holds no valid session.
  const Case cases[] = {
      {"a file of 4 GiB", [&] { ASSERT_TRUE(huge_file::MakeSparseFile(session).has_value()); }, true},
      {"a link to a disk that is not mounted",
       [&] { ASSERT_EQ(::symlink(JoinPath(root_, "unmounted", "auth.tokens").c_str(), session.c_str()), 0); }, true},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(session.c_str(), 0600), 0); }, true},
      {"damaged", [&] { ASSERT_TRUE(WriteFileAtomic(session, "{nope").has_value()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears away what the case before left; in the first round there is nothing to remove and
    // that must succeed too.
    ASSERT_TRUE(RemoveAll(session).has_value());
    // An ASSERT inside a lambda leaves just the lambda. This wrapper stops the test when the file
    // could not be set up.
    ASSERT_NO_FATAL_FAILURE(c.put());
    fake_->ClearJournal();
    // Taken after the file is in place and before the sign-in, for the comparison at the end.
    const auto before = huge_file::StateOf(session);
    auto m = NewTestManager();
    Result<> signed_in;
    bool cut = false;
    {
      // The guard lives for the sign-in alone, and its result is copied out before it goes, so the
      // checks below run without it.
      huge_file::ReadGuard guard(session);
      signed_in = m->Login(Context::Background(), kAlice, kAlicePassword, kCaptcha);
      cut = guard.Cut();
    }
    EXPECT_FALSE(cut) << "the session file was read";
    if (!c.refused) {
      EXPECT_TRUE(signed_in.has_value()) << signed_in.error().Text();
      // Reading the session back shows that the damaged file was really replaced.
      EXPECT_EQ(Stored().access_token.empty(), false);
      continue;
    }
    EXPECT_FALSE(signed_in.has_value()) << "signed in over it";
    // The check above does not stop the test, and error() may be asked for only when there is one.
    if (!signed_in) {
      const auto* file = signed_in.error().As<securestore::UnreadableFile>();
      ASSERT_NE(file, nullptr) << signed_in.error().Text();
      EXPECT_EQ(file->path, session);
    }
    // The file is checked before the request, so no token is issued that could not be stored.
    EXPECT_EQ(fake_->Count("Token"), 0u) << "nothing is sent";
    EXPECT_EQ(huge_file::StateOf(session), before) << "left as it was";
    EXPECT_EQ(m->Version(), 0);
  }
}

}  // namespace
}  // namespace qb::auth::testing
