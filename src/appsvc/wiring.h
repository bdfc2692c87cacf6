// How the program builds its cloud access and its sync engines from the configuration; shared
// by the application service and the headless run, so both talk to the cloud the same way.
#pragma once

#include <cstdint>
#include <memory>

#include "auth/manager.h"
#include "config/config.h"
#include "datasource/data_source.h"
#include "datasource/session.h"
#include "folioscribe/client.h"
#include "http/client.h"
#include "logging/logger.h"
#include "mapping/type_table.h"
#include "securestore/vault.h"
#include "storage/store.h"
#include "syncengine/engine.h"

namespace qb::appsvc {

// One HTTP client with the configured time-out (server.http_timeout_ms) serving the token
// manager over the vault's stored session and the cloud client over that manager.
struct CloudAccess {
  std::shared_ptr<http::Client> http;
  std::shared_ptr<auth::Manager> manager;
  std::shared_ptr<folioscribe::Client> client;
};

// Builds the cloud access of `cfg`: the gateway, the token path and the effective client
// credentials for the token manager, the object-storage paths for the cloud client. `gate` is
// the stored session's refresh lock and version: every manager built over one vault must share
// it (null: a gate of the manager's own). A null `log` writes to the process default logger.
CloudAccess ConnectCloud(const config::Config& cfg, const securestore::Vault& vault,
                         std::shared_ptr<logging::Logger> log, std::shared_ptr<auth::SessionGate> gate = nullptr);

// The engine's dependencies for a run over `session` with the configuration's sync settings,
// an uploader of its own (600-second time-out) and the cloud client `client`: the whole library
// into the root of `workspace_id`, attachments included. Callers narrow the scope and set the
// listener, log and sleeper themselves. `session` and `store` must outlive the engine.
syncengine::Deps EngineDeps(const config::Config& cfg, const datasource::DataSource& source,
                            datasource::LibrarySession& session, int64_t workspace_id,
                            std::shared_ptr<folioscribe::Client> client, storage::Store& store,
                            mapping::TypeTable types);

}  // namespace qb::appsvc
