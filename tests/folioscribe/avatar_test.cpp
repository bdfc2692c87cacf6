// The avatar: which addresses are fetched, and the download itself against the fake storage.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "fixture.h"
#include "folioscribe/avatar.h"

namespace qb::folioscribe::testing {
namespace {

// Runs AvatarTarget over a table and flattens its result to one string, so that an accepted URL
// and a refusal are compared against the same field.
TEST(AvatarTargetTest, OnlyStorageHostsAreFetched) {
  struct Case {
    const char* name;
    std::string avatar;
    std::string want;  // the URL, or "error: <text>"
    // How often the credentials callback must run: 0 where the address alone settles the matter
    // (blank, provider host, malformed), 1 where the verdict or the URL needs the storage
    // endpoint.
    int sts_calls;
  };
  // The sub-domain rows hinge on the dot: "cdn.oss.example.net" ends in ".oss.example.net" and
  // passes, while "eviloss.example.net" ends in the same letters without the dot and is refused.
  const Case cases[] = {
      {"none", "  ", "", 0},
      {"provider host needs no credentials", "https://b.oss-cn-hangzhou.aliyuncs.com/a/x.png?v=1",
       "https://b.oss-cn-hangzhou.aliyuncs.com/a/x.png?v=1", 0},
      {"host name compared in lower case, port kept", "https://B.OSS-CN-X.ALIYUNCS.COM:443/x.png",
       "https://b.oss-cn-x.aliyuncs.com:443/x.png", 0},
      {"the storage endpoint's own sub-domain", "https://cdn.oss.example.net/x.png", "https://cdn.oss.example.net/x.png",
       1},
      {"the storage endpoint itself", "https://oss.example.net/x.png", "https://oss.example.net/x.png", 1},
      {"blanks in the path are escaped", "https://b.oss-cn-x.aliyuncs.com/my avatar.png",
       "https://b.oss-cn-x.aliyuncs.com/my%20avatar.png", 0},
      {"plain http", "http://b.oss-cn-x.aliyuncs.com/x.png",
       "error: folioscribe: avatar url rejected: \"http://b.oss-cn-x.aliyuncs.com/x.png\"", 0},
      {"user information", "https://evil.example@b.oss-cn-x.aliyuncs.com/x.png",
       "error: folioscribe: avatar url rejected: \"https://evil.example@b.oss-cn-x.aliyuncs.com/x.png\"", 0},
      {"another host", "https://evil.example/x.png", "error: folioscribe: avatar url host not allowed: \"evil.example\"",
       1},
      {"a look-alike of the provider", "https://b.aliyuncs.com.evil.example/x.png",
       "error: folioscribe: avatar url host not allowed: \"b.aliyuncs.com.evil.example\"", 1},
      {"the provider's bare domain", "https://aliyuncs.com/x.png",
       "error: folioscribe: avatar url host not allowed: \"aliyuncs.com\"", 1},
      {"a suffix that is no sub-domain", "https://evilOSS.example.net/x.png",
       "error: folioscribe: avatar url host not allowed: \"eviloss.example.net\"", 1},
      {"control character", "https://b.oss-cn-x.aliyuncs.com/x\n.png",
       "error: folioscribe: avatar url invalid: parse \"https://b.oss-cn-x.aliyuncs.com/x\\n.png\": invalid control "
       "character in URL",
       0},
      {"object key", "/avatars/u 1.png", "https://papers.OSS.example.net/avatars/u%201.png", 1},
      {"object key with a query", "avatars/u.png?x=1", "error: folioscribe: avatar object key invalid: \"avatars/u.png?x=1\"",
       0},
      {"object key climbing up", "avatars/../secret", "error: folioscribe: avatar object key invalid: \"avatars/../secret\"",
       0},
  };
  for (const Case& c : cases) {
    int calls = 0;
    auto url = AvatarTarget(c.avatar, [&]() -> Result<StsCredentials> {
      ++calls;
      StsCredentials creds;
      creds.bucket = "papers";
      // Scheme, upper case and trailing slash are deliberate. The object key row expects them
      // reduced to "papers.OSS.example.net", with the case kept, while host comparison ignores
      // case: "cdn.oss.example.net" still counts as a sub-domain.
      creds.endpoint = "https://OSS.example.net/";
      return creds;
    });
    EXPECT_EQ(url ? *url : "error: " + url.error().Text(), c.want) << c.name;
    EXPECT_EQ(calls, c.sts_calls) << c.name;
  }
}

// A failing callback reads differently by address form: for a URL on an unknown host the cause is
// wrapped in "avatar host not verifiable", for an object key it is passed on unchanged.
TEST(AvatarTargetTest, CredentialProblems) {
  auto failing = [] { return Result<StsCredentials>(Fail(Error("auth: no local session"))); };
  auto url = AvatarTarget("https://cdn.example.net/x.png", failing);
  ASSERT_FALSE(url.has_value());
  EXPECT_EQ(url.error().Text(), "folioscribe: avatar host not verifiable: auth: no local session");
  auto key = AvatarTarget("avatars/x.png", failing);
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().Text(), "auth: no local session");

  for (const auto& [bucket, endpoint] : std::vector<std::pair<std::string, std::string>>{
           {"", "oss.example.net"}, {"b", ""}, {"b/x", "oss.example.net"}, {"b", "evil.example/x?"}}) {
    // The initializer is positional, with bucket fourth and endpoint fifth, so reordering the
    // members of StsCredentials changes what this loop tests.
    auto r = AvatarTarget("avatars/x.png", [&] { return Result<StsCredentials>(StsCredentials{"", "", "", bucket, endpoint, ""}); });
    ASSERT_FALSE(r.has_value()) << bucket << " " << endpoint;
    EXPECT_TRUE(HasPrefix(r.error().Text(), "folioscribe: avatar url unavailable (bucket=")) << r.error().Text();
  }
}

class AvatarDownloadTest : public CloudTest {};

TEST_F(AvatarDownloadTest, DownloadsFromTheStorage) {
  // The profile names an object key.
  auto bytes = client_->DownloadAvatar(ctx_, kAvatarKey);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().Text();
  EXPECT_EQ(*bytes, kAvatarBytes);

  // A URL on the storage endpoint.
  std::string url = "https://" + fake_->Bucket() + "." + fake_->OssEndpoint() + "/" + kAvatarKey;
  auto by_url = client_->DownloadAvatar(ctx_, url);
  ASSERT_TRUE(by_url.has_value()) << by_url.error().Text();
  EXPECT_EQ(*by_url, kAvatarBytes);
  // Counted before the calls below, so 2 means one storage request for each of the two downloads
  // above.
  EXPECT_EQ(Requests("OssGet").size(), 2u);

  // Having no avatar is a success with empty bytes, not an error; callers have to tell the two
  // apart by the size.
  auto none = client_->DownloadAvatar(ctx_, "");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // The key is well formed, so it passes the address check and the failure comes from the
  // storage's own 404.
  auto missing = client_->DownloadAvatar(ctx_, "avatars/nobody.png");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "folioscribe: avatar download returned 404");
}

TEST_F(AvatarDownloadTest, RefusedAddressesAreNeverRequested) {
  // The port is the fake storage's own, so the loopback address names a listening server and its
  // refusal cannot be mistaken for a failed connection.
  const std::string port = std::to_string(fake_->OssPort());
  for (const std::string& avatar : {"https://127.0.0.1:" + port + "/" + kAvatarKey,
                                    "http://" + fake_->Bucket() + "." + fake_->OssEndpoint() + "/" + kAvatarKey,
                                    "https://u:p@" + fake_->Bucket() + "." + fake_->OssEndpoint() + "/" + kAvatarKey}) {
    auto r = client_->DownloadAvatar(ctx_, avatar);
    ASSERT_FALSE(r.has_value()) << avatar;
    // The prefix stops before the reason, because the rows fail different checks: a host that is
    // not allowed, plain http, and user information.
    EXPECT_TRUE(HasPrefix(r.error().Text(), "folioscribe: avatar url ")) << r.error().Text();
  }
  // Checked once after the loop, so it covers the three addresses together.
  EXPECT_TRUE(Requests("OssGet").empty());
}

}  // namespace
}  // namespace qb::folioscribe::testing
