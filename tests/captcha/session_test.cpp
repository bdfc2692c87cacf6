// The captcha page server over real HTTP on loopback: routes, the one result, waiting,
// closing and the browser flow without a browser.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "captcha/captcha.h"
#include "captcha/wait_timeout.h"
#include "http/client.h"
#include "i18n/i18n.h"

namespace qb::captcha {
namespace {

using namespace std::chrono_literals;

Config TestConfig() {
  Config c;
  c.Prefix = "ab12cd";
  c.SceneID = "sc12ab34";
  return c;
}

// The page address split into the server's base ("http://127.0.0.1:<port>") and the token.
struct Address {
  std::string base;
  std::string token;
};

Address Split(const Session& s) {
  const std::string& url = s.URL();
  size_t at = url.find("/?t=");
  return {url.substr(0, at), at == std::string::npos ? "" : url.substr(at + 4)};
}

Result<http::Response> Send(const std::string& method, const std::string& url, const std::string& content_type = "",
                            const std::optional<std::string>& body = std::nullopt) {
  static http::Client client(http::ClientOptions{.timeout = 10s});
  http::Request req;
  req.method = method;
  req.url = url;
  if (!content_type.empty()) req.headers.Set("Content-Type", content_type);
  req.body = body;
  return client.Do(Context::Background(), req);
}

Result<http::Response> PostResult(const Session& s, const std::string& form_body) {
  Address addr = Split(s);
  return Send("POST", addr.base + "/cb?t=" + addr.token, "application/x-www-form-urlencoded", form_body);
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetLanguage("zh-CN"); }
};

TEST_F(SessionTest, UrlIsLoopbackWithAFreshHexToken) {
  auto a = Begin(TestConfig());
  auto b = Begin(TestConfig());
  ASSERT_TRUE(a && b);
  for (const Session* s : {&*a, &*b}) {
    Address addr = Split(*s);
    EXPECT_TRUE(HasPrefix(s->URL(), "http://127.0.0.1:")) << s->URL();
    ASSERT_EQ(addr.token.size(), 32u);
    EXPECT_EQ(addr.token.find_first_not_of("0123456789abcdef"), std::string::npos) << addr.token;
  }
  EXPECT_NE(Split(*a).base, Split(*b).base);  // a port of its own
  EXPECT_NE(Split(*a).token, Split(*b).token);
  // A link of one session is refused by the other.
  auto cross = Send("GET", Split(*b).base + "/?t=" + Split(*a).token);
  ASSERT_TRUE(cross) << cross.error().Text();
  EXPECT_EQ(cross->status, 403);
}

TEST_F(SessionTest, RouteTable) {
  auto session = Begin(TestConfig());
  ASSERT_TRUE(session) << session.error().Text();
  Address addr = Split(*session);
  std::string wrong = addr.token;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::string form = "application/x-www-form-urlencoded";

  struct Case {
    std::string name;
    std::string method;
    std::string target;  // path and query
    std::string content_type;
    std::optional<std::string> body;
    int status;
    std::string plain;  // the exact plain-text answer, for error answers
  };
  const std::vector<Case> cases = {
      {"page with token", "GET", "/?t=" + addr.token, "", {}, 200, ""},
      {"page with token among other parameters", "GET", "/?x=1&t=" + addr.token, "", {}, 200, ""},
      {"page by any method", "DELETE", "/?t=" + addr.token, "", {}, 200, ""},
      {"page without token", "GET", "/", "", {}, 403, "invalid link"},
      {"page with empty token", "GET", "/?t=", "", {}, 403, "invalid link"},
      {"page with wrong token", "GET", "/?t=" + wrong, "", {}, 403, "invalid link"},
      {"page with longer token", "GET", "/?t=" + addr.token + "0", "", {}, 403, "invalid link"},
      {"page with shorter token", "GET", "/?t=" + addr.token.substr(1), "", {}, 403, "invalid link"},
      {"page token in the body only", "POST", "/", form, "t=" + addr.token, 403, "invalid link"},
      {"other path", "GET", "/index.html?t=" + addr.token, "", {}, 404, "404 page not found"},
      {"path below the callback", "POST", "/cb/x?t=" + addr.token, form, "captchaVerifyParam=v", 404,
       "404 page not found"},
      {"callback by GET", "GET", "/cb?t=" + addr.token, "", {}, 405, "method not allowed"},
      {"callback by PUT", "PUT", "/cb?t=" + addr.token, form, "captchaVerifyParam=v", 405, "method not allowed"},
      {"callback without token", "POST", "/cb", form, "captchaVerifyParam=v", 403, "invalid link"},
      {"callback with wrong token", "POST", "/cb?t=" + wrong, form, "captchaVerifyParam=v", 403, "invalid link"},
      {"callback token in the body only", "POST", "/cb", form, "t=" + addr.token + "&captchaVerifyParam=v", 403,
       "invalid link"},
      {"callback with a malformed escape", "POST", "/cb?t=" + addr.token, form, "captchaVerifyParam=%zz", 400,
       "bad form"},
      {"callback with a semicolon separator", "POST", "/cb?t=" + addr.token, form, "a;b=1&captchaVerifyParam=v", 400,
       "bad form"},
      {"callback with a body over the limit", "POST", "/cb?t=" + addr.token, form,
       "captchaVerifyParam=" + std::string(1 << 20, 'x'), 400, "bad form"},
      {"callback with blanks only", "POST", "/cb?t=" + addr.token, form, "captchaVerifyParam=+%20%09%E3%80%80", 400,
       "missing captchaVerifyParam"},
      {"callback without the parameter", "POST", "/cb?t=" + addr.token, form, "other=v", 400,
       "missing captchaVerifyParam"},
      {"callback parameter only in the query", "POST", "/cb?t=" + addr.token + "&captchaVerifyParam=v", form, "", 400,
       "missing captchaVerifyParam"},
      {"callback body that is not a form", "POST", "/cb?t=" + addr.token, "application/json",
       R"({"captchaVerifyParam":"v"})", 400, "missing captchaVerifyParam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Send(c.method, addr.base + c.target, c.content_type, c.body);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(r->headers.Get("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(r->headers.Get("Cache-Control"), "no-store");
      EXPECT_NE(r->body.find("initAliyunCaptcha"), std::string::npos);
    } else {
      EXPECT_EQ(r->body, c.plain);
      EXPECT_TRUE(HasPrefix(r->headers.Get("Content-Type").value_or(""), "text/plain")) << c.name;
    }
  }
  // None of the refused requests delivered anything.
  auto waited = session->Wait(Context::Background(), 30ms);
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().Is(ErrTimeout())) << waited.error().Text();
}

TEST_F(SessionTest, DeliversOnlyTheFirstResultAndAnswersEveryPostWithTheDonePage) {
  i18n::SetLanguage("en-US");
  auto session = Begin(TestConfig());
  ASSERT_TRUE(session) << session.error().Text();
  auto first = PostResult(*session, "captchaVerifyParam=%20%7B%22certifyId%22%3A%22a+b%22%7D%0A");
  auto second = PostResult(*session, "captchaVerifyParam=second");
  for (const auto& r : {first, second}) {
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->headers.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(r->body.find("<html lang=\"en\">"), std::string::npos) << r->body;
    EXPECT_NE(r->body.find("Return to the FolioScribe Library Sync window"), std::string::npos);
  }
  auto got = session->Wait(Context::Background(), 5s);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, R"({"certifyId":"a b"})");  // decoded and trimmed
  auto again = session->Wait(Context::Background(), 30ms);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrTimeout()));
}

TEST_F(SessionTest, ResultArrivingWhileWaitingEndsTheWait) {
  auto session = Begin(TestConfig());
  ASSERT_TRUE(session);
  std::jthread poster([s = *session] {
    std::this_thread::sleep_for(50ms);
    (void)PostResult(s, "captchaVerifyParam=late-but-in-time");
  });
  auto got = session->Wait(Context::Background(), 10s);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "late-but-in-time");
}

TEST_F(SessionTest, PageUsesDefaultRegionAndScriptAddressWhenEmpty) {
  auto session = Begin(TestConfig());
  ASSERT_TRUE(session);
  auto page = Send("GET", session->URL());
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_NE(page->body.find(R"(region: "cn")"), std::string::npos);
  EXPECT_NE(page->body.find(R"(<script src="https://o.alicdn.com/captcha-frontend/aliyunCaptcha/AliyunCaptcha.js">)"),
            std::string::npos);
  EXPECT_NE(page->body.find(R"(SceneId: "sc12ab34")"), std::string::npos);
  EXPECT_NE(page->body.find(R"(prefix: "ab12cd")"), std::string::npos);
  EXPECT_NE(page->body.find("var token = \"" + Split(*session).token + "\""), std::string::npos);
}

TEST_F(SessionTest, WaitEndsAtTimeOutContextCancelOrContextDeadline) {
  auto session = Begin(TestConfig());
  ASSERT_TRUE(session);

  auto timed_out = session->Wait(Context::Background(), 20ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().Text(), "captcha: verification timed out");

  Context cancelled = Context::Background().WithCancel();
  std::jthread canceller([cancelled] {
    std::this_thread::sleep_for(30ms);
    cancelled.Cancel();
  });
  auto by_cancel = session->Wait(cancelled, 60s);
  ASSERT_FALSE(by_cancel);
  EXPECT_TRUE(by_cancel.error().Is(ErrCanceled())) << by_cancel.error().Text();

  auto by_deadline = session->Wait(Context::Background().WithTimeout(20ms), 60s);
  ASSERT_FALSE(by_deadline);
  EXPECT_TRUE(by_deadline.error().Is(ErrDeadlineExceeded())) << by_deadline.error().Text();

  // A context that already ended wins even over a result that is there.
  ASSERT_TRUE(PostResult(*session, "captchaVerifyParam=v"));
  Context done = Context::Background().WithCancel();
  done.Cancel();
  auto already = session->Wait(done, 60s);
  ASSERT_FALSE(already);
  EXPECT_TRUE(already.error().Is(ErrCanceled()));
  auto kept = session->Wait(Context::Background(), 5s);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "v");
}

TEST(WaitTimeout, ArgumentThenSessionThenDefault) {
  struct Case {
    std::chrono::milliseconds requested, configured, want;
  };
  for (const Case& c : std::vector<Case>{{0ms, 0ms, 180s},
                                         {-5ms, -1ms, 180s},
                                         {0ms, 1500ms, 1500ms},
                                         {-1ms, 1500ms, 1500ms},
                                         {250ms, 1500ms, 250ms},
                                         {250ms, 0ms, 250ms}}) {
    EXPECT_EQ(ResolveTimeout(c.requested, c.configured), c.want) << c.requested.count() << " " << c.configured.count();
  }
  // The session's own time-out from the settings is the one used for 0.
  config::CaptchaConfig settings{.Prefix = "p", .SceneID = "s", .TimeoutMS = 40};
  auto session = Begin(FromSettings(settings));
  ASSERT_TRUE(session);
  auto r = session->Wait(Context::Background().WithTimeout(60s), 0ms);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTimeout())) << r.error().Text();
}

TEST_F(SessionTest, CloseStopsServingWithoutEndingAWaitAndIsIdempotent) {
  auto session = Begin(TestConfig());
  ASSERT_TRUE(session);
  Session copy = *session;
  EXPECT_TRUE(copy == *session);
  Context ctx = Context::Background().WithCancel();
  Result<std::string> waited = Fail(Error("not run"));
  std::jthread waiter([&, copy] { waited = copy.Wait(ctx, 60s); });
  std::this_thread::sleep_for(20ms);
  session->Close();
  session->Close();
  copy.Close();

  auto refused = Send("GET", session->URL());
  EXPECT_FALSE(refused) << "served after Close: " << refused->status;
  // Only the waiter's own context ends its wait: had Close ended it, the error would differ.
  std::this_thread::sleep_for(20ms);
  ctx.Cancel();
  waiter.join();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().Is(ErrCanceled())) << waited.error().Text();
}

TEST_F(SessionTest, ClosingWhileResultsArriveDropsThemSafely) {
  // Posters race Close; the session is then dropped by every owner but the last waiter, whose
  // handle tears it down. Sanitizers see any use after close.
  for (int round = 0; round < 5; ++round) {
    auto session = Begin(TestConfig());
    ASSERT_TRUE(session);
    std::atomic<bool> stop = false;
    std::vector<std::jthread> posters;
    for (int i = 0; i < 3; ++i) {
      posters.emplace_back([s = *session, &stop] {
        while (!stop) {
          if (!PostResult(s, "captchaVerifyParam=v")) break;  // refused once closed
        }
      });
    }
    std::jthread waiter([s = *session] { (void)s.Wait(Context::Background(), 50ms); });
    std::this_thread::sleep_for(5ms);
    session->Close();
    stop = true;
    posters.clear();
    session = Fail(Error("dropped"));
  }
}

TEST_F(SessionTest, NotConfiguredUnlessPrefixAndSceneIdAreSet) {
  struct Case {
    std::string prefix, scene;
  };
  for (const Case& c : std::vector<Case>{{"", "sc12ab34"}, {"ab12cd", ""}, {" \t", "sc12ab34"}, {"ab12cd", "\u3000"}}) {
    Config cfg = TestConfig();
    cfg.Prefix = c.prefix;
    cfg.SceneID = c.scene;
    EXPECT_FALSE(cfg.Enabled());
    auto begun = Begin(cfg);
    ASSERT_FALSE(begun);
    EXPECT_TRUE(begun.error().Is(ErrNotConfigured()));
    EXPECT_EQ(begun.error().Text(), "captcha: prefix/scene_id not configured");
    bool opened = false;
    auto solved = Solve(Context::Background(), cfg, [&](const std::string&) -> Result<> {
      opened = true;
      return {};
    });
    ASSERT_FALSE(solved);
    EXPECT_TRUE(solved.error().Is(ErrNotConfigured()));
    EXPECT_FALSE(opened);
  }
}

TEST_F(SessionTest, SolveOpensThePageWaitsAndCloses) {
  std::string opened_url;
  auto solved = Solve(Context::Background(), TestConfig(), [&](const std::string& url) -> Result<> {
    opened_url = url;
    auto page = Send("GET", url);
    if (!page || page->status != 200) return Fail(Error("page not served"));
    std::string base = url.substr(0, url.find("/?t="));
    auto posted = Send("POST", base + "/cb?t=" + url.substr(url.find("/?t=") + 4), "application/x-www-form-urlencoded",
                       "captchaVerifyParam=solved");
    if (!posted || posted->status != 200) return Fail(Error("result not taken"));
    return {};
  });
  ASSERT_TRUE(solved) << solved.error().Text();
  EXPECT_EQ(*solved, "solved");
  EXPECT_FALSE(Send("GET", opened_url)) << "still served after Solve";
}

TEST_F(SessionTest, SolveReportsOpenerFailuresAndTimeOuts) {
  static const Error no_window("no window available");
  std::string opened_url;
  auto failed = Solve(Context::Background(), TestConfig(), [&](const std::string& url) -> Result<> {
    opened_url = url;
    return Fail(no_window);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "captcha: open browser failed: no window available");
  EXPECT_TRUE(failed.error().Is(no_window));
  EXPECT_FALSE(Send("GET", opened_url)) << "still served after a failed opener";

  auto missing = Solve(Context::Background(), TestConfig(), nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "captcha: open browser failed: captcha: no browser opener");

  Config quick = TestConfig();
  quick.Timeout = 30ms;
  auto timed_out = Solve(Context::Background(), quick, [](const std::string&) -> Result<> { return {}; });
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().Is(ErrTimeout()));
}

TEST(SessionListen, NoLoopbackPortGivesTheListenError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime itself needs free descriptors; the release build runs this test";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a child process whose descriptor limit leaves no room for a socket.
  EXPECT_EXIT(
      {
        rlimit lim{};
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = 3;
        setrlimit(RLIMIT_NOFILE, &lim);
        auto s = Begin(TestConfig());
        bool ok = !s && HasPrefix(s.error().Text(), "captcha: listen loopback failed: listen tcp 127.0.0.1:0: ");
        fprintf(stderr, "%s\n", s ? "began" : s.error().Text().c_str());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "captcha: listen loopback failed");
}

}  // namespace
}  // namespace qb::captcha
