// The Zotero data source: detection of the installation for the overview, and opening a library
// session through the best channel (the local API when it answers, else a snapshot of the
// database file). Registered under "zotero" by `Register`, which the process entry calls once
// at start-up.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "datasource/data_source.h"
#include "datasource/zotero/api_client.h"
#include "datasource/zotero/discovery.h"

namespace qb::datasource::zotero {

inline constexpr std::string_view kSourceID = "zotero";
inline constexpr std::string_view kSourceName = "Zotero";

// What the source's operations depend on outside their options.
struct SourceEnvironment {
  // The local API address `Detect` always probes, and `Open` probes without "api_base".
  std::string default_api_base = std::string(kDefaultApiBase);
  // The limit on each exchange with the local API.
  std::chrono::milliseconds request_timeout = kApiRequestTimeout;
  // The detected data directory; called on every use, so it is a once-only detection.
  std::function<const DataDirChoice&()> detected_data_dir = &DetectedDataDir;
};

// Reports the installation for the option "dir" (empty: the detected directory): whether it
// holds a library, and whether Zotero answers on `env.default_api_base` (the option "api_base"
// is not consulted) with its API enabled. Never fails.
EnvironmentInfo Detect(const Context& ctx, const SourceConfig& config, const SourceEnvironment& env);

// A new session: the local API at the option "api_base" (else `env.default_api_base`) when its
// probe succeeds, knowing the effective data directory as the library it expects; else a
// snapshot of the effective data directory, logging at info level
// "zotero: local API unavailable, switched to snapshot mode" with the probe's error; else a
// SourceUnavailableError with both errors, `missing` set when the database file does not exist
// (a database file that is a symbolic link to nothing exists: the folder was found).
Result<std::unique_ptr<LibrarySession>> Open(const Context& ctx, const SourceConfig& config,
                                             const SourceEnvironment& env);

// The descriptor: id "zotero", name "Zotero", every capability, the option "dir" defaulting to
// the detected directory (asked for here, so detection runs now), and Detect and Open over `env`.
std::shared_ptr<const DataSource> NewDescriptor(SourceEnvironment env);

// Registers NewDescriptor(env) in `registry`. Error: "zotero: self-registration failed: %w".
Result<> RegisterIn(Registry& registry, SourceEnvironment env);

// Registers the source with the default environment (the process's detected directory) in the
// process-wide registry. The caller treats an error as fatal.
Result<> Register();

}  // namespace qb::datasource::zotero
