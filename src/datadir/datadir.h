// Where the program keeps its files: configuration, database, vault, lock, logs, diagnostics.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::datadir {

inline constexpr std::string_view kPortableFolderName = "FolioScribe-Literature-Sync-Tool-Data";
inline constexpr std::string_view kStandardFolderName = "FolioScribe-Literature-Sync-Tool";
inline constexpr const char* kEnvDataDir = "FOLIOSCRIBE_SYNC_DATA_DIR";

// "datadir: executable is inside an app bundle"
const Error& ErrInsideAppBundle();

// The absolute data directory, created owner-only when missing. Precedence: the command-line
// value, the environment variable, the portable folder beside the executable, the folder in
// the user's configuration directory.
Result<std::string> Resolve(std::string_view cli_value);

// The portable folder for an executable at `exe_path`, or an error when it cannot be used.
Result<std::string> PortableDirFor(const std::string& exe_path);
// True when some path component of at least four characters ends in ".app" and the next
// component is exactly "Contents".
bool InsideAppBundle(std::string_view path);
// Accepts an existing directory, creates a missing one (0700, with parents), refuses the rest.
Result<> EnsureDir(const std::string& path);

}  // namespace qb::datadir
