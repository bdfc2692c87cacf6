#include "http/client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "http/url.h"

namespace qb::http {
namespace {

using namespace std::chrono_literals;

// A loopback server on a port the system picks, running on its own thread.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(httplib::Server&)> routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() { server_.stop(); }
  std::string Url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::jthread thread_;
};

class StringSource : public BodySource {
 public:
  explicit StringSource(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  Result<size_t> Read(char* buffer, size_t n) override {
    size_t take = std::min({n, chunk_, data_.size() - offset_});
    std::memcpy(buffer, data_.data() + offset_, take);
    offset_ += take;
    return take;
  }

 private:
  std::string data_;
  size_t chunk_;
  size_t offset_ = 0;
};

TEST(Client, SendsHeadersAndBodiesAndReadsAnswers) {
  LoopbackServer server([](httplib::Server& s) {
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      std::string info = req.method + "|" + req.get_header_value("X-Test") + "|" + req.get_header_value("Content-Type") +
                         "|" + req.get_header_value("Content-Length") + "|" + req.body;
      res.set_header("X-Reply", "yes");
      res.set_content(info, "text/plain");
    });
    s.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Content-Length") + "|" + req.get_header_value("Transfer-Encoding") + "|" +
                          std::to_string(req.body.size()),
                      "text/plain");
    });
  });
  Client client;
  Request post;
  post.method = "POST";
  post.url = server.Url("/echo");
  post.headers.Set("x-test", "1");
  post.headers.Set("X-Test", "2");  // replaces, whatever the case
  post.headers.Set("Content-Type", "application/json");
  post.body = R"({"a":1})";
  auto r = client.Do(Context::Background(), post);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "POST|2|application/json|7|{\"a\":1}");
  EXPECT_EQ(r->headers.Get("x-reply"), "yes");

  Request bodyless;
  bodyless.method = "POST";
  bodyless.url = server.Url("/echo");
  r = client.Do(Context::Background(), bodyless);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "POST|||0|") << "a body-less POST declares no content type";

  std::string big(300000, 'x');
  StringSource known(big, 7000);
  Request put;
  put.method = "PUT";
  put.url = server.Url("/echo");
  put.body_stream = &known;
  put.body_size = static_cast<int64_t>(big.size());
  r = client.Do(Context::Background(), put);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "300000||300000");

  StringSource unknown(big, 5000);
  put.body_stream = &unknown;
  put.body_size = -1;
  r = client.Do(Context::Background(), put);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->body, "|chunked|300000");
}

TEST(Client, ReusesConnectionsAndNeverFollowsRedirects) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    s.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
  });
  Client client;
  Request get;
  get.url = server.Url("/ok");
  auto first = client.Do(Context::Background(), get);
  auto second = client.Do(Context::Background(), get);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->new_connections, 1);
  EXPECT_EQ(second->new_connections, 0);
  get.url = server.Url("/moved");
  auto moved = client.Do(Context::Background(), get);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->status, 302);
}

TEST(Client, LimitsTheAnswerAndDecodesGzip) {
  LoopbackServer server([](httplib::Server& s) {
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'a'), "application/octet-stream");
    });
    s.Get("/text", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Accept", req.get_header_value("Accept-Encoding"));
      res.set_content(std::string(5000, 'z'), "text/plain");
    });
  });
  Client client;
  Request get;
  get.url = server.Url("/big");
  get.max_response_bytes = 1000;
  auto r = client.Do(Context::Background(), get);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), 1000u);
  EXPECT_TRUE(r->truncated);

  get.url = server.Url("/text");
  get.max_response_bytes = 1 << 20;
  r = client.Do(Context::Background(), get);
  ASSERT_TRUE(r.has_value());
  // Only gzip is asked for: a peer that could compress otherwise (brotli costs a server
  // milliseconds an answer) answers in gzip, which is decoded.
  EXPECT_EQ(r->headers.Get("X-Accept"), "gzip");
  EXPECT_EQ(r->headers.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(r->body, std::string(5000, 'z'));
}

TEST(Client, TransportFailuresTimeoutsAndCancellation) {
  std::atomic<bool> release{false};
  LoopbackServer server([&](httplib::Server& s) {
    s.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 200 && !release; ++i) std::this_thread::sleep_for(10ms);
      res.set_content("late", "text/plain");
    });
  });

  Client fast({.timeout = 100ms});
  Request slow;
  slow.url = server.Url("/slow");
  auto timed_out = fast.Do(Context::Background(), slow);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_TRUE(IsTimeout(timed_out.error()));
  EXPECT_FALSE(IsContextError(timed_out.error()));
  EXPECT_EQ(timed_out.error().Text().rfind("Get \"" + slow.url + "\": timeout: ", 0), 0u) << timed_out.error().Text();

  Client client;
  Context ctx = Context::Background().WithCancel();
  std::jthread canceller([ctx] {
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  auto cancelled = client.Do(ctx, slow);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_TRUE(cancelled.error().Is(ErrCanceled()));
  EXPECT_EQ(cancelled.error().As<TransportError>(), nullptr);

  // The texts of failures name the address without its user information, query or fragment.
  Request slow_with_secrets = slow;
  slow_with_secrets.url = "http://ops:s3cret@" + slow.url.substr(std::string_view("http://").size()) + "?token=t0k";
  auto deadline = client.Do(Context::Background().WithTimeout(80ms), slow_with_secrets);
  ASSERT_FALSE(deadline.has_value());
  EXPECT_TRUE(deadline.error().Is(ErrDeadlineExceeded())) << deadline.error().Text();
  EXPECT_EQ(deadline.error().Text(), "Get \"" + slow.url + "\": context deadline exceeded");
  release = true;

  Request refused;
  refused.url = "http://ops:s3cret@127.0.0.1:1/x?token=t0k#f";
  auto r = client.Do(Context::Background(), refused);
  ASSERT_FALSE(r.has_value());
  auto* t = r.error().As<TransportError>();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->connect_failed);
  EXPECT_FALSE(t->timeout);
  EXPECT_EQ(r.error().Text(), "Get \"http://127.0.0.1:1/x\": " + t->detail);
}

TEST(Url, EscapingAndRedaction) {
  EXPECT_EQ(EscapePath("a b/中?#%"), "a%20b/%E4%B8%AD%3F%23%25");
  EXPECT_EQ(QueryEscape("a b&c"), "a+b%26c");
  EXPECT_EQ(EncodeQuery({{"b", "2"}, {"a", "x y"}}), "a=x+y&b=2");
  std::string out;
  EXPECT_TRUE(PercentDecode("%E4%B8%AD%20x", out));
  EXPECT_EQ(out, "中 x");
  EXPECT_FALSE(PercentDecode("%4", out));
  EXPECT_FALSE(PercentDecode("%zz", out));
}

// A usable address shows its scheme, host and path; any other text loses everything after its
// scheme up to its last "@", since a password may hold "/", "?", "#" or "@" and end anywhere.
TEST(Url, RedactionLeavesNoUserInformationQueryOrFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:pw@gw.example:8443/restapi/x?token=1#f", "https://gw.example:8443/restapi/x"},
      {"http://user:pw@[::1]:8080/restapi?x=1#f", "http://[::1]:8080/restapi"},
      {"https://gw.example/a@b/c", "https://gw.example/a@b/c"},
      {"https://user:pw@gw.example/team@lab/restapi", "https://gw.example/team@lab/restapi"},
      {"ftp://user:pw@gw.example/restapi", "ftp://gw.example/restapi"},
      {"https://user:p@ss@gw.example", "https://gw.example"},
      {"https://user:pw@exämple.org/restapi", "https://exämple.org/restapi"},
      {"not a url", "not a url"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      // Texts that are no usable URL, user information and all.
      {"user:pw@gw.example/restapi?token=1", "gw.example/restapi"},
      {"https://user:pw@/restapi#f", "https:///restapi"},
      {"gw.example/a@b", "b"},
      {"http:/alice:Pw@127.0.0.1:1/restapi\xff", "http:/127.0.0.1:1/restapi\xff"},
      {"https://alice:Se/cret@gw.example/abc", "https://gw.example/abc"},
      {"http://alice:Lft/Rgt@127.0.0.1:57289/restapi", "http://127.0.0.1:57289/restapi"},
      {"http://alice:Lft?Rgt@127.0.0.1:57289/restapi", "http://127.0.0.1:57289/restapi"},
      {"http://alice:Lft#Rgt@127.0.0.1:57289/restapi", "http://127.0.0.1:57289/restapi"},
      {"https://alice:pw@gw.example/rest api?token=1", "https://gw.example/rest api"},
      // An "@" that an input method typed as a look-alike, or escaped, ends user information too;
      // a password left without its "@" is dropped from its ":" on.
      {"http://alice:Zq9Secret\uFF20127.0.0.1:9/restapi", "http://127.0.0.1:9/restapi"},
      {"http://alice:Zq9Secret\uFE6B127.0.0.1:9/restapi", "http://127.0.0.1:9/restapi"},
      {"http://alice:Zq9Secret%40127.0.0.1:9/restapi", "http://127.0.0.1:9/restapi"},
      {"http://alice:Zq9\uFF20Sec@ret\uFF20gw.example/restapi", "http://gw.example/restapi"},
      {"http://alice:Zq9Secret/restapi", "http://alice"},
      {"http://alice:Zq9/Secret", "http://alice"},
      {"https://gw.example:8443x/restapi", "https://gw.example"},
      {"http://[::1]:80/rest api", "http://[::1]:80/rest api"},
      {"http://[::1]:8o/restapi", "http://[::1]"},
      {"https:gw.example/restapi", "https:gw.example/restapi"},
      {"htps://gw.exämple.org/restapi", "htps://gw.exämple.org/restapi"},
      {"https://gw.example:/rest api", "https://gw.example:/rest api"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(RedactURL(url), shown) << url;
}

}  // namespace
}  // namespace qb::http
