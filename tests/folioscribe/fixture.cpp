/*
 * Gives each test a freshly started fake cloud with one signed-in account, and an in-memory stream
 * that hands out bytes in bounded pieces and can fail part-way. SetUp depends on its order: the
 * fake supplies the CA file and the gateway address, the manager logs in through that gateway, and
 * the client is built on the manager. The journal is emptied after the login, so the test body
 * starts with no recorded requests. The request helpers then read that journal, while AddFault
 * changes how the fake answers.
 */
#include "fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "auth/errors.h"

namespace qb::folioscribe::testing {

Result<size_t> MemoryStream::Read(std::span<char> buffer) {
  // The mark is checked before a piece is copied, so a read may cross it: with fail_at 5 and
  // pieces of 4, reads end at 4 and 8, and the third one fails.
  if (fail_at && pos_ >= *fail_at) return Fail(Error("read /library/paper.pdf: input/output error"));
  // The cap by what is left keeps pos_ within the data, so the subtraction cannot wrap and a read
  // at the end returns 0.
  size_t n = std::min({buffer.size(), piece_, data_.size() - pos_});
  std::memcpy(buffer.data(), data_.data() + pos_, n);
  pos_ += n;
  if (on_read) on_read(pos_);
  return n;
}

fakecloud::Options CloudTest::FakeOptions() {
  fakecloud::Options o;
  o.client_id = kClientId;
  o.client_secret = kClientSecret;
  return o;
}

fakecloud::Seed CloudTest::FakeSeed() {
  fakecloud::Seed seed;
  fakecloud::WorkspaceSeed ws;
  ws.id = kWorkspace;
  ws.name = "课题组空间";
  ws.folders = {{kPapersFolder, "Papers", 0}, {kSubFolder, "Sub", kPapersFolder}};
  ws.tags = {{kTagML, "ml"}};
  fakecloud::WorkspaceSeed other;
  other.id = 8;
  other.name = "Other";
  other.type = 2;
  seed.workspaces = {ws, other};
  fakecloud::AccountSeed a;
  a.id = 501;
  a.username = kUser;
  a.password = kPassword;
  a.nickname = "  Carol ";
  a.real_name = "卡罗尔";
  a.avatar = kAvatarKey;
  a.workspaces = {kWorkspace, 8};
  seed.accounts = {a};
  seed.objects = {{kAvatarKey, kAvatarBytes, "image/png", true}};
  return seed;
}

void CloudTest::SetUp() {
  auto started = fakecloud::FakeCloud::Start(FakeOptions(), FakeSeed());
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  fake_ = std::move(*started);
  // The HTTP clients read the trust store when they are made.
  ::setenv("SSL_CERT_FILE", fake_->CaFile().c_str(), 1);
  store_ = std::make_shared<auth::MemoryTokenStore>();
  mgr_ = auth::NewManager(fake_->GatewayURL(), "/kelvaron-server-auth/oauth2/token", kClientId, kClientSecret, store_);
  auto login = mgr_->Login(ctx_, kUser, kPassword, "");
  ASSERT_TRUE(login.has_value()) << login.error().Text();
  client_ = NewClient(mgr_);
  fake_->ClearJournal();
}

void CloudTest::TearDown() {
  // Closing the clients' kept-alive connections first lets the fake stop at once.
  client_.reset();
  mgr_.reset();
  // TearDown also runs after a fatal failure in SetUp, when fake_ may still be null.
  if (fake_) (void)fake_->Stop();
}

void CloudTest::AddFault(const std::string& route, fakecloud::Fault fault) {
  auto ok = fake_->AddFault(route, std::move(fault));
  // A failed ASSERT leaves this helper but not the calling test, which goes on with the failure
  // recorded.
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
}

std::vector<fakecloud::JournalEntry> CloudTest::Requests(const std::string& route) const {
  std::vector<fakecloud::JournalEntry> out;
  for (const fakecloud::JournalEntry& e : fake_->Journal()) {
    if (e.route == route) out.push_back(e);
  }
  return out;
}

json::Json CloudTest::LastBody(const std::string& route) const {
  auto requests = Requests(route);
  // ASSERT cannot be used in a function that returns a value, so a failure is recorded and the
  // caller gets a JSON null.
  if (requests.empty()) {
    ADD_FAILURE() << "no request on " << route;
    return nullptr;
  }
  auto doc = json::Parse(requests.back().body);
  if (!doc) {
    ADD_FAILURE() << "body of " << route << " is no JSON: " << requests.back().body;
    return nullptr;
  }
  return *doc;
}

StsCredentials CloudTest::Sts() {
  auto creds = client_->GetStsToken(ctx_);
  EXPECT_TRUE(creds.has_value()) << creds.error().Text();
  return creds.value_or(StsCredentials{});
}

}  // namespace qb::folioscribe::testing
