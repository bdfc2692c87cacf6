/*
 * Starts a seeded fake for a test and sends it requests as a client would. SetUp makes the clock,
 * StartFake starts the fake with options that may point to it, and Login stores the tokens that
 * Call and Data then send, so they run in that order. For storage, Sts fetches temporary
 * credentials through the gateway and SignedPutCall signs an upload with them, dated by the same
 * clock. TearDown stops whatever fake is left.
 */
#include "fixture.h"

#include "base/crypto.h"
#include "base/timefmt.h"

#include <strings.h>

namespace qb::fakecloud::testing {

// The parts refer to each other by value: the account lists workspaces by id, and its avatar is
// the key of the object seeded at the end. Change both sides together.
Seed StandardSeed() {
  Seed seed;
  WorkspaceSeed personal;
  personal.id = kPersonal;
  personal.name = "个人空间";
  personal.folders = {{kExistingFolder, "Existing", 0}};
  personal.tags = {{0, "old"}};
  WorkspaceSeed team;
  team.id = kTeam;
  team.name = "Team";
  team.type = 2;
  WorkspaceSeed gone;
  gone.id = kDisbanded;
  gone.name = "Gone";
  gone.type = 2;
  gone.disbanded = 1;
  seed.workspaces = {personal, team, gone};
  AccountSeed alice;
  alice.id = 9001;
  alice.username = kUser;
  alice.password = kPassword;
  alice.nickname = "Alice";
  alice.real_name = "Alice Liddell";
  alice.avatar = "avatars/alice.png";
  alice.workspaces = {kPersonal, kTeam, kDisbanded};
  seed.accounts = {alice};
  seed.objects = {{"avatars/alice.png", "PNG-BYTES", "image/png", true}};
  return seed;
}

Options StandardOptions(const Clock* clock) {
  Options o;
  o.client_id = kClientId;
  o.client_secret = kClientSecret;
  // Stored as a raw pointer, so the clock must outlive the fake. The fixture declares clock_
  // before fake_ and thus destroys it later.
  o.clock = clock;
  return o;
}

std::string Md5Hex(const std::string& text) { return HexEncode(Md5(text)); }
// Encodes the digest itself in Base64, as the Content-MD5 header wants it; the hex form above is
// for passwords and can't replace it.
std::string ContentMd5(const std::string& content) { return Base64Encode(Md5(content)); }

void FakeCloudTest::SetUp() { clock_ = std::make_unique<ManualClock>(std::chrono::system_clock::now()); }

void FakeCloudTest::TearDown() {
  // fake_ is null when a test never started one. Tests that stopped the fake themselves come
  // through here too, and the result is ignored.
  if (fake_) (void)fake_->Stop();
}

void FakeCloudTest::StartFake(Options options, Seed seed) {
  auto started = FakeCloud::Start(std::move(options), std::move(seed));
  // A failure returns from StartFake alone: the calling test goes on with fake_ unchanged.
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  fake_ = std::move(*started);
}

std::string FakeCloudTest::BasicHeader() const {
  return std::string("Authorization: Basic ") + Base64Encode(std::string(kClientId) + ":" + kClientSecret);
}

HttpReply FakeCloudTest::TokenRequest(const std::string& body, std::vector<std::string> headers) const {
  HttpCall call;
  call.method = "POST";
  call.url = Url("/kelvaron-server-auth/oauth2/token");
  call.ca_file = fake_->CaFile();
  call.body = body;
  call.headers = {BasicHeader(), "Content-Type: application/json", "Accept: application/json", "Accept-Language: zh-CN"};
  // Appended after the standard headers; one with the same name doesn't replace the earlier one.
  for (std::string& h : headers) call.headers.push_back(std::move(h));
  return Send(call);
}

Tokens FakeCloudTest::Login() {
  // The password travels as its MD5 in hex, while the seed holds the plain text.
  json::Json body = {{"grant_type", "password"}, {"username", kUser}, {"password", Md5Hex(kPassword)}};
  HttpReply r = TokenRequest(json::Dump(body));
  EXPECT_EQ(r.status, 200) << r.body;
  auto doc = json::Parse(r.body);
  EXPECT_TRUE(doc.has_value());
  tokens_ = Tokens{doc->value("access_token", ""), doc->value("refresh_token", "")};
  return tokens_;
}

HttpReply FakeCloudTest::Call(const std::string& method, const std::string& path, std::optional<std::string> body,
                              std::vector<std::string> extra_headers) const {
  HttpCall call;
  call.method = method;
  call.url = Url(path);
  call.ca_file = fake_->CaFile();
  call.body = std::move(body);
  call.headers = {BasicHeader(), "Kelvaron-Auth: " + tokens_.access, "Accept-Language: zh-CN"};
  // Depends on whether a body was passed, so an empty string still gets the header and nullopt
  // doesn't.
  if (call.body) call.headers.push_back("Content-Type: application/json");
  for (std::string& h : extra_headers) call.headers.push_back(std::move(h));
  return Send(call);
}

json::Json FakeCloudTest::Data(const std::string& method, const std::string& path, std::optional<std::string> body) {
  HttpReply r = Call(method, path, std::move(body));
  EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body;
  auto doc = json::Parse(r.body);
  if (!doc) {
    ADD_FAILURE() << "not JSON: " << r.body;
    return nullptr;
  }
  // The envelope carries its own code besides the HTTP status. Neither check ends the test, and an
  // answer without "data" gives null.
  EXPECT_EQ(doc->value("code", 0), 200) << method << " " << path << ": " << r.body;
  return doc->contains("data") ? (*doc)["data"] : json::Json();
}

json::Json FakeCloudTest::Sts() { return Data("GET", "/kelvaron-server-biz/aliOss/getStsToken"); }

std::string FakeCloudTest::OssUrl(const std::string& key, const std::string& bucket) const {
  return "https://" + (bucket.empty() ? fake_->Bucket() : bucket) + "." + fake_->OssEndpoint() + "/" + key;
}

HttpCall FakeCloudTest::SignedPutCall(const json::Json& sts, const std::string& key, const std::string& content,
                                      const std::string& content_type) {
  // The date, digest, type and token are computed once because the signed string and the headers
  // must agree exactly; changing a header afterwards makes the signature wrong.
  std::string when = HttpDate(clock_->Now());
  std::string md5 = ContentMd5(content);
  std::string token = sts.value("securityToken", "");
  // The string to sign of the storage service's version 1 header signature.
  std::string to_sign = "PUT\n" + md5 + "\n" + content_type + "\n" + when + "\n" + "x-oss-security-token:" + token +
                        "\n" + "/" + sts.value("bucket", "") + "/" + key;
  HttpCall call;
  call.method = "PUT";
  call.url = OssUrl(key);
  call.body = content;
  call.ca_file = fake_->CaFile();
  call.headers = {"Content-Type: " + content_type, "Content-MD5: " + md5, "Date: " + when,
                  "x-oss-security-token: " + token,
                  "Authorization: OSS " + sts.value("accessKeyId", "") + ":" +
                      OssSign(sts.value("accessKeySecret", ""), to_sign)};
  return call;
}

std::string OssSign(const std::string& secret, const std::string& string_to_sign) {
  return Base64Encode(HmacSha1(secret, string_to_sign));
}

void SetHeader(HttpCall& call, const std::string& name, const std::string& value) {
  std::string prefix = name + ":";
  // The colon in the prefix keeps "Content" from matching "Content-MD5:", and case is ignored as
  // usual for header names.
  std::erase_if(call.headers, [&](const std::string& h) { return strncasecmp(h.c_str(), prefix.c_str(), prefix.size()) == 0; });
  // An empty value leaves a bare "Name:", which libcurl takes as an order not to send that header,
  // even one it would add itself.
  call.headers.push_back(value.empty() ? prefix : prefix + " " + value);
}

}  // namespace qb::fakecloud::testing
