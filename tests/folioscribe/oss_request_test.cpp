// The signed PUT: what is signed, which headers go out, and which credentials are refused
// before anything is sent.
#include <gtest/gtest.h>

#include <clocale>

#include "base/strings.h"
#include "folioscribe/oss_request.h"

namespace qb::folioscribe {
namespace {

// 2026-12-17 04:10:06 UTC, a Thursday.
const SystemTime kNow = std::chrono::system_clock::from_time_t(1797480606);

// The accepted baseline: tests change one or more members of a copy, so a different outcome comes
// from that change.
StsCredentials Creds() {
  StsCredentials c;
  c.access_key_id = "STS.key-id";
  c.access_key_secret = "secret-value";
  c.security_token = "token-value";
  c.bucket = "papers";
  c.endpoint = "oss-cn-hangzhou.aliyuncs.com";
  return c;
}

// The placeholder keeps a missing header apart from one that is present but empty.
std::string Header(const http::Request& r, const char* name) { return r.headers.Get(name).value_or("<none>"); }

// The lines are method, Content-MD5, Content-Type, date, the token header and the resource. Only
// the token line disappears when there is no token; an empty MD5 still keeps its line, which is
// why the second text has two line breaks after PUT.
TEST(BuildSignedPutTest, StringToSignHasSixLinesWithTokenAndFiveWithout) {
  auto with = BuildSignedPut(Creds(), "doc.pdf", 10, "XrY7u+Ae7tCTyyK7j1rNww==", "application/pdf", kNow);
  ASSERT_TRUE(with.has_value()) << with.error().Text();
  EXPECT_EQ(with->string_to_sign,
            "PUT\nXrY7u+Ae7tCTyyK7j1rNww==\napplication/pdf\nThu, 17 Dec 2026 04:10:06 GMT\n"
            "x-oss-security-token:token-value\n/papers/doc.pdf");
  EXPECT_EQ(Header(with->request, "x-oss-security-token"), "token-value");

  StsCredentials no_token = Creds();
  // A token of blanks counts as no token: it must leave both the signed text and the headers,
  // since a header sent but not signed, or signed but not sent, would break the signature.
  no_token.security_token = "  ";
  auto without = BuildSignedPut(no_token, "doc.pdf", 10, "", "", kNow);
  ASSERT_TRUE(without.has_value()) << without.error().Text();
  EXPECT_EQ(without->string_to_sign,
            "PUT\n\napplication/octet-stream\nThu, 17 Dec 2026 04:10:06 GMT\n/papers/doc.pdf");
  EXPECT_FALSE(without->request.headers.Has("x-oss-security-token"));
  EXPECT_FALSE(without->request.headers.Has("Content-MD5"));
  EXPECT_EQ(Header(without->request, "Content-Type"), "application/octet-stream");
  // The signature is computed again from the returned text, so this ties the header to that text,
  // the key id and the secret. It does not check SignV1 itself against a known value.
  EXPECT_EQ(Header(without->request, "Authorization"),
            "OSS STS.key-id:" + SignV1("secret-value", without->string_to_sign));
}

TEST(BuildSignedPutTest, RequestLineHostAndLength) {
  struct Case {
    const char* name;
    std::string key;
    std::string endpoint;
    int64_t size;
    std::string url;
    std::string resource;  // last line of the string to sign
    // Here -1 stands for an undeclared length; sizes 0 and -1 both lead to it, while 5 is passed
    // on as 5.
    int64_t body_size;
  };
  const Case cases[] = {
      {"leading slashes are dropped", "///dir/a.pdf", "oss-cn-hangzhou.aliyuncs.com", 5,
       "https://papers.oss-cn-hangzhou.aliyuncs.com/dir/a.pdf", "/papers/dir/a.pdf", 5},
      {"scheme and trailing slash on the endpoint", "a.pdf", "https://oss-cn-hangzhou.aliyuncs.com/", 5,
       "https://papers.oss-cn-hangzhou.aliyuncs.com/a.pdf", "/papers/a.pdf", 5},
      {"the URL path is escaped, the signed resource is not", "报告 1.pdf", "localhost:8443", 5,
       "https://papers.localhost:8443/%E6%8A%A5%E5%91%8A%201.pdf", "/papers/报告 1.pdf", 5},
      {"size 0 declares no length", "a.pdf", "localhost:8443", 0, "https://papers.localhost:8443/a.pdf",
       "/papers/a.pdf", -1},
      {"negative size declares no length", "a.pdf", "localhost:8443", -1, "https://papers.localhost:8443/a.pdf",
       "/papers/a.pdf", -1},
  };
  for (const Case& c : cases) {
    StsCredentials creds = Creds();
    creds.endpoint = c.endpoint;
    auto put = BuildSignedPut(creds, c.key, c.size, "", "application/pdf", kNow);
    ASSERT_TRUE(put.has_value()) << c.name << ": " << put.error().Text();
    EXPECT_EQ(put->request.method, "PUT") << c.name;
    EXPECT_EQ(put->request.url, c.url) << c.name;
    // The line break in front makes the resource match as the whole last line. Without it, a
    // longer line that merely ends in "/papers/a.pdf" would pass too.
    EXPECT_TRUE(HasSuffix(put->string_to_sign, "\n" + c.resource)) << c.name << ": " << put->string_to_sign;
    EXPECT_EQ(put->request.body_size, c.body_size) << c.name;
    // The HTTP client declares the length from body_size; a header of our own would double it.
    EXPECT_FALSE(put->request.headers.Has("Content-Length")) << c.name;
  }
}

TEST(BuildSignedPutTest, DateIsTheHttpFormWhateverTheLocale) {
  // Any installed locale with other month names; the C locale when none is.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // The text is copied because a later setlocale call may overwrite the storage the returned
  // pointer refers to.
  std::string saved = previous ? previous : "C";
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "zh_CN.UTF-8"}) {
    // setlocale returns null and changes nothing when a locale is not installed, so the loop moves
    // on to the next name.
    if (std::setlocale(LC_ALL, name)) break;
  }
  auto put = BuildSignedPut(Creds(), "a.pdf", 1, "", "", kNow);
  // The locale belongs to the whole process, so it is restored before the first ASSERT; a failure
  // there would return early and leave the changed locale to the tests that follow.
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ(Header(put->request, "Date"), "Thu, 17 Dec 2026 04:10:06 GMT");
}

TEST(BuildSignedPutTest, UnusableCredentialsAreRefusedWithoutSecrets) {
  struct Case {
    const char* name;
    // The lambdas in the table capture nothing, so they convert to this plain function pointer.
    void (*edit)(StsCredentials&);
    const char* want;
  };
  const Case cases[] = {
      {"no key id", [](StsCredentials& c) { c.access_key_id = " "; },
       "oss: incomplete STS credentials (accessKeyId/accessKeySecret missing)"},
      {"no secret", [](StsCredentials& c) { c.access_key_secret = ""; },
       "oss: incomplete STS credentials (accessKeyId/accessKeySecret missing)"},
      {"line break inside the token", [](StsCredentials& c) { c.security_token = "tok\r\nX-Evil: 1"; },
       "oss: STS credential securityToken contains control characters"},
      {"control character in the key id", [](StsCredentials& c) { c.access_key_id = "id\x01"; },
       "oss: STS credential accessKeyId contains control characters"},
      {"no bucket", [](StsCredentials& c) { c.bucket = " "; },
       "oss: STS response missing upload target (bucket=\"\" endpoint=\"oss-cn-hangzhou.aliyuncs.com\"); server "
       "must return bucket/endpoint with the STS token"},
      {"no endpoint", [](StsCredentials& c) { c.endpoint = "https://"; },
       "oss: STS response missing upload target (bucket=\"papers\" endpoint=\"\"); server must return "
       "bucket/endpoint with the STS token"},
      {"endpoint with a path", [](StsCredentials& c) { c.endpoint = "evil.example/steal?x="; },
       "oss: STS response holds an invalid upload target (bucket=\"papers\" endpoint=\"evil.example/steal?x=\")"},
      {"bucket with user information", [](StsCredentials& c) { c.bucket = "x@evil.example"; },
       "oss: STS response holds an invalid upload target (bucket=\"x@evil.example\" "
       "endpoint=\"oss-cn-hangzhou.aliyuncs.com\")"},
  };
  for (const Case& c : cases) {
    StsCredentials creds = Creds();
    c.edit(creds);
    auto put = BuildSignedPut(creds, "a.pdf", 1, "", "", kNow);
    ASSERT_FALSE(put.has_value()) << c.name;
    EXPECT_EQ(put.error().Text(), c.want) << c.name;
    // Error texts tend to end up in logs, so the secret from Creds() must not appear in any of
    // these refusals.
    EXPECT_EQ(put.error().Text().find("secret-value"), std::string::npos);
  }
}

// Line breaks at the edges must be trimmed before the control character check; otherwise the key
// id "STS.key-id\n" would be refused, not cleaned.
TEST(BuildSignedPutTest, SurroundingBlanksOfCredentialsAreTrimmed) {
  StsCredentials padded = Creds();
  padded.access_key_id = " STS.key-id\n";
  padded.access_key_secret = "\tsecret-value ";
  padded.security_token = " token-value\r\n";
  padded.bucket = " papers ";
  auto a = BuildSignedPut(padded, "a.pdf", 1, "", "", kNow);
  auto b = BuildSignedPut(Creds(), "a.pdf", 1, "", "", kNow);
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a->request.url, b->request.url);
  EXPECT_EQ(a->string_to_sign, b->string_to_sign);
  // The secret is not part of the signed text, so comparing the signatures is what shows that its
  // padding was removed. The URL comparison covers the bucket.
  EXPECT_EQ(Header(a->request, "Authorization"), Header(b->request, "Authorization"));
}

TEST(BuildSignedPutTest, BadKeysAreRefusedBeforeSigning) {
  // The key "/" is empty once its leading slashes are dropped, so it fails like "". The other
  // three have an empty segment, a relative segment and a forbidden character.
  for (const char* key : {"", "/", "a//b", "a/../b", "x%y"}) {
    auto put = BuildSignedPut(Creds(), key, 1, "", "", kNow);
    ASSERT_FALSE(put.has_value()) << key;
    // Just the prefix is compared here; the exact text for each kind of bad key is checked in
    // ValidateObjectKeyTest.
    EXPECT_TRUE(HasPrefix(put.error().Text(), "oss: ")) << put.error().Text();
  }
}

}  // namespace
}  // namespace qb::folioscribe
