/*
 * Joins the local API and the database snapshot into one data source. Detection and opening both
 * work out the effective directory and probe the API; opening then falls back to the snapshot and
 * fails when neither channel works. The descriptor holds both operations as closures over one
 * shared environment, and registration hands it to a registry.
 */
#include "datasource/zotero/source.h"

#include "base/files.h"
#include "datasource/source_unavailable.h"
#include "datasource/zotero/api_library.h"
#include "datasource/zotero/snapshot.h"
#include "logging/logger.h"

namespace qb::datasource::zotero {
namespace {

DataDirChoice EffectiveDir(const SourceConfig& config, const SourceEnvironment& env) {
  return EffectiveDataDir(config.Get("dir"), env.detected_data_dir());
}

}  // namespace

// The database check and the API probe are independent, so running can be true while installed is
// false. A failed probe ends up as a detail key, not as an error.
EnvironmentInfo Detect(const Context& ctx, const SourceConfig& config, const SourceEnvironment& env) {
  DataDirChoice dir = EffectiveDir(config, env);
  EnvironmentInfo info;
  info.installed = HasLibraryDB(dir.dir);
  info.dir = dir.dir;
  info.dir_source = dir.source;

  auto probe = ApiClient::Probe(ctx, env.default_api_base, env.request_timeout);
  if (probe) {
    info.running = true;
    info.api_detected = true;
    info.version = (*probe)->api_version();
    info.detail_key = "ds.zotero.apiAvailable";
  } else if (probe.error().Is(ErrLocalAPIDisabled())) {
    // This error counts as a running Zotero with its API switched off, so api_detected and version
    // keep their defaults.
    info.running = true;
    info.detail_key = "ds.zotero.apiDisabled";
  } else {
    info.detail_key = info.installed ? "ds.zotero.installedIdle" : "ds.zotero.notInstalled";
  }
  return info;
}

Result<std::unique_ptr<LibrarySession>> Open(const Context& ctx, const SourceConfig& config,
                                             const SourceEnvironment& env) {
  DataDirChoice dir = EffectiveDir(config, env);
  std::string base = config.Get("api_base");
  if (base.empty()) base = env.default_api_base;
  auto probe = ApiClient::Probe(ctx, base, env.request_timeout);
  // Moving out of the probe is fine because the function returns here. Past this line the probe
  // holds an error, which the log entry and the combined error below both read.
  if (probe) return std::unique_ptr<LibrarySession>(std::make_unique<ApiLibrary>(std::move(*probe), dir.dir));

  auto snapshot = OpenSnapshot(dir.dir);
  if (snapshot) {
    logging::Info("zotero: local API unavailable, switched to snapshot mode", {{"apiError", probe.error().Text()}});
    return std::unique_ptr<LibrarySession>(std::move(*snapshot));
  }
  SourceUnavailableError details;
  details.source_id = std::string(kSourceID);
  details.source_name = std::string(kSourceName);
  details.dir = dir.dir;
  details.missing = snapshot.error().Is(ErrNotExist());
  details.api_err = probe.error();
  details.snap_err = snapshot.error();
  return Fail(MakeSourceUnavailableError(std::move(details)));
}

std::shared_ptr<const DataSource> NewDescriptor(SourceEnvironment env) {
  auto source = std::make_shared<DataSource>();
  source->id = std::string(kSourceID);
  source->display_name = std::string(kSourceName);
  source->capabilities = CapabilitySet{.incremental_fetch = true,
                                       .collection_tree = true,
                                       .attachment_direct = true,
                                       .tags = true,
                                       .live_detection = true};
  // The directory has to be read before env is moved from on the next statement.
  source->options = {OptionSpec{"dir", env.detected_data_dir().dir}};
  // Both closures co-own this environment, so it outlives this function and stays alive as long as
  // either closure, or a copy of one, does.
  auto shared = std::make_shared<const SourceEnvironment>(std::move(env));
  source->detect = [shared](const Context& ctx, const SourceConfig& config) -> Result<EnvironmentInfo> {
    return Detect(ctx, config, *shared);
  };
  source->open = [shared](const Context& ctx, const SourceConfig& config) { return Open(ctx, config, *shared); };
  return source;
}

Result<> RegisterIn(Registry& registry, SourceEnvironment env) {
  if (auto r = registry.Register(NewDescriptor(std::move(env))); !r)
    return Fail(Errorf("zotero: self-registration failed: %w", r.error()));
  return {};
}

Result<> Register() { return RegisterIn(DefaultRegistry(), SourceEnvironment{}); }

}  // namespace qb::datasource::zotero
