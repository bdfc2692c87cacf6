/*
 * Checks how the Zotero data directory is found from a home directory, and when a directory set by
 * the user replaces the detected one. The fixture builds a throwaway home with profile folders and
 * data directories, and its tests pass that path to the discovery functions, so the real home
 * plays no part. Detection goes from profile folders, ordered by the age of their prefs.js, to the
 * directories those files name, and then to a choice that depends on which directories hold a
 * library. The last two tests need no files: they cover the option's comparison with the detected
 * value and the cache that runs detection once.
 */
#include "datasource/zotero/discovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "base/crypto.h"
#include "base/files.h"
#include "base/strings.h"

namespace qb::datasource::zotero {
namespace {

inline void PrintTo(const DataDirChoice& c, std::ostream* os) { *os << "{" << c.dir << ", " << c.source << "}"; }

// The choice records where it came from: a profile's preferences, the "Zotero" folder in the home
// directory, or the user's option.
const DirSource kPrefs(dir_source::kPrefs);
const DirSource kDefault(dir_source::kDefault);
const DirSource kUser(dir_source::kUser);

// A fake home directory with Zotero profile folders and data directories.
class DiscoveryTest : public ::testing::Test {
 protected:
  // The random suffix gives each call a new folder. One test calls TearDown and SetUp again for
  // every case, so both must work repeatedly on the same object.
  void SetUp() override {
    home_ = JoinPath(TempDir(), "qb-home-" + HexEncode(RandomBytes(4)));
    ASSERT_TRUE(MakeDirs(home_).has_value());
  }
  void TearDown() override { (void)RemoveAll(home_); }

  std::string MacProfiles() const { return JoinPath(home_, "Library", "Application Support", "Zotero", "Profiles"); }
  std::string LinuxProfiles() const { return JoinPath(home_, ".zotero", "zotero"); }

  // A profile folder whose prefs.js names `data_dir` (as a JS string literal body) and was last
  // changed at `mtime` seconds.
  std::string Profile(const std::string& profiles, const std::string& name, const std::string& prefs_body, time_t mtime) {
    std::string dir = JoinPath(profiles, name);
    EXPECT_TRUE(MakeDirs(dir).has_value());
    std::string prefs = JoinPath(dir, "prefs.js");
    // The body follows a comment line, so even a profile with an empty body has a prefs.js with a
    // modification time.
    EXPECT_TRUE(WriteFileAtomic(prefs, "// Mozilla User Preferences\n" + prefs_body, 0644).has_value());
    // Both the access and the modification time are set, and only after the write, which would
    // otherwise leave the current time and spoil the ordering by age.
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, prefs.c_str(), times, 0), 0);
    return dir;
  }
  // The path goes into the string literal as it is; a caller whose path has quotes or backslashes
  // must escape them itself.
  static std::string NamesDir(const std::string& dir) {
    return "user_pref(\"extensions.zotero.dataDir\", \"" + dir + "\");\n";
  }
  // A data directory with (or without) a library file.
  std::string DataDir(const std::string& name, bool with_library) {
    std::string dir = JoinPath(home_, name);
    EXPECT_TRUE(MakeDirs(dir).has_value());
    if (with_library) {
      // The content is no real database. A file of this name is enough, since the library check
      // doesn't depend on what is in it.
      EXPECT_TRUE(WriteFileAtomic(JoinPath(dir, "zotero.sqlite"), "db", 0644).has_value());
    }
    return dir;
  }

  std::string home_;
};

TEST_F(DiscoveryTest, NewerProfileComesFirstAndItsLibraryIsChosen) {
  std::string older = DataDir("Older", true);
  std::string newer = DataDir("Newer", true);
  // Listed in the other order, and the older one's name sorts first.
  Profile(MacProfiles(), "aaaa.default", NamesDir(older), 1000);
  Profile(MacProfiles(), "zzzz.default", NamesDir(newer), 2000);

  // Both directories hold a library, so the order alone decides: 2000 is later than 1000, which
  // puts "Newer" first.
  EXPECT_EQ(PrefsDataDirs(home_), (std::vector<std::string>{newer, older}));
  EXPECT_EQ(DetectDataDir(home_), (DataDirChoice{newer, kPrefs}));
}

TEST_F(DiscoveryTest, ProfilesOfEqualAgeGoByPathAndUnreadablePrefsCountAsOldest) {
  Profile(MacProfiles(), "b", "", 500);
  Profile(MacProfiles(), "a", "", 500);
  // A folder without prefs.js is still listed as a profile, after "c" with its time of 100.
  ASSERT_TRUE(MakeDirs(JoinPath(MacProfiles(), "no-prefs")).has_value());
  Profile(MacProfiles(), "c", "", 100);
  // Neither a file nor a link to a folder is a profile.
  ASSERT_TRUE(WriteFileAtomic(JoinPath(MacProfiles(), "profiles.ini"), "[General]\n", 0644).has_value());
  ASSERT_EQ(::symlink(JoinPath(MacProfiles(), "a").c_str(), JoinPath(MacProfiles(), "link").c_str()), 0);

  auto p = [&](const char* name) { return JoinPath(MacProfiles(), name); };
  EXPECT_EQ(ProfileDirs(MacProfiles()), (std::vector<std::string>{p("a"), p("b"), p("c"), p("no-prefs")}));
  // A missing profiles folder gives an empty list, not an error.
  EXPECT_TRUE(ProfileDirs(JoinPath(home_, "nowhere")).empty());
}

// The order of preference is a named directory with a library, the home folder with a library, a
// named directory without one, and last the home folder even if it doesn't exist.
TEST_F(DiscoveryTest, ChoiceFallsBackFromPreferencesToTheHomeFolder) {
  struct Case {
    std::string name;
    bool named_has_library;
    bool home_has_library;
    bool with_prefs;
    bool want_named;
  };
  const Case cases[] = {
      {"named library wins", true, true, true, true},
      {"home library beats an empty named folder", false, true, true, false},
      {"named folder without library beats a home folder without one", false, false, true, true},
      {"no preferences: the home folder even without a library", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with an empty home; a "Zotero" folder left by an earlier case would change
    // the result. The paths below must be built after this, because SetUp changes home_.
    TearDown();
    SetUp();
    std::string named = DataDir("Named", c.named_has_library);
    if (c.home_has_library) DataDir("Zotero", true);
    if (c.with_prefs) Profile(MacProfiles(), "p.default", NamesDir(named), 100);
    DataDirChoice want = c.want_named ? DataDirChoice{named, kPrefs} : DataDirChoice{JoinPath(home_, "Zotero"), kDefault};
    EXPECT_EQ(DetectDataDir(home_), want);
  }
}

// Only two of the five profiles contribute an entry of their own. p1 is the newest and names a
// real library, but its useDataDir is false; p2 names a relative path. p3 and p4 come down to the
// same directory, which is listed once.
TEST_F(DiscoveryTest, PreferencesAreFilteredCleanedAndTakenOnce) {
  std::string lib = DataDir("Zotero Data", true);
  std::string other = DataDir("Other", true);
  Profile(MacProfiles(), "p1", "user_pref(\"extensions.zotero.dataDir\", \"" + other + "\");\n" +
                                   "user_pref(\"extensions.zotero.useDataDir\", false);\n",
          600);
  Profile(MacProfiles(), "p2", NamesDir("relative/Zotero"), 500);
  // An escaped blank, and redundant separators and dot elements.
  std::string escaped = ReplaceAll(lib, " ", "\\u0020");
  Profile(MacProfiles(), "p3", NamesDir(escaped + "//./"), 400);
  Profile(MacProfiles(), "p4", NamesDir(lib), 300);
  // An invalid escape: the text between the quotes, doubled backslashes folded.
  Profile(MacProfiles(), "p5", NamesDir(JoinPath(home_, "odd\\\\dir\\q")), 200);

  // In p5 the file has two backslashes before "dir" and one before "q". Folding the pair gives
  // odd\dir\q. That directory was never created, so this list doesn't depend on a directory's
  // existence.
  EXPECT_EQ(PrefsDataDirs(home_), (std::vector<std::string>{lib, JoinPath(home_, "odd\\dir\\q")}));
  EXPECT_EQ(DetectDataDir(home_), (DataDirChoice{lib, kPrefs}));
}

// Age orders profiles only within one layout: the macOS profile of time 1000 comes before the
// Linux one of time 9000.
TEST_F(DiscoveryTest, LinuxProfilesAreSearchedAfterTheMacOSOnes) {
  std::string mac_lib = DataDir("MacLib", true);
  std::string linux_lib = DataDir("LinuxLib", true);
  Profile(LinuxProfiles(), "abcd.default", NamesDir(linux_lib), 9000);
  EXPECT_EQ(DetectDataDir(home_), (DataDirChoice{linux_lib, kPrefs}));

  Profile(MacProfiles(), "efgh.default", NamesDir(mac_lib), 1000);
  EXPECT_EQ(PrefsDataDirs(home_), (std::vector<std::string>{mac_lib, linux_lib}));
}

// An unset home and an empty one are treated alike: no profile folders to search, and a default
// path that is relative.
TEST_F(DiscoveryTest, WithoutAHomeDirectoryOnlyTheRelativeDefaultRemains) {
  EXPECT_TRUE(ZoteroProfileLayouts(std::nullopt).empty());
  EXPECT_TRUE(ZoteroProfileLayouts(std::string()).empty());
  EXPECT_EQ(DetectDataDir(std::nullopt), (DataDirChoice{"Zotero", kDefault}));
}

// Links are followed, so a link to a real file counts as a library while a dangling one doesn't. A
// blank path is not a library either.
TEST_F(DiscoveryTest, ALibraryIsAZoteroSqliteThatIsNotAFolder) {
  std::string file_lib = DataDir("File", true);
  std::string folder_lib = DataDir("Folder", false);
  ASSERT_TRUE(MakeDirs(JoinPath(folder_lib, "zotero.sqlite")).has_value());
  std::string linked = DataDir("Linked", false);
  ASSERT_EQ(::symlink(JoinPath(file_lib, "zotero.sqlite").c_str(), JoinPath(linked, "zotero.sqlite").c_str()), 0);
  std::string dangling = DataDir("Dangling", false);
  ASSERT_EQ(::symlink("/nonexistent/zotero.sqlite", JoinPath(dangling, "zotero.sqlite").c_str()), 0);

  EXPECT_TRUE(HasLibraryDB(file_lib));
  EXPECT_TRUE(HasLibraryDB(linked));
  EXPECT_FALSE(HasLibraryDB(folder_lib));
  EXPECT_FALSE(HasLibraryDB(dangling));
  EXPECT_FALSE(HasLibraryDB(JoinPath(home_, "missing")));
  EXPECT_FALSE(HasLibraryDB("  "));
}

// The option is trimmed and cleaned for the comparison, and on a match the detected choice is
// returned with its source. Otherwise the option is kept only trimmed, so "/Users/jane/Other/"
// retains its final slash. A blank option means the detected directory.
TEST(ZoteroDataDir, OptionDirMatchingTheDetectedOneAfterCleaningKeepsItsSource) {
  const DataDirChoice detected{"/Users/jane/Zotero", kPrefs};
  struct Case {
    std::string_view option;
    DataDirChoice want;
  };
  const Case cases[] = {
      {"", detected},
      {" \t ", detected},
      {"/Users/jane/Zotero/", detected},
      {"  /Users/jane//./Zotero  ", detected},
      {"/Users/jane/Other", {"/Users/jane/Other", kUser}},
      {"  /Users/jane/Other/  ", {"/Users/jane/Other/", kUser}},
      {"relative", {"relative", kUser}},
  };
  for (const auto& c : cases) EXPECT_EQ(EffectiveDataDir(c.option, detected), c.want) << "option " << c.option;
}

TEST(ZoteroDataDir, DetectionRunsOnceForConcurrentFirstCallers) {
  std::atomic<int> runs = 0;
  DataDirCache cache([&] {
    runs++;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widens the window for a second run
    return DataDirChoice{"/detected", kDefault};
  });
  constexpr int kThreads = 8;
  // Holds every thread until all eight have arrived, so that their first calls to Get overlap.
  std::barrier start(kThreads);
  // Sized before the threads start, so each one writes its own element without a lock and the
  // vector never moves.
  std::vector<const DataDirChoice*> seen(kThreads);
  {
    // The inner block makes each jthread join at its end, so runs and seen are read only after all
    // threads have finished.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // Keeps the address rather than a copy, so the check below can tell one shared object from
        // equal ones.
        seen[static_cast<size_t>(i)] = &cache.Get();
      });
  }
  EXPECT_EQ(runs.load(), 1);
  for (const DataDirChoice* s : seen) {
    EXPECT_EQ(s, seen.front());
    EXPECT_EQ(*s, (DataDirChoice{"/detected", kDefault}));
  }
}

}  // namespace
}  // namespace qb::datasource::zotero
