// The options of the last run started, kept as a setting so that a run can be resumed after a
// restart with the same scope and target folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "appsvc/state.h"
#include "base/error.h"

namespace qb::appsvc {

// The setting that holds them.
inline constexpr std::string_view kRunOptionsSetting = "sync.last_run_options";

// The options as a JSON object: "mode", "collections" (an object of key -> bool, or null for no
// filter), "include", "exclude", "attachments", "target_folder_id", "target_folder_label",
// "selected_count", "workspace_id".
std::string EncodeRunOptions(const SyncOptions& options);
// Reads them back; an error for a text that is not such an object.
Result<SyncOptions> DecodeRunOptions(std::string_view text);

}  // namespace qb::appsvc
