/*
 * Drives ApiClient against a fake Zotero server on this machine. Probe comes first: it makes one
 * request, checks status and headers, and yields the client on which file locations and JSON
 * resources are then asked for. Most tests replace the server's answers through an intercept and
 * compare how the error text begins, since the rest can depend on the system. Separate checks
 * cover the conversion of file URLs to paths.
 */
#include "datasource/zotero/api_client.h"

#include <gtest/gtest.h>

#include <memory>

#include "api_test_support.h"

namespace qb::datasource::zotero {
namespace {

using namespace std::chrono_literals;

TEST(ZoteroFileURL, FileURLsArePercentDecodedPaths) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"file:///Users/jane/a%20b/c+d.pdf", "/Users/jane/a b/c+d.pdf"},
      {"file:///%E8%AE%BA%E6%96%87.pdf", "/论文.pdf"},
      {"file:///bad%zz.pdf", "/bad%zz.pdf"},  // a malformed escape leaves the text undecoded
      {"file://host/share/x.pdf", "host/share/x.pdf"},
      {"/already/a/path", "/already/a/path"},
      {"https://example.org/x.pdf", "https://example.org/x.pdf"},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(FileURLToPath(url), path) << url;
  EXPECT_TRUE(IsLocalAbsolutePath("/a/b.pdf"));
  EXPECT_FALSE(IsLocalAbsolutePath("host/share/x.pdf"));
  EXPECT_FALSE(IsLocalAbsolutePath(""));
  // The explicit length of 16 keeps the NUL and what follows it in the view; built from the bare
  // literal, it would end after "/etc/passwd" and pass as a plain absolute path.
  EXPECT_FALSE(IsLocalAbsolutePath(std::string_view("/etc/passwd\0.pdf", 16)));
}

class ApiClientTest : public ApiLibraryTestBase {};

TEST_F(ApiClientTest, ProbeOutcomes) {
  Serve();
  auto garbage = fake::GarbageServer::Start();
  ASSERT_TRUE(garbage.has_value());
  struct Case {
    std::string name;
    std::string base;
    fake::Intercept intercept;
    std::string error_prefix;  // empty: success
  };
  // Makes an intercept that gives the same answer to whatever is asked. Status and headers are
  // captured by value because the returned function outlives this call.
  auto answer = [](int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return [status, headers](const fake::SeenRequest&) {
      return std::optional<fake::Answer>(fake::Answer{status, "{}", "application/json", headers});
    };
  };
  // The redirect leads to port 1 on this machine: a client that followed it would report a
  // connection failure or another answer in place of the 302. The last three cases do not use the
  // fake server, so they run without an intercept.
  const Case cases[] = {
      {"ok", fake_->base_url(), nullptr, ""},
      {"many trailing slashes", fake_->base_url() + "//", nullptr, ""},
      {"disabled", fake_->base_url(), answer(403), "zotero: local API is disabled"},
      {"no server id", fake_->base_url(), answer(200, {{"Zotero-API-Version", "3"}}),
       "zotero: response missing Zotero-Server-ID header"},
      {"server error", fake_->base_url(), answer(500), "zotero: probe returned 500"},
      {"redirect not followed", fake_->base_url(), answer(302, {{"Location", "http://127.0.0.1:1/"}}),
       "zotero: probe returned 302"},
      {"garbage", (*garbage)->base_url(), nullptr, "zotero: local API did not respond: "},
      {"nothing listening", ClosedBaseURL(), nullptr, "zotero: local API did not respond: "},
      {"not an address", "localhost:23119/api", nullptr, "zotero: build probe request failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null intercept brings back the fake's ordinary answers, so a case does not inherit the one
    // before it.
    fake_->SetIntercept(c.intercept);
    fake_->ClearRequests();
    auto client = ApiClient::Probe(Context::Background(), c.base, 2s);
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(client.has_value()) << client.error().Text();
      EXPECT_EQ((*client)->server_id(), "srv-test-1");
      EXPECT_EQ((*client)->api_version(), "3");
      // The base is kept without its extra slashes, so the "//" case ends up with the same base
      // and the same request path as the plain one.
      EXPECT_EQ((*client)->base(), fake_->base_url());
      // A successful probe costs exactly one request, and that request asks for a single item.
      EXPECT_EQ(fake_->Requests(), std::vector<std::string>{"/api/users/0/items?limit=1"});
      continue;
    }
    ASSERT_FALSE(client.has_value());
    EXPECT_TRUE(HasPrefix(client.error().Text(), c.error_prefix)) << client.error().Text();
    if (c.name == "disabled") {
      EXPECT_TRUE(client.error().Is(ErrLocalAPIDisabled()));
    }
  }
}

TEST_F(ApiClientTest, ProbeTimesOutWhenZoteroHangs) {
  Serve();
  // The handler may still be leaving the gate when the test body ends, so the gate lives as
  // long as the handler that holds it.
  auto gate = std::make_shared<fake::Gate>();
  fake_->SetIntercept([gate](const fake::SeenRequest&) {
    gate->Wait(10s);
    return std::optional<fake::Answer>();
  });
  // The 200 ms limit is far below the gate's 10 s, so the probe gives up while the handler is
  // still waiting.
  auto client = ApiClient::Probe(Context::Background(), fake_->base_url(), 200ms);
  // Opened right after the probe, before the assertions that may leave the test, so the handler
  // need not wait out its 10 s.
  gate->Open();
  ASSERT_FALSE(client.has_value());
  EXPECT_TRUE(HasPrefix(client.error().Text(), "zotero: local API did not respond: ")) << client.error().Text();
  // The text is the same as for a refused connection; only this check tells a timeout from it.
  EXPECT_TRUE(http::IsTimeout(client.error()));
}

TEST_F(ApiClientTest, FileLocationIsTakenFromZoteroOnlyAsAnAbsoluteLocalPath) {
  Serve();
  ASSERT_OK_AND_ASSIGN(client, ApiClient::Probe(Context::Background(), fake_->base_url()));
  struct Case {
    std::string name;
    fake::Answer answer;
    std::string want;  // a path, or the beginning of the error
    bool ok;
  };
  // The location comes from the body of a 200 or from the Location header of a 302, which is read
  // and not followed. The body's trailing newline is dropped and escapes are decoded, so
  // "a%20b.pdf" becomes "a b.pdf". With a host, the decoded text is "server/share/x.pdf", which is
  // not absolute and is refused; %00 decodes to a NUL and is refused as well.
  const Case cases[] = {
      {"file URL", {200, "file:///Users/jane/a%20b.pdf\n", "text/plain", {}}, "/Users/jane/a b.pdf", true},
      {"redirect to a file URL",
       {302, "", "text/plain", {{"Location", "file:///Users/jane/%E8%AE%BA.pdf"}}},
       "/Users/jane/论.pdf",
       true},
      {"redirect without Location", {302, "", "text/plain", {}}, "zotero: attachment location missing Location header", false},
      {"no file", {404, "Not found", "text/plain", {}}, "zotero: attachment location returned 404 (expected 200)", false},
      {"file URL with a host", {200, "file://server/share/x.pdf", "text/plain", {}},
       "zotero: attachment location \"file://server/share/x.pdf\" is not a local file", false},
      {"web URL", {200, "https://example.org/x.pdf", "text/plain", {}},
       "zotero: attachment location \"https://example.org/x.pdf\" is not a local file", false},
      {"NUL in the path", {200, "file:///etc/passwd%00.pdf", "text/plain", {}}, "zotero: attachment location ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing the case by reference works because the call below gets its answer before this
    // turn of the loop ends.
    fake_->SetIntercept([&](const fake::SeenRequest&) { return std::optional<fake::Answer>(c.answer); });
    auto path = client->ItemFileLocation(Context::Background(), "ABCD2345");
    if (c.ok) {
      ASSERT_TRUE(path.has_value()) << path.error().Text();
      EXPECT_EQ(*path, c.want);
    } else {
      ASSERT_FALSE(path.has_value()) << *path;
      EXPECT_TRUE(HasPrefix(path.error().Text(), c.want)) << path.error().Text();
    }
  }
}

TEST_F(ApiClientTest, AKeyNeverLeavesItsPathElement) {
  Serve();
  ASSERT_OK_AND_ASSIGN(client, ApiClient::Probe(Context::Background(), fake_->base_url()));
  fake_->ClearRequests();
  auto path = client->ItemFileLocation(Context::Background(), "../../x?y=1");
  ASSERT_FALSE(path.has_value());
  // Dots, slashes, the question mark and the equals sign are all percent-encoded, so the key
  // remains one path element: it can neither climb to another resource nor start a query.
  EXPECT_EQ(fake_->Requests(), std::vector<std::string>{"/api/users/0/items/%2E%2E%2F%2E%2E%2Fx%3Fy%3D1/file/view/url"});
}

TEST_F(ApiClientTest, JsonRequestsFailOnStatusAndUndecodableAnswers) {
  Serve();
  ASSERT_OK_AND_ASSIGN(client, ApiClient::Probe(Context::Background(), fake_->base_url()));
  // Accepts whatever JSON it is given, so the failures in the table come from the client and not
  // from this callback.
  auto accept = [](const json::Json&) -> Result<> { return {}; };
  struct Case {
    std::string name;
    fake::Answer answer;
    std::string want;
  };
  // Status is judged before the body: the 404 and the 302 are reported by number, and only the 200
  // with HTML gets as far as a parse error.
  const Case cases[] = {
      {"not found", {404, "Not found", "text/plain", {}}, "zotero: users/0/things returned 404"},
      {"redirect", {302, "", "text/plain", {{"Location", "/elsewhere"}}}, "zotero: users/0/things returned 302"},
      {"garbage body", {200, "<html>oops", "text/html", {}}, "zotero: response parse failed (users/0/things): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->SetIntercept([&](const fake::SeenRequest&) { return std::optional<fake::Answer>(c.answer); });
    auto r = client->GetJSON(Context::Background(), "users/0/things", accept);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(HasPrefix(r.error().Text(), c.want)) << r.error().Text();
  }
  // The ordinary answer is needed here, because the callback is reached only after a good status
  // and valid JSON.
  fake_->SetIntercept(nullptr);
  auto refuse = [](const json::Json&) -> Result<> { return Fail(Error("no good")); };
  auto r = client->GetJSON(Context::Background(), "users/0/collections", refuse);
  ASSERT_FALSE(r.has_value());
  // An error from the callback is wrapped like a syntax error, with the path asked for, so callers
  // see one kind of failure for unusable content.
  EXPECT_EQ(r.error().Text(), "zotero: response parse failed (users/0/collections): no good");

  Context cancelled = Context::Background().WithCancel();
  // Cancelled before the request is made; the error must still match ErrCanceled through whatever
  // the client wraps around it.
  cancelled.Cancel();
  auto c = client->GetJSON(cancelled, "users/0/collections", accept);
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(c.error().Is(ErrCanceled())) << c.error().Text();
}

}  // namespace
}  // namespace qb::datasource::zotero
