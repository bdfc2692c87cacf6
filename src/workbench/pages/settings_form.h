// The settings form as texts: filled from the configuration in force, checked, reset to the
// defaults, and turned into the user settings to store. No drawing here.
//
// A save stores only what the user changed since the form was filled: the values in force that
// came from elsewhere (a detected Zotero folder, the whitelist of the override file, environment
// variables, later defaults) stay where they came from instead of being pinned as user settings.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "config/config.h"

namespace qb::workbench::pages {

struct SettingsForm {
  std::string zoteroDir;    // blank: follow Zotero's own setting
  std::string concurrency;  // decimal texts
  std::string batchSize;
  std::string retries;
  std::string extensions;  // joined by ", "
  std::string defaultDir;

  friend bool operator==(const SettingsForm&, const SettingsForm&) = default;
};

// The form of the configuration in force: `zotero_dir` is the folder in force, every
// "{source}" in the default folder name reads `source_name`, and the default name reads in the
// current language.
SettingsForm FormFromConfig(const config::Config& cfg, std::string_view zotero_dir, std::string_view source_name);

// The first failing check, in this order: upload concurrency 1–4, batch size 1–100, retries
// 0–10, at least one extension; "" when the form is valid. Numbers are whole decimals with an
// optional sign and blanks around them.
std::string ValidateSettings(const SettingsForm& form);

// The user settings to store for a valid `form` filled from `loaded`: only the keys whose value
// differs, each trimmed (extensions as ".a,.b"). A default folder name of either language
// against one of either language is no change; put back over a name of the user's own it is
// stored blank (the default).
std::map<std::string, std::string> ChangedSettings(const SettingsForm& form, const SettingsForm& loaded);

// The defaults, unsaved: the concurrency in force, batch size 100, 3 retries, the default
// whitelist and the default folder name in the current language. The Zotero folder stays.
void ResetForm(SettingsForm& form, int64_t concurrency_in_force);

}  // namespace qb::workbench::pages
