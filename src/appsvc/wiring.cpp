/*
 * Turns the configuration into the objects that reach the cloud and into the dependencies of a
 * sync engine run. The first function builds one HTTP client, a session manager on it, and an API
 * client on both; the second takes an API client and combines it with the local library session,
 * the store and the sync limits.
 */
#include "appsvc/wiring.h"

#include <chrono>

#include "auth/tokens.h"
#include "folioscribe/uploader.h"
#include "syncengine/cloud_adapters.h"

namespace qb::appsvc {

CloudAccess ConnectCloud(const config::Config& cfg, const securestore::Vault& vault,
                         std::shared_ptr<logging::Logger> log, std::shared_ptr<auth::SessionGate> gate) {
  http::ClientOptions options;
  options.timeout = std::chrono::milliseconds(cfg.Server.HTTPTimeoutMS);
  CloudAccess access;
  access.http = std::make_shared<http::Client>(options);
  access.manager = auth::NewManager(cfg.Server.GatewayBaseURL, cfg.Auth.TokenPath, cfg.ClientID, cfg.ClientSecret,
                                    auth::NewVaultTokenStore(vault), log, access.http, nullptr, std::move(gate));
  // Built last because it needs the manager; both share one HTTP client, so the configured
  // timeout, in milliseconds, is set for both.
  access.client = folioscribe::NewClient(access.manager, access.http, cfg.OSS.STSPath, cfg.OSS.AttachmentExistsPath);
  return access;
}

syncengine::Deps EngineDeps(const config::Config& cfg, const datasource::DataSource& source,
                            datasource::LibrarySession& session, int64_t workspace_id,
                            std::shared_ptr<folioscribe::Client> client, storage::Store& store,
                            mapping::TypeTable types) {
  syncengine::Deps deps;
  deps.source_id = source.id;
  deps.source_name = source.display_name;
  deps.server_instance = session.Instance();
  // Only the address is kept, as with the store below, so the caller must keep both alive while
  // the dependencies are in use.
  deps.session = &session;
  deps.workspace_id = workspace_id;
  deps.api = syncengine::NewServerAPI(std::move(client));
  deps.uploader = syncengine::NewUploader(folioscribe::NewUploader());
  deps.store = &store;
  deps.types = std::move(types);
  deps.whitelist = cfg.Sync.AttachmentExtensions;
  deps.max_attachment_mb = cfg.Sync.MaxAttachmentMB;
  deps.upload_concurrency = static_cast<int>(cfg.Sync.UploadConcurrency);
  deps.batch_size = static_cast<int>(cfg.Sync.BatchSize);
  deps.max_retries = static_cast<int>(cfg.Sync.MaxRetries);
  deps.default_folder_name = cfg.Sync.DefaultFolderName;
  return deps;
}

}  // namespace qb::appsvc
