#include "syncengine/tags.h"

#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "mapping/text.h"

namespace qb::syncengine {

std::string TagName(std::string_view tag) { return mapping::CutRunes(TrimSpace(tag), 64); }

TagResolver::TagResolver(storage::Store* store, std::shared_ptr<ServerAPI> api, std::shared_ptr<logging::Logger> log,
                         storage::Scope scope)
    : store_(store), api_(std::move(api)), log_(std::move(log)), scope_(std::move(scope)) {}

Result<> TagResolver::Load(const Context& ctx) {
  if (loaded_) return {};
  auto local = store_->ListTagMappings(scope_);
  if (!local) return Fail(local.error());
  auto listed = api_->TagList(ctx);
  if (!listed) return Fail(listed.error());

  std::map<std::string, int64_t, std::less<>> cloud;
  std::set<std::pair<std::string, int64_t>> pairs;
  for (const folioscribe::TagVO& tag : *listed) {
    if (tag.name.empty() || tag.id <= 0) continue;
    cloud[tag.name] = tag.id;
    pairs.emplace(tag.name, tag.id);
  }
  // A local mapping pins one of several cloud tags of the same name; one the cloud no longer
  // lists is dropped, and its tag is created again when needed.
  for (const auto& [name, id] : *local) {
    if (pairs.contains({name, id})) cloud[name] = id;
  }
  cloud_ = std::move(cloud);
  loaded_ = true;
  return {};
}

Result<std::map<std::string, int64_t>> TagResolver::Ensure(const Context& ctx, const std::vector<std::string>& tags) {
  std::map<std::string, int64_t> out;
  if (tags.empty()) return out;
  if (auto r = Load(ctx); !r) return Fail(r.error());
  auto remember = [&](const std::string& name, int64_t id) {
    out[name] = id;
    if (auto w = store_->SetTagMapping(scope_, name, id); !w) {
      log_->Warn("save tag mapping failed", {{"tag", name}, {"error", w.error()}});
    }
  };
  for (const std::string& raw : tags) {
    std::string name = TagName(raw);
    if (name.empty()) continue;
    if (auto it = cloud_.find(name); it != cloud_.end() && it->second > 0) {
      remember(name, it->second);
      continue;
    }
    auto created = api_->TagAdd(ctx, name);
    if (created && *created > 0) {
      cloud_[name] = *created;
      remember(name, *created);
      continue;
    }
    Error cause = created ? Errorf("tag add returned invalid id %d", *created) : created.error();
    // The tag may have been made meanwhile (by another client, or by this request before its
    // answer was lost): read the list again.
    loaded_ = false;
    if (Load(ctx)) {
      if (auto it = cloud_.find(name); it != cloud_.end() && it->second > 0) {
        remember(name, it->second);
        continue;
      }
    }
    return Fail(Errorf("sync tag %q failed: %w", name, cause));
  }
  return out;
}

}  // namespace qb::syncengine
