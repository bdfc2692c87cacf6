// The engine's cache of cloud tags: tag names resolved to cloud tag ids, created when missing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "logging/logger.h"
#include "storage/store.h"
#include "syncengine/cloud.h"

namespace qb::syncengine {

// The name a tag is sent under: trimmed of white space and cut to 64 characters.
std::string TagName(std::string_view tag);

class TagResolver {
 public:
  // `store`, `api` and `log` must outlive the resolver; `scope` is kept as given.
  TagResolver(storage::Store* store, std::shared_ptr<ServerAPI> api, std::shared_ptr<logging::Logger> log,
              storage::Scope scope);

  // Loads the cache once until it is reset: the cloud's tag list is the truth; a local tag
  // mapping counts only when the cloud lists the same name with the same id, so a tag deleted
  // in the cloud is created again instead of being bound by a dead id. Errors of the local
  // read or of the tag list are returned.
  Result<> Load(const Context& ctx);

  // Name (as TagName gives it) -> tag id for every non-empty name of `tags`, creating the
  // missing ones. No names: an empty map without loading. A failed creation reloads the cache
  // and takes the tag when it appeared meanwhile; otherwise the error is
  // "sync tag %q failed: %w". Every resolved name is recorded locally (a failure is only logged).
  Result<std::map<std::string, int64_t>> Ensure(const Context& ctx, const std::vector<std::string>& tags);

 private:
  storage::Store* store_;
  std::shared_ptr<ServerAPI> api_;
  std::shared_ptr<logging::Logger> log_;
  storage::Scope scope_;
  std::map<std::string, int64_t, std::less<>> cloud_;
  bool loaded_ = false;
};

}  // namespace qb::syncengine
