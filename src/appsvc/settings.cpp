// Saving settings (a new configuration, token manager and cloud client), the language, and the
// default folder name in the current language.
#include "appsvc/default_folder.h"
#include "appsvc/service_impl.h"
#include "appsvc/setting_values.h"
#include "appsvc/settings_source.h"

namespace qb::appsvc {

Result<> Service::SaveSettings(const std::map<std::string, std::string>& values) {
  Impl& s = *impl_;
  auto pass = s.lifetime.Enter();
  if (!pass) return Fail(ErrShutDown());
  // Checked as a whole first: a refused value stores nothing.
  auto checked = CheckedSettings(values);
  if (!checked) return Fail(checked.error());
  for (const auto& [key, value] : *checked) {
    if (auto r = s.store->SetConfig(key, value); !r) return r;
  }
  // The effective client credentials stand in for the build-time ones, so that a save never
  // loses credentials the program was started with.
  std::shared_ptr<const config::Config> current = s.Refs().cfg;
  StoreSettings settings(*s.store);
  std::vector<Error> ignored;
  auto loaded =
      config::Load("", s.data_dir, s.env.config_env, &settings, current->ClientID, current->ClientSecret, &ignored);
  if (!loaded) return Fail(loaded.error());
  loaded->Sync.DefaultFolderName = LocalizeFolderName(loaded->Sync.DefaultFolderName);
  for (const Error& e : ignored) s.Log().Warn("configuration value ignored", {{"error", e}});
  s.Attach(std::move(*loaded));
  return {};
}

Result<> Service::SaveLanguage(std::string_view code) {
  auto pass = impl_->lifetime.Enter();
  if (!pass) return Fail(ErrShutDown());
  return impl_->store->SetConfig("ui.language", code);
}

Result<> Service::LocalizeDefaultFolder() {
  Impl& s = *impl_;
  auto pass = s.lifetime.Enter();
  if (!pass) return Fail(ErrShutDown());
  const std::string current = s.Refs().cfg->Sync.DefaultFolderName;
  const std::string localized = LocalizeFolderName(current);
  if (localized == current) return {};
  // Only a name stored as a setting is stored again: the built-in default (or the override
  // file's) is no user setting, and storing it would pin it as one.
  if (IsDefaultFolderName(s.SettingValue("sync.default_folder_name"))) {
    if (auto r = s.store->SetConfig("sync.default_folder_name", localized); !r) return r;
  }
  // A new configuration replaces the shared one: readers keep the copy they took.
  std::unique_lock lock(s.mu);
  auto next = std::make_shared<config::Config>(*s.cfg);
  next->Sync.DefaultFolderName = localized;
  s.cfg = std::move(next);
  return {};
}

}  // namespace qb::appsvc
