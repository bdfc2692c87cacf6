// Finding Zotero's data directory: named by a Zotero profile's preferences, else the folder
// "Zotero" in the home directory, unless the user configured one.
//
// Every function here reads the file system only and never fails: unreadable folders and files
// are skipped. The home directory is passed in (nothing when it cannot be determined), so tests
// run against fake home trees.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/data_source.h"

namespace qb::datasource::zotero {

// A data directory and where it came from.
struct DataDirChoice {
  std::string dir;
  DirSource source;

  bool operator==(const DataDirChoice&) const = default;
};

// The folders that hold Zotero profiles, in the order they are searched: the macOS one
// (Library/Application Support/Zotero/Profiles) and the Linux one (.zotero/zotero), both in the
// home directory. None without a home directory.
std::vector<std::string> ZoteroProfileLayouts(const std::optional<std::string>& home);

// The profile folders in `profiles_dir` (real folders only, not links to folders), the one whose
// "prefs.js" changed last first; equal times by path in byte order. A profile whose prefs.js
// cannot be examined counts as the oldest. An unreadable folder gives none.
std::vector<std::string> ProfileDirs(const std::string& profiles_dir);

// The data directories the profiles' preferences name, newest profile first: cleaned, absolute
// ones only, each once.
std::vector<std::string> PrefsDataDirs(const std::optional<std::string>& home);

// "<home>/Zotero", or the relative "Zotero" without a home directory.
std::string PlatformDefaultDir(const std::optional<std::string>& home);

// True when `dir` is not blank and "zotero.sqlite" in it exists (links followed) and is not a
// folder.
bool HasLibraryDB(std::string_view dir);

// Byte equality of the two paths once cleaned ("a/b/" equals "a/b").
bool PathsEqual(std::string_view a, std::string_view b);

// The first directory named by preferences that holds a library ("prefs"); else the default
// folder ("default") when it holds one or when preferences name none; else the first named
// directory although it holds no library ("prefs").
DataDirChoice DetectDataDir(const std::optional<std::string>& home);

// The directory to use for the option "dir": the detected pair when the trimmed option is empty
// or names the detected directory (after cleaning both); otherwise the trimmed option, "user".
DataDirChoice EffectiveDataDir(std::string_view configured, const DataDirChoice& detected);

// A detection that runs once: the first caller runs `detect`, callers arriving meanwhile wait
// for it, and every caller gets the same result. Safe from any thread.
class DataDirCache {
 public:
  explicit DataDirCache(std::function<DataDirChoice()> detect) : detect_(std::move(detect)) {}
  const DataDirChoice& Get();

 private:
  std::function<DataDirChoice()> detect_;
  std::once_flag once_;
  DataDirChoice value_;
};

// The process's detected data directory: DetectDataDir of the user's home directory, computed
// on the first call and fixed for the life of the process.
const DataDirChoice& DetectedDataDir();

}  // namespace qb::datasource::zotero
