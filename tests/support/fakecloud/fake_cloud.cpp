/*
 * Starts, stops and drives a loopback pair of HTTP servers, a gateway and an object storage, that
 * share one ServerContext. Start seeds that context before either server runs and starts the
 * storage first, because the gateway needs its endpoint. The other methods act on the running
 * fake: those that touch the model, tokens or objects directly take the context's mutex, while
 * faults, holds and the journal are called without it. Stop first marks the context stopped and
 * then shuts the servers down, so waiting requests end unanswered.
 */
#include "fakecloud/fake_cloud.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "base/files.h"
#include "base/strings.h"
#include "fakecloud/dump.h"
#include "fakecloud/gateway.h"
#include "fakecloud/http_server.h"
#include "fakecloud/routes.h"
#include "fakecloud/server_context.h"
#include "fakecloud/test_cert.h"

namespace qb::fakecloud {

struct FakeCloud::Impl {
  // Declared before the servers so that it is destroyed after them: the routes installed on both
  // servers keep a reference to this context.
  std::unique_ptr<ServerContext> ctx;
  std::unique_ptr<HttpServer> gateway;
  std::unique_ptr<HttpServer> oss;
  std::string gateway_url;
  std::string cert_dir;
  // True only for a folder made by MakePrivateDir; a folder named in the options is never removed.
  bool own_cert_dir = false;
  std::string ca_file;
  std::mutex stop_mu;
  bool stopped = false;

  // Also cleans up after a Start that failed half-way, so both servers may still be null. After a
  // normal Stop the folder name is already empty and nothing is removed twice.
  ~Impl() {
    if (gateway) gateway->Stop();
    if (oss) oss->Stop();
    if (own_cert_dir && !cert_dir.empty()) (void)RemoveAll(cert_dir);
  }
};

namespace {

// A bucket name the storage service accepts: 3 to 63 lower-case letters, digits and hyphens,
// not beginning or ending with a hyphen.
bool ValidBucket(std::string_view b) {
  // The length test comes first because front() and back() need a non-empty string.
  if (b.size() < 3 || b.size() > 63 || b.front() == '-' || b.back() == '-') return false;
  for (char c : b) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Brings the base path into the form that GatewayURL and the dispatcher rely on: empty, or with a
// leading and no trailing slash. For example "api/" becomes "/api" and "/" becomes "". Must run
// before the context is built from the options.
Result<> Normalize(Options& o) {
  while (HasSuffix(o.base_path, "/")) o.base_path.pop_back();
  if (!o.base_path.empty() && o.base_path.front() != '/') o.base_path = "/" + o.base_path;
  if (!ValidBucket(o.bucket)) return Fail(Errorf("fakecloud: invalid bucket name %q", o.bucket));
  if (o.client_id.empty() || o.client_secret.empty()) return Fail(Error("fakecloud: client id and secret must be set"));
  return {};
}

// Stops at the first error and keeps what was added before it. Takes no lock itself: Start calls
// it before any server runs, and PutObject calls it with the mutex held.
Result<> ApplySeed(ServerContext& ctx, const Seed& seed) {
  for (const WorkspaceSeed& ws : seed.workspaces) {
    if (auto ok = ctx.model.AddWorkspace(ws); !ok) return ok;
  }
  for (const AccountSeed& a : seed.accounts) {
    if (auto ok = ctx.model.AddAccount(a); !ok) return ok;
  }
  for (const ObjectSeed& o : seed.objects) {
    // Object keys are stored without the leading slash of a URL path, so "a/b.pdf" is accepted and
    // "/a/b.pdf" is refused.
    if (o.key.empty() || o.key.front() == '/') return Fail(Errorf("fakecloud: invalid object key %q", o.key));
    ctx.objects.Put(o.key, o.content, o.content_type, o.is_public);
  }
  return {};
}

Result<std::string> MakePrivateDir() {
  std::string pattern = JoinPath(TempDir(), "fakecloud-XXXXXX");
  // mkdtemp replaces the X characters in place, so afterwards the pattern holds the real path. The
  // folder is open to its owner only.
  if (mkdtemp(pattern.data()) == nullptr) return Fail(MakePathError("mkdtemp", pattern, errno));
  return pattern;
}

}  // namespace

// Each early return drops impl, whose destructor stops a storage server already running and
// removes a private folder already made.
Result<std::unique_ptr<FakeCloud>> FakeCloud::Start(Options options, Seed seed) {
  if (auto ok = Normalize(options); !ok) return Fail(ok.error());
  auto impl = std::make_unique<Impl>();
  impl->ctx = std::make_unique<ServerContext>(options);
  ServerContext& ctx = *impl->ctx;
  ctx.control_key = NewToken();
  if (auto ok = ApplySeed(ctx, seed); !ok) return Fail(ok.error());

  auto cert = MakeTestCertificate({"localhost", "*.localhost", options.bucket + ".localhost"}, {"127.0.0.1"});
  if (!cert) return Fail(cert.error());
  if (options.cert_dir.empty()) {
    auto dir = MakePrivateDir();
    if (!dir) return Fail(Errorf("fakecloud: make certificate folder failed: %w", dir.error()));
    impl->cert_dir = *dir;
    impl->own_cert_dir = true;
  } else {
    if (auto ok = MakeDirs(options.cert_dir); !ok) return Fail(Errorf("fakecloud: make certificate folder failed: %w", ok.error()));
    impl->cert_dir = options.cert_dir;
  }
  impl->ca_file = JoinPath(impl->cert_dir, "ca.pem");
  // Only the CA certificate goes into this file, readable by everyone; the server key is passed
  // straight to MakeTlsServer.
  if (auto ok = WriteFileAtomic(impl->ca_file, cert->ca_pem, 0644); !ok) {
    return Fail(Errorf("fakecloud: write CA file failed: %w", ok.error()));
  }

  auto oss_http = MakeTlsServer(cert->server_cert_pem, cert->server_key_pem);
  if (!oss_http) return Fail(Error("fakecloud: object storage TLS setup failed"));
  InstallOssRoutes(*oss_http, ctx);
  auto oss = HttpServer::Start(std::move(oss_http), options.oss_port, options.threads, options.keep_alive_seconds);
  if (!oss) return Fail(oss.error());
  impl->oss = std::move(*oss);
  // The port is read back from the started server, and the endpoint is set before the gateway
  // starts, so no gateway request can find it empty.
  ctx.oss_endpoint = "localhost:" + std::to_string(impl->oss->port());

  std::unique_ptr<httplib::Server> gateway_http =
      options.gateway_tls ? MakeTlsServer(cert->server_cert_pem, cert->server_key_pem) : std::make_unique<httplib::Server>();
  if (!gateway_http) return Fail(Error("fakecloud: gateway TLS setup failed"));
  InstallGatewayRoutes(*gateway_http, ctx);
  auto gateway = HttpServer::Start(std::move(gateway_http), options.gateway_port, options.threads, options.keep_alive_seconds);
  if (!gateway) return Fail(gateway.error());
  impl->gateway = std::move(*gateway);
  impl->gateway_url = std::string(options.gateway_tls ? "https" : "http") + "://127.0.0.1:" +
                      std::to_string(impl->gateway->port()) + options.base_path;
  // The constructor is private, so std::make_unique cannot call it.
  return std::unique_ptr<FakeCloud>(new FakeCloud(std::move(impl)));
}

FakeCloud::FakeCloud(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Drops the result; call Stop directly to learn of a failed dump.
FakeCloud::~FakeCloud() { (void)Stop(); }

Result<> FakeCloud::Stop() {
  // Held to the end, so a second caller waits until the fake is fully stopped. It then gets
  // success, even when the first call returned a dump error.
  std::lock_guard lock(impl_->stop_mu);
  if (impl_->stopped) return {};
  impl_->stopped = true;
  // Must come before the holds are cleared: a released request then finds the fake stopped and
  // closes, where it would otherwise go on to its handler or answer.
  impl_->ctx->stop.Stop();
  impl_->ctx->holds.Clear();
  impl_->gateway->Stop();
  impl_->oss->Stop();
  Result<> written;
  // Written after both servers have stopped, so the dump shows the final state. The qualified name
  // is needed because the member WriteDumpFile hides the free function.
  if (!impl_->ctx->options.dump_file.empty()) written = qb::fakecloud::WriteDumpFile(*impl_->ctx);
  if (impl_->own_cert_dir) {
    (void)RemoveAll(impl_->cert_dir);
    // Tells the destructor of Impl that the folder is gone. CaFile still returns the old path.
    impl_->cert_dir.clear();
  }
  return written;
}

std::string FakeCloud::GatewayURL() const { return impl_->gateway_url; }
int FakeCloud::GatewayPort() const { return impl_->gateway->port(); }
std::string FakeCloud::OssEndpoint() const { return impl_->ctx->oss_endpoint; }
int FakeCloud::OssPort() const { return impl_->oss->port(); }
std::string FakeCloud::Bucket() const { return impl_->ctx->options.bucket; }
std::string FakeCloud::CaFile() const { return impl_->ca_file; }
std::string FakeCloud::ControlKey() const { return impl_->ctx->control_key; }
const Options& FakeCloud::options() const { return impl_->ctx->options; }

// Request handlers work on the same model, so this and the other direct changes hold the context's
// mutex for the whole call.
Result<> FakeCloud::AddWorkspace(const WorkspaceSeed& workspace) {
  std::lock_guard lock(impl_->ctx->mu);
  return impl_->ctx->model.AddWorkspace(workspace);
}

Result<> FakeCloud::AddAccount(const AccountSeed& account) {
  std::lock_guard lock(impl_->ctx->mu);
  return impl_->ctx->model.AddAccount(account);
}

// Goes through a seed of one object to apply the same key check as at start-up.
Result<> FakeCloud::PutObject(const ObjectSeed& object) {
  Seed seed;
  seed.objects.push_back(object);
  std::lock_guard lock(impl_->ctx->mu);
  return ApplySeed(*impl_->ctx, seed);
}

Result<> FakeCloud::SetQuota(int64_t workspace_id, const QuotaSeed& quota) {
  std::lock_guard lock(impl_->ctx->mu);
  return impl_->ctx->model.SetQuota(workspace_id, quota);
}

Result<> FakeCloud::DeleteLiterature(int64_t workspace_id, int64_t literature_id) {
  std::lock_guard lock(impl_->ctx->mu);
  return impl_->ctx->model.DeleteLiterature(workspace_id, literature_id);
}

Result<> FakeCloud::DeleteFolder(int64_t workspace_id, int64_t folder_id) {
  std::lock_guard lock(impl_->ctx->mu);
  return impl_->ctx->model.DeleteFolder(workspace_id, folder_id);
}

Result<> FakeCloud::MoveLiterature(int64_t workspace_id, int64_t literature_id, int64_t folder_id) {
  std::lock_guard lock(impl_->ctx->mu);
  return impl_->ctx->model.MoveLiterature(workspace_id, literature_id, folder_id);
}

Result<> FakeCloud::SelectWorkspace(std::string_view username, int64_t workspace_id) {
  std::lock_guard lock(impl_->ctx->mu);
  return impl_->ctx->model.SelectWorkspace(username, workspace_id);
}

Result<> FakeCloud::AddFault(std::string_view route, Fault fault) {
  // Checked before queuing, as the control route does, so a bad route or shape fails here and not
  // silently during a test.
  if (auto ok = CheckFault(route, fault); !ok) return ok;
  impl_->ctx->faults.Add(std::string(route), std::move(fault));
  return {};
}

void FakeCloud::ClearFaults() { impl_->ctx->faults.Clear(); }

size_t FakeCloud::PendingFaults(std::string_view route) const { return impl_->ctx->faults.Pending(route); }

// The route name is not checked here; latency for a name that no request uses has no effect.
void FakeCloud::SetLatency(std::string_view route, std::chrono::milliseconds latency) {
  impl_->ctx->faults.SetLatency(route, latency);
}

void FakeCloud::ExpireAccessTokens() {
  std::lock_guard lock(impl_->ctx->mu);
  impl_->ctx->tokens.ExpireAccessTokens();
}

void FakeCloud::RevokeRefreshTokens() {
  std::lock_guard lock(impl_->ctx->mu);
  impl_->ctx->tokens.RevokeRefreshTokens();
}

void FakeCloud::ExpireStsCredentials() {
  std::lock_guard lock(impl_->ctx->mu);
  impl_->ctx->tokens.ExpireSts();
}

Result<std::shared_ptr<RouteHold>> FakeCloud::Hold(std::string_view route, HoldPoint point, int let_pass) {
  const auto& names = RouteNames();
  // Without this check a misspelt route would give a hold that no request ever reaches.
  if (std::find(names.begin(), names.end(), route) == names.end()) {
    return Fail(Errorf("fakecloud: unknown route %q", route));
  }
  return impl_->ctx->holds.Add(std::string(route), point, let_pass);
}

void FakeCloud::ClearHolds() { impl_->ctx->holds.Clear(); }

std::vector<JournalEntry> FakeCloud::Journal() const { return impl_->ctx->journal.Entries(); }
size_t FakeCloud::Count(std::string_view route) const { return impl_->ctx->journal.Count(route); }
std::vector<std::string> FakeCloud::Bodies(std::string_view route) const { return impl_->ctx->journal.Bodies(route); }
void FakeCloud::ClearJournal() { impl_->ctx->journal.Clear(); }
// A snapshot; requests may start or finish before the caller looks at it.
int FakeCloud::InFlight() const { return impl_->ctx->in_flight.load(); }

json::Json FakeCloud::Dump() const { return DumpState(*impl_->ctx); }

Result<> FakeCloud::WriteDumpFile() const { return qb::fakecloud::WriteDumpFile(*impl_->ctx); }

std::optional<std::string> FakeCloud::ObjectContent(std::string_view key) const {
  std::lock_guard lock(impl_->ctx->mu);
  const StoredObject* obj = impl_->ctx->objects.Find(key);
  if (obj == nullptr) return std::nullopt;
  // Returned as a copy made under the lock, since the stored object may be replaced once the lock
  // is released.
  return obj->content;
}

}  // namespace qb::fakecloud
