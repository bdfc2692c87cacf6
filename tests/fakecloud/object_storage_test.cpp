// The fake's object storage: signed PUTs over TLS checked against the published header
// signature rules, the temporary credentials the gateway handed out, the Date window and the
// Content-MD5; public GETs for avatars.
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "fakecloud/oss_signature.h"
#include "fixture.h"

namespace qb::fakecloud::testing {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Gives each test a running fake on an adjustable clock, a signed-in user and a set of temporary
// credentials. The steps build on each other: the clock goes into the options, and the login comes
// before the credentials are requested.
class ObjectStorageTest : public FakeCloudTest {
 protected:
  void SetUp() override {
    FakeCloudTest::SetUp();
    StartFake(StandardOptions(clock_.get()));
    Login();
    sts_ = Sts();
  }

  // A plain text search rather than an XML parser: it takes what lies between the first opening
  // and the first closing tag, and gives "" when either is absent. For "Code" the start moves 4 +
  // 2 = 6 characters, past "<Code>", so "<Code>AccessDenied</Code>" gives "AccessDenied".
  static std::string Tag(const std::string& xml, const std::string& name) {
    size_t begin = xml.find("<" + name + ">");
    size_t end = xml.find("</" + name + ">");
    if (begin == std::string::npos || end == std::string::npos) return "";
    begin += name.size() + 2;
    return xml.substr(begin, end - begin);
  }

  // Temporary credentials as JSON; the tests read accessKeyId, accessKeySecret and securityToken
  // from it.
  json::Json sts_;
};

TEST_F(ObjectStorageTest, SignedPutStoresTheObjectAndKeepsNoSecret) {
  const std::string content = "%PDF-1.7 some bytes";
  HttpReply r = SignedPut(sts_, "Abcdefghijklmnopqrstu.pdf", content);
  ASSERT_TRUE(r.ok()) << curl_easy_strerror(r.code);
  EXPECT_EQ(r.status, 200) << r.body;
  // The double quotes are part of the ETag value, around the MD5 in upper-case hex.
  EXPECT_EQ(r.headers["etag"], "\"" + ToUpperASCII(Md5Hex(content)) + "\"");
  EXPECT_EQ(fake_->ObjectContent("Abcdefghijklmnopqrstu.pdf"), content);

  ASSERT_EQ(fake_->Count("OssPut"), 1u);
  std::string journaled = fake_->Bodies("OssPut").front();
  // The journal identifies the upload by its digest, in lower-case hex here, while the checks
  // below bar the content and the credentials from both journal and dump.
  EXPECT_NE(journaled.find(Md5Hex(content)), std::string::npos);
  std::string everything = json::Dump(fake_->Dump()) + journaled;
  for (const char* secret : {"securityToken", "accessKeySecret"}) {
    EXPECT_EQ(everything.find(sts_.value(secret, "")), std::string::npos) << secret;
  }
  EXPECT_EQ(everything.find("%PDF-1.7"), std::string::npos) << "file content stays out of journal and dump";
}

TEST_F(ObjectStorageTest, RefusesWhatTheStorageServiceRefuses) {
  // One way to break a valid signed PUT, and the refusal it must cause. `spoil` edits the call
  // after signing, so the signature still covers the original values.
  struct Case {
    std::string name;
    std::function<void(HttpCall&)> spoil;
    seconds clock_shift;  // applied to the fake's clock after signing
    long status;
    std::string code;
  };
  // A second set of issued credentials lets a case pair a known access key with a secret or token
  // from another set, which shows that the parts must belong together.
  auto other_sts = Sts();
  // The expected code also fixes which check answers. A changed body gives InvalidDigest rather
  // than SignatureDoesNotMatch, because the signature covers the Content-MD5 header and not the
  // body itself.
  std::vector<Case> cases = {
      {"no signature", [](HttpCall& c) { SetHeader(c, "Authorization", ""); }, seconds(0), 403, "AccessDenied"},
      {"not the OSS scheme", [](HttpCall& c) { SetHeader(c, "Authorization", "Bearer x"); }, seconds(0), 400,
       "InvalidArgument"},
      {"access key never issued", [](HttpCall& c) { SetHeader(c, "Authorization", "OSS STS.NOPE:abc="); }, seconds(0),
       403, "InvalidAccessKeyId"},
      {"signed with another secret",
       [&](HttpCall& c) {
         SetHeader(c, "Authorization", "OSS " + sts_.value("accessKeyId", "") + ":" +
                                           OssSign(other_sts.value("accessKeySecret", ""), "PUT\n"));
       },
       seconds(0), 403, "SignatureDoesNotMatch"},
      {"content type changed after signing", [](HttpCall& c) { SetHeader(c, "Content-Type", "text/plain"); },
       seconds(0), 403, "SignatureDoesNotMatch"},
      {"security token missing", [](HttpCall& c) { SetHeader(c, "x-oss-security-token", ""); }, seconds(0), 403,
       "InvalidSecurityToken"},
      {"security token of other credentials",
       [&](HttpCall& c) { SetHeader(c, "x-oss-security-token", other_sts.value("securityToken", "")); }, seconds(0),
       403, "InvalidSecurityToken"},
      {"no Date", [](HttpCall& c) { SetHeader(c, "Date", ""); }, seconds(0), 403, "AccessDenied"},
      {"Date in another form", [](HttpCall& c) { SetHeader(c, "Date", "Sunday, 06-Nov-94 08:49:37 GMT"); },
       seconds(0), 403, "AccessDenied"},
      {"Date 16 minutes old", [](HttpCall&) {}, minutes(16), 403, "RequestTimeTooSkewed"},
      {"Date 16 minutes ahead", [](HttpCall&) {}, -minutes(16), 403, "RequestTimeTooSkewed"},
      {"body differs from Content-MD5", [](HttpCall& c) { c.body = "tampered body"; }, seconds(0), 400,
       "InvalidDigest"},
      {"another bucket", [&](HttpCall& c) { SetHeader(c, "Host", "other-bucket." + fake_->OssEndpoint()); },
       seconds(0), 404, "NoSuchBucket"},
      {"no bucket", [&](HttpCall& c) { SetHeader(c, "Host", fake_->OssEndpoint()); }, seconds(0), 400,
       "InvalidBucketName"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Signed anew for each case, so one case's edits do not reach the next.
    HttpCall call = SignedPutCall(sts_, "Refusedabcdefghijklmn.pdf", "original body");
    c.spoil(call);
    // The call was signed before the shift: moving the clock by +16 minutes makes its Date 16
    // minutes old on arrival, and -16 puts it as far ahead. The opposite shift after the request
    // restores the time for the next case.
    clock_->Advance(c.clock_shift);
    HttpReply r = Send(call);
    clock_->Advance(-c.clock_shift);
    ASSERT_TRUE(r.ok()) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(Tag(r.body, "Code"), c.code) << r.body;
    EXPECT_EQ(r.body.find(sts_.value("securityToken", "")), std::string::npos);
  }
  // The cases share one key, so a single lookup shows that no refused PUT stored anything.
  EXPECT_FALSE(fake_->ObjectContent("Refusedabcdefghijklmn.pdf").has_value());

  // The window is 15 minutes either way.
  HttpCall late = SignedPutCall(sts_, "Latebcdefghijklmnopqr.pdf", "late");
  // 14 minutes passes where 16 in the table fails, which brackets the limit without touching its
  // exact edge.
  clock_->Advance(minutes(14));
  EXPECT_EQ(Send(late).status, 200);
  clock_->Advance(-minutes(14));

  // Comes last because sts_ is unusable from here on. The PUT is signed after the expiry with a
  // current Date, so the refusal is due to the credentials and not to the time window.
  fake_->ExpireStsCredentials();
  HttpReply expired = SignedPut(sts_, "Expiredefghijklmnopqr.pdf", "x");
  EXPECT_EQ(expired.status, 403);
  EXPECT_EQ(Tag(expired.body, "Code"), "SecurityTokenExpired");
}

TEST_F(ObjectStorageTest, CanonicalizesOssHeadersAndDecodesTheKey) {
  // Non-ASCII characters and a space make the raw key differ from its percent-encoded form in the
  // URL. The raw key is what gets signed, so the signature matches only if the fake decodes the
  // path first.
  const std::string key = "dir/论文 draft.pdf";
  const std::string date = HttpDate(clock_->Now());
  const std::string token = sts_.value("securityToken", "");
  // Headers sorted by lower-case name, values trimmed; no Content-MD5 line content.
  std::string to_sign = "PUT\n\napplication/octet-stream\n" + date + "\n" + "x-oss-meta-a:1\n" +
                        "x-oss-meta-b:two\n" + "x-oss-security-token:" + token + "\n" + "/" + fake_->Bucket() + "/" + key;
  HttpCall call;
  call.method = "PUT";
  call.url = OssUrl("dir/%E8%AE%BA%E6%96%87%20draft.pdf");
  call.body = "streamed without a declared length";
  call.chunked = true;
  call.ca_file = fake_->CaFile();
  // Sent with mixed case, extra spaces and out of order on purpose: "X-OSS-Meta-B:   two " must
  // come out as "x-oss-meta-b:two", after the x-oss-meta-a line, for the signature to match.
  call.headers = {"Content-Type: application/octet-stream", "Date: " + date, "X-OSS-Meta-B:   two ",
                  "x-oss-meta-a: 1", "x-oss-security-token: " + token,
                  "Authorization: OSS " + sts_.value("accessKeyId", "") + ":" +
                      OssSign(sts_.value("accessKeySecret", ""), to_sign)};
  HttpReply r = Send(call);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(fake_->ObjectContent(key), "streamed without a declared length");

  // The old signature stays while one signed header changes, which proves that the x-oss- headers
  // are covered by it.
  SetHeader(call, "x-oss-meta-a", "2");
  HttpReply tampered = Send(call);
  EXPECT_EQ(Tag(tampered.body, "Code"), "SignatureDoesNotMatch");
}

TEST_F(ObjectStorageTest, TheCertificateIsTrustedOnlyThroughTheTestCa) {
  HttpCall call = SignedPutCall(sts_, "Tlsbcdefghijklmnopqrs.pdf", "x");
  call.ca_file = "";  // the machine's own trust store
  // The handshake itself fails, so the result is a curl code and there is no HTTP answer to
  // inspect.
  EXPECT_EQ(Send(call).code, CURLE_PEER_FAILED_VERIFICATION);

  // The certificate must also hold for plain localhost. That host names no bucket, so
  // InvalidBucketName shows that the request passed TLS and reached the storage code.
  HttpCall plain_localhost;
  plain_localhost.url = "https://localhost:" + std::to_string(fake_->OssPort()) + "/x";
  plain_localhost.ca_file = fake_->CaFile();
  HttpReply r = Send(plain_localhost);
  ASSERT_TRUE(r.ok()) << curl_easy_strerror(r.code);
  EXPECT_EQ(Tag(r.body, "Code"), "InvalidBucketName");
}

TEST_F(ObjectStorageTest, PublicObjectsAreReadableWithoutSignature) {
  // Storing a private object first lets the table tell 403, present but not public, from 404, not
  // there at all.
  ASSERT_EQ(SignedPut(sts_, "Privatecdefghijklmnopq.pdf", "private").status, 200);
  struct Case {
    std::string key;
    long status;
    std::string body;
  };
  // The avatar is not uploaded here; it has to be in the fake from the start.
  for (const Case& c : std::vector<Case>{{"avatars/alice.png", 200, "PNG-BYTES"},
                                         {"Privatecdefghijklmnopq.pdf", 403, ""},
                                         {"missing.png", 404, ""}}) {
    SCOPED_TRACE(c.key);
    HttpCall get;
    get.url = OssUrl(c.key);
    get.ca_file = fake_->CaFile();
    HttpReply r = Send(get);
    EXPECT_EQ(r.status, c.status);
    // The bodies of refusals are not compared, so the empty strings in those rows claim nothing.
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.headers["content-type"], "image/png");
    }
  }
}

TEST(HttpDateTest, AcceptsOnlyTheFixedForm) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Each refused text misses the fixed form in its own way: a weekday that does not fit the date,
  // a day that does not exist, a zone other than GMT, a one-digit day, another date layout, and no
  // text.
  for (const Case& c : std::vector<Case>{{"Sun, 06 Nov 1994 08:49:37 GMT", true},
                                         {"Thu, 17 Dec 2026 04:10:06 GMT", true},
                                         {"Mon, 06 Nov 1994 08:49:37 GMT", false},  // wrong weekday
                                         {"Sat, 31 Feb 2026 08:49:37 GMT", false},
                                         {"Sun, 06 Nov 1994 08:49:37 UTC", false},
                                         {"Sun, 6 Nov 1994 08:49:37 GMT", false},
                                         {"Sun Nov  6 08:49:37 1994", false},
                                         {"", false}}) {
    EXPECT_EQ(ParseHttpDate(c.text).has_value(), c.valid) << c.text;
  }
  auto t = ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT");
  // 9075 days of 86400 seconds plus 31777 seconds (08:49:37) make 784111777, so the text is read
  // as UTC whatever the machine's time zone is.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*t), 784111777);
  EXPECT_EQ(HttpDate(*t), "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
}  // namespace qb::fakecloud::testing
