/*
 * Seeds a fake cloud with one workspace and one account, signs in to it and builds the engine's
 * interfaces over that session. Start stores the running fake in the rig, sets the CA variable and
 * only then connects, through the same ConnectTo that takes any gateway address. The client and
 * user constants feed both the seed and the login, so a changed value reaches both sides.
 */
#include "cloud_rig.h"

#include <stdlib.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "auth/errors.h"
#include "auth/tokens.h"
#include "folioscribe/uploader.h"
#include "syncengine/cloud_adapters.h"

namespace qb::syncengine::testing {

namespace {

constexpr const char* kClientId = "engine-client";
constexpr const char* kClientSecret = "engine-secret-7f3a";
constexpr const char* kUser = "dora";
constexpr const char* kPassword = "Dora-pass-9";

}  // namespace

Result<std::unique_ptr<CloudRig>> CloudRig::Start(CloudRigOptions options) {
  fakecloud::Options fo;
  fo.client_id = kClientId;
  fo.client_secret = kClientSecret;
  fo.threads = options.threads;
  fakecloud::Seed seed;
  fakecloud::WorkspaceSeed ws;
  ws.id = kRigWorkspace;
  ws.name = "文献库";
  seed.workspaces = {ws};
  fakecloud::AccountSeed account;
  account.id = 301;
  account.username = kUser;
  account.password = kPassword;
  account.workspaces = {kRigWorkspace};
  seed.accounts = {account};

  std::unique_ptr<CloudRig> rig(new CloudRig());
  rig->options_ = options;
  auto fake = fakecloud::FakeCloud::Start(fo, seed);
  if (!fake) return Fail(fake.error());
  // The rig must own the fake before Connect, which reads the gateway address from it; if the
  // sign-in then fails, the rig's destructor stops the fake.
  rig->fake_ = std::move(*fake);
  ::setenv("SSL_CERT_FILE", rig->fake_->CaFile().c_str(), 1);
  auto conn = rig->Connect();
  if (!conn) return Fail(conn.error());
  rig->conn_ = std::move(*conn);
  return rig;
}

Result<CloudConnection> CloudRig::Connect() const { return ConnectTo(fake_->GatewayURL(), options_.http_timeout); }

Result<CloudConnection> CloudRig::ConnectTo(const std::string& gateway_url, std::chrono::milliseconds http_timeout) {
  CloudConnection c;
  http::ClientOptions business;
  business.timeout = http_timeout;
  c.business_http = std::make_shared<http::Client>(business);
  // Signing in is not what the rig's tests time: it gets time enough on a loaded machine even
  // where the business calls are made to give up quickly.
  http::ClientOptions token;
  // The larger value wins: a 200 ms time-out still gives sign-in 30000 ms, while 60000 ms stays
  // 60000.
  token.timeout = std::max(http_timeout, std::chrono::milliseconds(30000));
  // A new in-memory token store for each call keeps the connections' sessions apart.
  c.manager = auth::NewManager(gateway_url, "/kelvaron-server-auth/oauth2/token", kClientId, kClientSecret,
                               std::make_shared<auth::MemoryTokenStore>(), nullptr,
                               std::make_shared<http::Client>(token));
  if (auto login = c.manager->Login(Context::Background(), kUser, kPassword, ""); !login) return Fail(login.error());
  c.client = folioscribe::NewClient(c.manager, c.business_http);
  http::ClientOptions upload;
  upload.timeout = http_timeout;
  c.upload_http = std::make_shared<http::Client>(upload);
  c.api = NewServerAPI(c.client);
  c.uploader = NewUploader(std::make_shared<folioscribe::Uploader>(c.upload_http));
  return c;
}

CloudRig::~CloudRig() {
  // The clients' kept-alive connections go first, so the fake stops at once.
  conn_ = CloudConnection{};
  // The pointer is null when Start returned early because the fake did not start.
  if (fake_) (void)fake_->Stop();
}

json::Json CloudRig::Workspace() const {
  json::Json dump = fake_->Dump();
  // The loop refers into the named dump, which must outlive it; the match is returned by value.
  for (const auto& ws : dump["workspaces"]) {
    if (ws["id"] == kRigWorkspace) return ws;
  }
  // An empty object means that the dump holds no workspace with the rig's id.
  return json::Json::object();
}

}  // namespace qb::syncengine::testing
