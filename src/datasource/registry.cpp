/*
 * Keeps the descriptors in one map: Register adds under the exclusive lock, Get looks up under the
 * shared one, and the free functions forward to a single registry.
 */
#include <mutex>

#include "datasource/data_source.h"

namespace qb::datasource {

const Error& ErrDuplicateSource() {
  static const Error e("data source: duplicate registration");
  return e;
}

const Error& ErrInvalidSource() {
  static const Error e("data source: invalid data source descriptor");
  return e;
}

Result<> Registry::Register(std::shared_ptr<const DataSource> source) {
  if (!source || source->id.empty()) return Fail(ErrInvalidSource());
  std::unique_lock lock(mu_);
  // The pointer is copied, so source is still valid for the error text below; try_emplace leaves
  // an existing entry untouched.
  auto [it, inserted] = sources_.try_emplace(source->id, source);
  if (!inserted) return Fail(Errorf("%w: %s", ErrDuplicateSource(), source->id));
  return {};
}

std::shared_ptr<const DataSource> Registry::Get(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = sources_.find(id);
  // The returned pointer shares ownership, so it stays usable after the lock is released.
  return it == sources_.end() ? nullptr : it->second;
}

Registry& DefaultRegistry() {
  static Registry registry;
  return registry;
}

Result<> Register(std::shared_ptr<const DataSource> source) { return DefaultRegistry().Register(std::move(source)); }

std::shared_ptr<const DataSource> Get(std::string_view id) { return DefaultRegistry().Get(id); }

}  // namespace qb::datasource
