/*
 * Picks the data directory in stages: the home directory gives the profile folders, their prefs.js
 * files name candidate directories, and the candidates are tested for a database file. File system
 * errors turn into empty lists, zero times or false, so detection still ends in a choice. The
 * process-wide result is computed once and kept, and the user's option is laid over it separately.
 */
#include "datasource/zotero/discovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "base/files.h"
#include "base/strings.h"
#include "datasource/zotero/prefs.h"
#include "datasource/zotero/snapshot_files.h"

namespace qb::datasource::zotero {
namespace {

// The time is read once, before sorting, so the comparison works on fixed values even if a file
// changes meanwhile.
struct ProfileEntry {
  std::string path;
  struct timespec mod_time {};
};

struct timespec PrefsModTime(const std::string& profile) {
  struct stat st;
  if (::stat(JoinPath(profile, "prefs.js").c_str(), &st) != 0) return {};
  return st.st_mtim;
}

// Newer first; equal times by path.
bool ProfileBefore(const ProfileEntry& a, const ProfileEntry& b) {
  // Seconds are compared before nanoseconds: (100, 5) comes ahead of (100, 3), and both ahead of
  // (99, 900).
  auto ta = std::make_tuple(a.mod_time.tv_sec, a.mod_time.tv_nsec);
  auto tb = std::make_tuple(b.mod_time.tv_sec, b.mod_time.tv_nsec);
  if (ta != tb) return ta > tb;
  return a.path < b.path;
}

// Folds an empty home into "no home", so that callers test one condition and don't build paths
// from an empty prefix.
std::optional<std::string> Home(const std::optional<std::string>& home) {
  if (!home || home->empty()) return std::nullopt;
  return home;
}

}  // namespace

std::vector<std::string> ZoteroProfileLayouts(const std::optional<std::string>& home) {
  auto h = Home(home);
  if (!h) return {};
  return {JoinPath(*h, "Library", "Application Support", "Zotero", "Profiles"), JoinPath(*h, ".zotero", "zotero")};
}

std::vector<std::string> ProfileDirs(const std::string& profiles_dir) {
  std::vector<ProfileEntry> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(profiles_dir, ec);
  if (ec) return {};
  // The error_code forms keep iteration from throwing; when a step fails, the entries gathered so
  // far are still sorted and returned.
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // symlink_status: a link to a folder is not a profile folder.
    auto status = it->symlink_status(type_ec);
    // An entry whose type cannot be read is skipped alone, which is why it has an error code apart
    // from the iterator's.
    if (type_ec || status.type() != std::filesystem::file_type::directory) continue;
    std::string path = JoinPath(profiles_dir, it->path().filename().string());
    entries.push_back({path, PrefsModTime(path)});
  }
  std::stable_sort(entries.begin(), entries.end(), ProfileBefore);
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (auto& e : entries) paths.push_back(std::move(e.path));
  return paths;
}

std::vector<std::string> PrefsDataDirs(const std::optional<std::string>& home) {
  std::vector<std::string> dirs;
  for (const std::string& layout : ZoteroProfileLayouts(home)) {
    for (const std::string& profile : ProfileDirs(layout)) {
      auto named = ReadPrefsDataDir(JoinPath(profile, "prefs.js"));
      if (!named) continue;
      // Cleaning comes before the duplicate test, so "/a/b/" and "/a/b" count as one directory.
      std::string dir = CleanPath(*named);
      if (!HasPrefix(dir, "/")) continue;
      // The first appearance fixes the place in the list. Layout order outranks time: a recent
      // profile of the second layout still follows those of the first.
      if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
    }
  }
  return dirs;
}

std::string PlatformDefaultDir(const std::optional<std::string>& home) {
  auto h = Home(home);
  return h ? JoinPath(*h, "Zotero") : std::string("Zotero");
}

bool HasLibraryDB(std::string_view dir) {
  if (TrimSpace(dir).empty()) return false;
  struct stat st;
  std::string db = JoinPath(dir, kDatabaseFileName);
  return ::stat(db.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool PathsEqual(std::string_view a, std::string_view b) { return CleanPath(a) == CleanPath(b); }

DataDirChoice DetectDataDir(const std::optional<std::string>& home) {
  std::vector<std::string> named = PrefsDataDirs(home);
  for (const std::string& dir : named)
    if (HasLibraryDB(dir)) return {dir, DirSource(dir_source::kPrefs)};
  std::string fallback = PlatformDefaultDir(home);
  // Suppose preferences name /a and /b and neither holds a library: the default folder wins if it
  // holds one, otherwise the result is /a. With nothing named, the default is given even without a
  // library.
  if (named.empty() || HasLibraryDB(fallback)) return {fallback, DirSource(dir_source::kDefault)};
  return {named.front(), DirSource(dir_source::kPrefs)};
}

DataDirChoice EffectiveDataDir(std::string_view configured, const DataDirChoice& detected) {
  std::string_view dir = TrimSpace(configured);
  // Returning the detected pair keeps its source, so an option that merely repeats the detected
  // directory is not reported as the user's choice.
  if (dir.empty() || PathsEqual(dir, detected.dir)) return detected;
  return {std::string(dir), DirSource(dir_source::kUser)};
}

const DataDirChoice& DataDirCache::Get() {
  // Should detect_ throw, the flag stays unset and the next caller tries again. The returned
  // reference is valid as long as the cache object.
  std::call_once(once_, [this] { value_ = detect_(); });
  return value_;
}

const DataDirChoice& DetectedDataDir() {
  // Constructing the static only stores the lambda; the file system is first touched in Get().
  static DataDirCache cache([] {
    auto home = HomeDir();
    return DetectDataDir(home ? std::optional<std::string>(*home) : std::nullopt);
  });
  return cache.Get();
}

}  // namespace qb::datasource::zotero
