// Where an object goes: endpoint normalisation, upload-target checks and object keys.
#include <gtest/gtest.h>

#include "folioscribe/oss_target.h"

namespace qb::folioscribe {
namespace {

TEST(NormalizeEndpointTest, SchemeAndSlashesAreDropped) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"oss-cn-hangzhou.aliyuncs.com", "oss-cn-hangzhou.aliyuncs.com"},
      {" https://oss-cn-hangzhou.aliyuncs.com/ ", "oss-cn-hangzhou.aliyuncs.com"},
      {"http://oss-cn-hangzhou.aliyuncs.com//", "oss-cn-hangzhou.aliyuncs.com"},
      // Each prefix is removed once, https first: a doubled scheme is not a host.
      {"https://http://host", "host"},
      {"HTTPS://host", "HTTPS://host"},
      {"", ""},
      {"  /  ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeEndpoint(c.in), c.want) << c.in;
}

TEST(UploadTargetTest, OnlyHostNameCharactersPass) {
  for (const char* ok : {"oss-cn-hangzhou.aliyuncs.com", "localhost:8443", "a-b.c1"}) {
    EXPECT_TRUE(ValidEndpoint(ok)) << ok;
  }
  // A port needs at least one digit and nothing but digits, and there may be just one colon:
  // "host:", "host:99999x" and "host:443:1" each break one of these rules.
  for (const char* bad : {"", "evil.com/path", "user@evil.com", "evil.com#x", "a..b", "host:", "host:99999x",
                          "host:443:1", "evil.com\\x", "ho st", "host\r\nX-Injected: 1", ".host"}) {
    EXPECT_FALSE(ValidEndpoint(bad)) << bad;
  }
  EXPECT_TRUE(ValidBucketName("fake-bucket"));
  // The bucket becomes the first label of the URL's host, so a dot, slash or @ in it would change
  // which host is addressed. The last entry is 64 letters, one more than a DNS label may hold.
  for (const std::string& bad : {std::string(), std::string("a.b"), std::string("a/b"), std::string("a@b"),
                                 std::string(64, 'a')}) {
    EXPECT_FALSE(ValidBucketName(bad)) << bad;
  }
}

TEST(ValidateObjectKeyTest, RefusedKeysNameTheirFault) {
  struct Case {
    std::string key;
    const char* want;  // "" for a valid key
  };
  // The order of the checks shows in the texts: a trailing tab is reported as a trailing space,
  // not as a control character. Keys are quoted with escapes, so the message stays printable.
  // Literals are split after \x01 and \x7f because a hex escape would otherwise take the following
  // "b" as another digit.
  const Case cases[] = {
      {"Abc_DEF-123.pdf", ""},
      {"dir/sub/file name.pdf", ""},
      {"论文/文件.pdf", ""},
      {"", "oss: empty object key"},
      {" a.pdf", "oss: object key has leading/trailing space: \" a.pdf\""},
      {"a.pdf\t", "oss: object key has leading/trailing space: \"a.pdf\\t\""},
      {"a\\b", "oss: object key contains illegal character (\\ ? # %): \"a\\\\b\""},
      {"a?b", "oss: object key contains illegal character (\\ ? # %): \"a?b\""},
      {"a#b", "oss: object key contains illegal character (\\ ? # %): \"a#b\""},
      {"a%2e", "oss: object key contains illegal character (\\ ? # %): \"a%2e\""},
      {std::string("a\x01") + "b", "oss: object key contains control character: \"a\\x01b\""},
      {"a\x7f" "b", "oss: object key contains control character: \"a\\x7fb\""},
      {"a//b", "oss: object key contains empty or relative path segment: \"a//b\""},
      {"dir/", "oss: object key contains empty or relative path segment: \"dir/\""},
      {"a/./b", "oss: object key contains empty or relative path segment: \"a/./b\""},
      {"../b", "oss: object key contains empty or relative path segment: \"../b\""},
  };
  for (const Case& c : cases) {
    auto r = ValidateObjectKey(c.key);
    // An empty want marks a key that must be accepted; "dir/" is not one of them, as its last
    // segment is empty.
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(r.has_value()) << c.key << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r.has_value()) << c.key;
      EXPECT_EQ(r.error().Text(), c.want);
    }
  }
}

}  // namespace
}  // namespace qb::folioscribe
