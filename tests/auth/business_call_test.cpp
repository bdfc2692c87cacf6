// Authenticated business calls: what is sent, and the single refresh on HTTP 401.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "base/crypto.h"
#include "fixture.h"
#include "i18n/i18n.h"
#include "logging/logger.h"

namespace qb::auth::testing {
namespace {

using fakecloud::Fault;

// Case-sensitive substring test; an empty part is found in any text, so callers pass a real
// fragment.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A loopback server that answers every request with 200 "ok" and keeps what it received.
class CaptureServer {
 public:
  // Copies of the request's parts, so they stay valid after httplib has destroyed the request.
  struct Seen {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    std::string Header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? "<none>" : it->second;
    }
    size_t Count(const std::string& name) const { return headers.count(name); }
  };

  // Binding happens here rather than in the thread, so port_ is known before Url can be called,
  // and the handlers are registered before the first request can arrive. The constructor waits for
  // the server to run; otherwise the stop in the destructor could come before the listening has
  // begun.
  CaptureServer() {
    auto keep = [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on httplib's own threads while the test reads from another, so both sides
      // take mu_.
      std::lock_guard lock(mu_);
      seen_.push_back({req.method, req.path, req.body, req.headers});
      res.set_content("ok", "text/plain");
    };
    // The pattern matches any path, but each method needs its own handler: a new case with PATCH,
    // say, has to be registered here first.
    server_.Get(".*", keep).Post(".*", keep).Put(".*", keep).Delete(".*", keep);
    // The system picks a free port, so tests running side by side do not collide.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stopping makes listen_after_bind return. Without it the join in the destructor of thread_
  // would wait forever.
  ~CaptureServer() { server_.stop(); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy made under the lock, so a caller can look through it while further requests
  // come in.
  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::mutex mu_;
  std::vector<Seen> seen_;
  // Declared last, so it is destroyed and joined first, while the server, the mutex and the list
  // its work uses still exist.
  std::jthread thread_;
};

class BusinessCallTest : public AuthTest {};

TEST_F(BusinessCallTest, CarriesCredentialsTokenAndLanguage) {
  CaptureServer capture;
  // The session is written straight to the store, because the capture server answers "ok" to
  // everything and could not serve a sign-in.
  ASSERT_TRUE(store_->Save({"at-123", "rt-123", 60, "bearer", "", 0}).has_value());
  auto m = NewManager(capture.Url(""), kTokenPath, kClientId, kClientSecret, store_);
  // HTTP Basic credentials: id, colon and secret joined, then Base64 over the whole.
  const std::string basic = "Basic " + Base64Encode(std::string(kClientId) + ":" + kClientSecret);
  // Set after the manager was built, while SetUp had chosen zh-CN. Seeing en-US in the requests
  // shows that the language is not fixed when the manager is created.
  i18n::SetLanguage("en-US");

  struct Case {
    const char* name;
    const char* method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    // What the server must receive, which is the client's Basic credentials unless the caller
    // brought an Authorization of its own.
    std::string authorization;
    std::string content_type;
  };
  const Case cases[] = {
      {"JSON body", "POST", {{"Content-Type", "application/json"}}, R"({"name":"x"})", basic, "application/json"},
      {"no body", "GET", {}, std::nullopt, basic, "<none>"},
      {"the caller's own Authorization is kept",
       "GET",
       {{"authorization", "Bearer other"}},
       std::nullopt,
       "Bearer other",
       "<none>"},
      {"the token and language headers cannot be overridden",
       "PUT",
       {{"Kelvaron-Auth", "forged"}, {"Accept-Language", "fr"}, {"Content-Type", "application/json"}},
       "{}",
       basic,
       "application/json"},
  };
  for (const Case& c : cases) {
    http::Headers headers;
    for (const auto& [k, v] : c.headers) headers.Set(k, v);
    // The query is part of the URL on purpose: httplib splits it off, so "/p?q=1" is seen as the
    // path "/p" below.
    RawResult r = m->DoRaw(Context::Background(), c.method, capture.Url("/p?q=1"), &headers, c.body);
    ASSERT_FALSE(r.error) << c.name << ": " << r.error->Text();
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.body, "ok") << c.name;
    // The handler stores the request before its answer goes out and DoRaw returns after that
    // answer, so the last entry belongs to this case.
    CaptureServer::Seen seen = capture.Requests().back();
    EXPECT_EQ(seen.method, c.method) << c.name;
    EXPECT_EQ(seen.path, "/p") << c.name;
    EXPECT_EQ(seen.body, c.body.value_or("")) << c.name;
    EXPECT_EQ(seen.Header("Authorization"), c.authorization) << c.name;
    // Guards against the default being added beside the caller's lower-case "authorization".
    // Header returns a single value and would not show the second one.
    EXPECT_EQ(seen.Count("Authorization"), 1u) << c.name;
    EXPECT_EQ(seen.Header("Kelvaron-Auth"), "at-123") << c.name;
    // The forged value must be replaced, not joined by the real token as a second header.
    EXPECT_EQ(seen.Count("Kelvaron-Auth"), 1u) << c.name;
    EXPECT_EQ(seen.Header("Accept-Language"), "en-US") << c.name;
    EXPECT_EQ(seen.Header("Content-Type"), c.content_type) << c.name;
  }
}

TEST_F(BusinessCallTest, MalformedRequestOrNoSessionSendsNothing) {
  CaptureServer capture;
  auto m = NewManager(capture.Url(""), kTokenPath, kClientId, kClientSecret, store_);

  // Has to run before the Save below, while the store is still empty.
  RawResult none = m->DoRaw(Context::Background(), "GET", capture.Url("/p"), nullptr, std::nullopt);
  ASSERT_TRUE(none.error);
  EXPECT_TRUE(none.error->SameAs(ErrNoSession()));
  // Status 0 stands for no HTTP answer at all.
  EXPECT_EQ(none.status, 0);

  // With a session in place, the refusals below can no longer be the missing session and must come
  // from building the request.
  ASSERT_TRUE(store_->Save({"at-123", "rt-123", 60, "bearer", "", 0}).has_value());
  http::Headers injected;
  // Sent as it is, the CR LF would end this header and start a second one, X-Evil. Set takes the
  // value; the refusal is expected from DoRaw.
  injected.Set("X-Name", "a\r\nX-Evil: 1");
  struct Case {
    const char* method;
    std::string url;
    // Points at a local object that must outlive the cases; null means the caller adds no headers.
    const http::Headers* headers;
    std::string text;
  };
  // One fault per case: a line break in a header value, a space in the method, a URL without a
  // host, and a scheme that is not HTTP. The header error names the header but does not repeat its
  // value.
  const Case cases[] = {
      {"GET", capture.Url("/p"), &injected, R"(auth: build request failed: invalid header field value for "X-Name")"},
      {"GE T", capture.Url("/p"), nullptr, R"(auth: build request failed: invalid method "GE T")"},
      {"GET", "/no/host", nullptr, R"(auth: build request failed: invalid URL "/no/host")"},
      {"GET", "ftp://127.0.0.1/p", nullptr, R"(auth: build request failed: invalid URL "ftp://127.0.0.1/p")"},
  };
  for (const Case& c : cases) {
    RawResult r = m->DoRaw(Context::Background(), c.method, c.url, c.headers, std::nullopt);
    ASSERT_TRUE(r.error) << c.text;
    EXPECT_EQ(r.error->Text(), c.text);
  }
  // Checked once at the end, so it covers the call without a session as well as the malformed
  // ones.
  EXPECT_TRUE(capture.Requests().empty());
}

TEST_F(BusinessCallTest, ExpiredAccessTokenIsRefreshedOnceAndTheCallResent) {
  struct Case {
    const char* name;
    // Empty leaves the fake's normal token answer in place.
    std::optional<Fault> refresh_shape;
    bool rotated;
  };
  const Case cases[] = {
      {"the refresh token is rotated", std::nullopt, true},
      {"the answer has no refresh token: the stored one stays", Fault::Shape("no_refresh_token"), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logging::CaptureLog log;
    auto m = NewTestManager();
    // Both cases share one store and one fake, so the second sign-in replaces the session the
    // first case left behind.
    SignIn(*m);
    Tokens before = Stored();
    fake_->ExpireAccessTokens();
    // Drops the sign-in's token request, so the single "Token" entry counted below is the refresh.
    fake_->ClearJournal();
    // Queued after SignIn, because the sign-in also calls the token endpoint and would take the
    // fault itself.
    if (c.refresh_shape) AddFault("Token", *c.refresh_shape);
    int64_t version = m->Version();

    RawResult r = Get(*m, kWorkspacePath);
    ASSERT_FALSE(r.error) << r.error->Text();
    EXPECT_EQ(r.status, 200) << r.body;
    // The first 401 answers the expired token, the 200 the same call sent again with the new one.
    EXPECT_EQ(Statuses("GetSelectedWorkspace"), (std::vector<int>{401, 200}));
    // Fatal, since front() on an empty list below would be undefined.
    ASSERT_EQ(fake_->Bodies("Token").size(), 1u);
    EXPECT_TRUE(Has(fake_->Bodies("Token").front(), R"("grant_type":"refresh_token")"));
    EXPECT_TRUE(Has(fake_->Bodies("Token").front(), R"("has_refresh_token":true)"));
    // A successful refresh raises the version by exactly one, as a sign-in does.
    EXPECT_EQ(m->Version(), version + 1);

    Tokens after = Stored();
    EXPECT_NE(after.access_token, before.access_token);
    // Compares two booleans: the refresh token must have changed when the case rotates it and must
    // be the same when it does not.
    EXPECT_EQ(after.refresh_token != before.refresh_token, c.rotated);
    EXPECT_FALSE(after.refresh_token.empty());
    EXPECT_TRUE(
        Has(log.Text(), Sprintf("level=INFO msg=\"access token refreshed\" refresh_token_rotated=%t", c.rotated)))
        << log.Text();
    // The kept refresh token still works for the next renewal.
    fake_->ExpireAccessTokens();
    // In the second case this renewal presents the refresh token from the sign-in for a second
    // time.
    EXPECT_EQ(Get(*m, kWorkspacePath).status, 200);
  }
}

TEST_F(BusinessCallTest, SecondUnauthorizedAnswerIsReturnedNotRefreshedAgain) {
  auto m = NewTestManager();
  SignIn(*m);
  const std::string refusal = R"({"code":401,"msg":"forbidden here","data":null})";
  // Two times, so that the call and its resend after the refresh both get the 401. With one, the
  // resend would reach the fake's normal handler.
  AddFault("GetSelectedWorkspace", Fault::Status(401, refusal).Times(2));
  RawResult r = Get(*m, kWorkspacePath);
  EXPECT_FALSE(r.error) << r.error->Text();
  EXPECT_EQ(r.status, 401);
  // The caller gets the gateway's own answer unchanged and no error, because the refresh itself
  // succeeded.
  EXPECT_EQ(r.body, refusal);
  EXPECT_EQ(fake_->Count("Token"), 2u);  // sign-in and one refresh
  EXPECT_EQ(Statuses("GetSelectedWorkspace"), (std::vector<int>{401, 401}));
}

TEST_F(BusinessCallTest, RejectedRefreshEndsTheSession) {
  logging::CaptureLog log;
  auto m = NewTestManager();
  SignIn(*m);
  fake_->ExpireAccessTokens();
  // Both steps are needed: expiring makes the call meet 401, revoking makes the refresh that
  // follows fail.
  fake_->RevokeRefreshTokens();

  RawResult r = Get(*m, kWorkspacePath);
  // The error comes together with the 401 answer that started the refresh, so status and body are
  // still there to read.
  EXPECT_EQ(r.status, 401);
  EXPECT_TRUE(Has(r.body, "访问令牌无效或已过期")) << r.body;
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->Text(),
            "auth: refresh token rejected and signed out: auth: token rejected (HTTP 400): Invalid refresh token");
  // Is matches although the text says more than ErrNoSession alone; the call after it must give
  // the plain error, hence SameAs there.
  EXPECT_TRUE(r.error->Is(ErrNoSession()));
  // Read as an ended session, not as a refused password.
  EXPECT_EQ(r.error->As<TokenError>(), nullptr);
  EXPECT_FALSE(m->HasSession());
  EXPECT_TRUE(Has(log.Text(), "level=ERROR msg=\"refresh token rejected, signed out\" error=")) << log.Text();

  // Cleared so that an empty journal proves the next call never left the client.
  fake_->ClearJournal();
  RawResult after = Get(*m, kWorkspacePath);
  ASSERT_TRUE(after.error);
  EXPECT_TRUE(after.error->SameAs(ErrNoSession()));
  EXPECT_TRUE(fake_->Journal().empty());
}

TEST_F(BusinessCallTest, FailedRefreshKeepsTheSession) {
  struct Case {
    const char* name;
    Fault fault;
    std::string text;
    // Whether a NetworkError must be found in the error: yes when the connection broke, no when
    // the endpoint answered with a refusal.
    bool network;
  };
  // The texts are compared as prefixes. The second stops at the bracket because the address after
  // it holds a port that changes from run to run.
  const Case cases[] = {
      {"endpoint unavailable", Fault::Status(503, R"({"error":"temporarily_unavailable"})"),
       "auth: refresh failed, session kept: auth: token rejected (HTTP 503): temporarily_unavailable", false},
      {"connection closed", Fault::Close(), "auth: refresh failed, session kept: auth: network token failed (", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logging::CaptureLog log;
    auto m = NewTestManager();
    SignIn(*m);
    Tokens before = Stored();
    fake_->ExpireAccessTokens();
    // Taken by the refresh, since the sign-in has already made its token request.
    AddFault("Token", c.fault);
    int64_t version = m->Version();

    RawResult r = Get(*m, kWorkspacePath);
    EXPECT_EQ(r.status, 401);
    ASSERT_TRUE(r.error);
    // Searching backwards from position 0 can match at the start only, so this is a prefix test.
    EXPECT_EQ(r.error->Text().rfind(c.text, 0), 0u) << r.error->Text();
    EXPECT_FALSE(r.error->Is(ErrNoSession()));
    EXPECT_EQ(r.error->As<NetworkError>() != nullptr, c.network);
    // Unlike a rejected refresh token, a failure that may pass leaves the stored tokens and the
    // version untouched, so a later call can try again.
    EXPECT_EQ(Stored(), before);
    EXPECT_EQ(m->Version(), version);
    EXPECT_TRUE(Has(log.Text(), "level=WARN msg=\"refresh failed, session kept for retry\" error=")) << log.Text();
  }
}

TEST_F(BusinessCallTest, SessionWithoutRefreshTokenCannotBeRenewed) {
  // Queued before the sign-in, which therefore stores a session with an access token but no
  // refresh token.
  AddFault("Token", Fault::Shape("no_refresh_token"));
  auto m = NewTestManager();
  SignIn(*m);
  fake_->ExpireAccessTokens();
  RawResult r = Get(*m, kWorkspacePath);
  EXPECT_EQ(r.status, 401);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->Text(), "auth: no refresh token available, session kept");
  EXPECT_TRUE(m->HasSession());
  // The one request is the sign-in: with nothing to present, no refresh is sent.
  EXPECT_EQ(fake_->Count("Token"), 1u);
}

TEST_F(BusinessCallTest, TransportFailureIsANetworkErrorWithAReducedURL) {
  auto gone = fakecloud::FakeCloud::Start(FakeOptions(), FakeSeed());
  ASSERT_TRUE(gone.has_value());
  // Read before Stop; the address stays the same but nothing listens there any more.
  std::string gone_url = (*gone)->GatewayURL();
  ASSERT_TRUE((*gone)->Stop().has_value());
  ASSERT_TRUE(store_->Save({"at-123", "rt-123", 60, "bearer", "", 0}).has_value());
  auto m = NewManager(gone_url, kTokenPath, kClientId, kClientSecret, store_);

  RawResult r = m->DoRaw(Context::Background(), "GET", gone_url + "/p/q?secret=1#frag", nullptr, std::nullopt);
  ASSERT_TRUE(r.error);
  const NetworkError* ne = r.error->As<NetworkError>();
  ASSERT_NE(ne, nullptr) << r.error->Text();
  EXPECT_EQ(ne->op, "request");
  // Query and fragment are cut off, so "/p/q?secret=1#frag" is reported as "/p/q" and values in
  // the query do not reach error texts.
  EXPECT_EQ(ne->url, gone_url + "/p/q");
  EXPECT_FALSE(ne->timeout);
  EXPECT_NE(ne->Unwrap().As<http::TransportError>(), nullptr);
  EXPECT_EQ(r.error->Text().rfind("auth: network request failed (" + gone_url + "/p/q): ", 0), 0u) << r.error->Text();

  // The client's time-out.
  fake_->SetLatency("GetSelectedWorkspace", std::chrono::seconds(5));
  auto slow = NewTestManager(nullptr, kClientId, kClientSecret,
                             std::make_shared<http::Client>(http::ClientOptions{std::chrono::milliseconds(300)}));
  SignIn(*slow);
  RawResult t = Get(*slow, kWorkspacePath);
  ASSERT_TRUE(t.error);
  ne = t.error->As<NetworkError>();
  ASSERT_NE(ne, nullptr) << t.error->Text();
  EXPECT_TRUE(ne->timeout);

  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  // A call ended by its own caller must be told apart from a broken connection, so the result is
  // ErrCanceled with no NetworkError in it.
  RawResult c = slow->DoRaw(cancelled, "GET", Url(kWorkspacePath), nullptr, std::nullopt);
  ASSERT_TRUE(c.error);
  EXPECT_TRUE(c.error->Is(ErrCanceled()));
  EXPECT_EQ(c.error->As<NetworkError>(), nullptr);
}

}  // namespace
}  // namespace qb::auth::testing
