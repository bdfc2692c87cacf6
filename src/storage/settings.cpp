// User settings: one text value per key.
#include "storage/store.h"

namespace qb::storage {

// Inserts or overwrites in one statement; excluded is the row that the insert tried to add.
// Setting a key to "a" and then to "b" leaves one row with "b".
Result<> Store::SetConfig(std::string_view key, std::string_view value) {
  auto r = Write("storage: write settings failed: %w",
                 "INSERT INTO app_config (config_key, config_value) VALUES (?, ?) "
                 "ON CONFLICT (config_key) DO UPDATE SET config_value = excluded.config_value",
                 [&](sqlite::Stmt& s) { s.Bind(key, value); });
  if (!r) return Fail(r.error());
  return {};
}

// A key with no row gives nullopt, while a stored empty text gives an empty string, so callers can
// tell unset from blank.
Result<std::optional<std::string>> Store::GetConfig(std::string_view key) {
  std::optional<std::string> value;
  auto r = Query("storage: read settings failed: %w", "storage: read settings failed: %w",
                 "SELECT config_value FROM app_config WHERE config_key = ?",
                 [&](sqlite::Stmt& s) { s.Bind(key); },
                 [&](const sqlite::Stmt& s) { value = s.Text(0); });
  if (!r) return Fail(r.error());
  return value;
}

// The query has no parameters, hence the nullptr binder, and no ORDER BY, since the map sorts by
// key itself.
Result<std::map<std::string, std::string>> Store::AllConfig() {
  std::map<std::string, std::string> settings;
  auto r = Query("storage: read settings failed: %w", "storage: scan settings failed: %w",
                 "SELECT config_key, config_value FROM app_config", nullptr,
                 [&](const sqlite::Stmt& s) { settings[s.Text(0)] = s.Text(1); });
  if (!r) return Fail(r.error());
  return settings;
}

}  // namespace qb::storage
