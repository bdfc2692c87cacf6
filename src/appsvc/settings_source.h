// The local store's settings as the configuration loader's settings layer.
#pragma once

#include <map>
#include <string>

#include "config/config.h"
#include "storage/store.h"

namespace qb::appsvc {

class StoreSettings final : public config::SettingsStore {
 public:
  // `store` must outlive this object.
  explicit StoreSettings(storage::Store& store) : store_(store) {}
  Result<std::map<std::string, std::string>> AllConfig() override { return store_.AllConfig(); }

 private:
  storage::Store& store_;
};

}  // namespace qb::appsvc
