// The settings page's own state; the page is Model::SettingsPage (settings_page.cpp) and its
// actions are Model::LoadSettings, ApplySettings, ResetSettings, OpenZoteroDir and
// ExportDiagnostics. The default folder name and the two messages that a language switch
// touches are the Model's `setDefaultDir`, `setSaveMsg` and `diagMsg`.
#pragma once

#include <string>

#include "workbench/pages/settings_form.h"

namespace qb::workbench {

struct SettingsPageState {
  // The form's fields besides the default folder name.
  std::string zoteroDir, concurrency, batchSize, retries, extensions;
  // What the form was last filled from: a save stores only what differs from it.
  pages::SettingsForm loaded;
  bool saveErr = false;  // `setSaveMsg` is an error
  bool saving = false;   // a save is under way; another is refused until it ends
  std::string dirHintMsg;  // under the channel row
  bool dirHintErr = false;
  bool diagErr = false;     // `diagMsg` is an error
  bool exporting = false;   // an export is under way; another is refused until it ends
};

}  // namespace qb::workbench
