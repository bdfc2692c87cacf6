// A fake of the cloud literature service for tests and the demo: the gateway (OAuth2 token
// endpoint and the business API in its code/message/data envelope) over an in-memory model,
// and the object storage that takes signed PUTs over TLS.
//
// Both servers listen on 127.0.0.1 only. The gateway is plain HTTP unless
// `Options::gateway_tls`; object storage is always HTTPS with a certificate made at start-up and
// signed by a throw-away CA whose PEM file is `CaFile()`. Clients reach a bucket as
// "https://<bucket>.localhost:<port>/<key>", which libcurl resolves to the loopback address.
//
// Every request is checked the way the real service checks it: client Basic credentials,
// a live access token in "Kelvaron-Auth", "Accept-Language", JSON bodies with the member names
// and types of each operation, and the OSS header signature with the temporary credentials
// this fake handed out. The fake never logs, stores in its journal or echoes a password, token
// or secret.
//
// Thread safety: every method may be called from any thread while requests are served.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "fakecloud/fault.h"
#include "fakecloud/hold.h"
#include "fakecloud/seed.h"

namespace qb::fakecloud {

class FakeCloud {
 public:
  // Makes the test certificate, seeds the model and starts both servers; they accept
  // connections when this returns. Fails on an invalid seed, a busy port or a certificate
  // error, with nothing left running.
  static Result<std::unique_ptr<FakeCloud>> Start(Options options, Seed seed = {});
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // Ends the service as a service that went away: every request waiting in it (delayed, slowed,
  // held or stalled) and every request that comes on a connection still open is closed without
  // an answer, and one not yet applied is never applied. Then stops both servers, writes the
  // dump file when one is configured (its error is the result) and removes the private
  // certificate folder. Idempotent; the destructor calls it.
  Result<> Stop();

  // The client's gateway base URL: "http://127.0.0.1:<port>" plus the base path.
  std::string GatewayURL() const;
  int GatewayPort() const;
  // The object-storage endpoint handed out with temporary credentials: "localhost:<port>".
  std::string OssEndpoint() const;
  int OssPort() const;
  std::string Bucket() const;
  // PEM file of the test CA (point SSL_CERT_FILE at it).
  std::string CaFile() const;
  // Key required in the header "X-Fake-Control" by the control routes under "/__fake/".
  std::string ControlKey() const;
  const Options& options() const;

  // Seeding while running; the same rules as the start-up seed.
  Result<> AddWorkspace(const WorkspaceSeed& workspace);
  Result<> AddAccount(const AccountSeed& account);
  Result<> PutObject(const ObjectSeed& object);
  Result<> SetQuota(int64_t workspace_id, const QuotaSeed& quota);

  // Changes made in the cloud by someone else (another client, the web page).
  Result<> DeleteLiterature(int64_t workspace_id, int64_t literature_id);
  // Deletes the folder with everything below it.
  Result<> DeleteFolder(int64_t workspace_id, int64_t folder_id);
  Result<> MoveLiterature(int64_t workspace_id, int64_t literature_id, int64_t folder_id);
  Result<> SelectWorkspace(std::string_view username, int64_t workspace_id);

  // Queues a scripted fault for `route`; an unknown route or a shape that the route does not
  // know is an error.
  Result<> AddFault(std::string_view route, Fault fault);
  void ClearFaults();
  // Faults still queued for `route`.
  size_t PendingFaults(std::string_view route) const;
  // Extra wait before every request of `route` ("*": every route); zero removes it.
  void SetLatency(std::string_view route, std::chrono::milliseconds latency);
  // Holds every request of `route` at `point`, after the first `let_pass` ones, until the
  // returned hold is released (ClearHolds releases it too; Stop ends the held requests
  // unanswered). A request held after its effect has changed the model but is not answered yet.
  // An unknown route is an error.
  Result<std::shared_ptr<RouteHold>> Hold(std::string_view route, HoldPoint point, int let_pass = 0);
  // Releases every hold and removes them.
  void ClearHolds();

  // Sessions: every access token stops working (the next business call gets HTTP 401);
  // every refresh token is revoked; every temporary storage credential expires.
  void ExpireAccessTokens();
  void RevokeRefreshTokens();
  void ExpireStsCredentials();

  // The journal of requests in the order they were finished: a request enters it when its
  // answer is sent or its connection closed (a stalled one only after its stall).
  std::vector<JournalEntry> Journal() const;
  size_t Count(std::string_view route) const;
  std::vector<std::string> Bodies(std::string_view route) const;
  void ClearJournal();
  // Requests currently inside a handler (waiting ones included).
  int InFlight() const;

  // The whole state: accounts (names and selections only), workspaces with their folder tree,
  // literatures, tags, tag links, metadata requests and quota, stored objects (names, sizes,
  // digests) and the request counts per route.
  json::Json Dump() const;
  // Writes the dump to `Options::dump_file` (an error when none is configured).
  Result<> WriteDumpFile() const;
  // The bytes of a stored object, or nullopt.
  std::optional<std::string> ObjectContent(std::string_view key) const;

  struct Impl;

 private:
  explicit FakeCloud(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Route names that faults, latency and the journal use: "Token", the business operations
// ("GetSelectedWorkspace", "GetWorkspaceOptions", "SwitchWorkspace", "FolderList", "FolderAdd",
// "LiteratureAdd", "LiteratureByFolder", "LiteratureBatchAdd", "LiteratureAttachmentReplace",
// "TagList", "TagAdd", "SetLiteratureTag", "SupplementMetaData", "UploadPrecheck", "UploadQuota",
// "GetUserProfile", "GetStsToken", "AttachmentExists"), "OssPut" and "OssGet".
//
// Lenient answer forms (`Fault::Shape`): "ids_as_text" on every route; "data_camel" and
// "no_refresh_token" (Token); "bare_ids" (FolderList); "id_text", "id_object", "id_object_text",
// "id_null", "id_absent", "id_object_missing" (LiteratureAdd); "bare_bool", "exists_object"
// (AttachmentExists); "endpoint_with_scheme" (GetStsToken).
const std::vector<std::string>& RouteNames();

}  // namespace qb::fakecloud
