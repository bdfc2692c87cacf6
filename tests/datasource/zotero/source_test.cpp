/*
 * Exercises detection, opening and registration of the Zotero source against a real library folder
 * and a fake of Zotero's local API. The fixture puts one item and a server id into the library,
 * and Env builds the environment that stands in for the process's own, with a chosen API address
 * and the library as the detected folder. Most tests then walk a table: a row picks a live or
 * closed address, the fake is switched on or off, and the outcome is compared with the row. Serve
 * must run before a table is built, because the rows copy the fake's address. The last test uses
 * the process-wide registration instead, with a prepared home folder.
 */
#include "datasource/zotero/source.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "api_test_support.h"
#include "datasource/source_unavailable.h"
#include "datasource/zotero/api_library.h"
#include "datasource/zotero/snapshot.h"
#include "logging/logger.h"

namespace qb::datasource::zotero {
namespace {

using namespace std::chrono_literals;

const DirSource kPrefs(dir_source::kPrefs);
const DirSource kUser(dir_source::kUser);

class SourceTest : public ApiLibraryTestBase {
 protected:
  void SetUp() override {
    ApiLibraryTestBase::SetUp();
    // Exactly one item, because the open test counts one on the page it reads, whichever channel
    // serves it.
    Must(lib_->AddItem({.fields = {{"title", "Only"}}, .version = 3, .key = "ONLY2345"}));
    // The id Zotero 10 keeps once its local API has run, and reports through it (see Serve).
    Must(lib_->SetServerID("srv-test-1"));
    // Set after the base SetUp, which provides data_dir_.
    detected_ = {data_dir_, kPrefs};
  }

  // An environment whose default address is `default_base` and whose detected directory is
  // the test's data directory.
  SourceEnvironment Env(std::string default_base) {
    SourceEnvironment env;
    env.default_api_base = std::move(default_base);
    env.request_timeout = 2s;
    // The explicit reference return type matters: without it the lambda would return a copy, and
    // the caller's reference would not be to detected_. The lambda holds this, so an environment
    // must not be used after its fixture is gone.
    env.detected_data_dir = [this]() -> const DataDirChoice& { return detected_; };
    return env;
  }

  // A second fake over the same library, for an "api_base" that answers.
  std::unique_ptr<fake::FakeZoteroApi> OtherLiveApi() {
    // It serves the same folder under another server id, so a session whose instance is
    // "srv-other" can only have come through this server, not through fake_.
    auto other = fake::FakeZoteroApi::Start({.data_dir = data_dir_, .server_id = "srv-other"});
    // A fatal gtest assertion returns without a value and so cannot stand in a function that
    // returns a pointer; a failed start is recorded here and gives null.
    EXPECT_TRUE(other.has_value());
    return other ? std::move(*other) : nullptr;
  }

  // The fatal assertion leaves only this helper, not its caller. In SetUp that is enough, since
  // gtest skips the test body after a fatal failure there.
  template <class T>
  static void Must(const Result<T>& r) {
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }

  DataDirChoice detected_;
};

TEST_F(SourceTest, DetectReportsTheInstallationAndNeverFails) {
  Serve();
  auto live = OtherLiveApi();
  auto garbage = fake::GarbageServer::Start();
  ASSERT_TRUE(garbage.has_value());
  std::string empty_dir = elsewhere_;
  std::string a_file = JoinPath(root_, "notes.txt");
  ASSERT_OK(WriteFileAtomic(a_file, "not a folder", 0644));
  struct Case {
    std::string name;
    std::string default_base;
    bool api_enabled;
    SourceConfig config;
    EnvironmentInfo want;
  };
  // Detect looks only at the default address: the rows with a closed port or a disabled API also
  // configure an "api_base" that answers, and it changes nothing. A configured folder is trimmed
  // (" X " gives X) and reported as the user's, unless it is the detected folder in another
  // spelling, as with the trailing slash; then the detected spelling and source are kept. A
  // foreign server on the port counts as not running.
  const Case cases[] = {
      {"API available", fake_->base_url(), true, {},
       {true, true, true, "3", "ds.zotero.apiAvailable", data_dir_, kPrefs}},
      {"API disabled, whatever api_base says", fake_->base_url(), false, {{{"api_base", live->base_url()}}},
       {true, true, false, "", "ds.zotero.apiDisabled", data_dir_, kPrefs}},
      {"not running", ClosedBaseURL(), true, {{{"api_base", live->base_url()}}},
       {true, false, false, "", "ds.zotero.installedIdle", data_dir_, kPrefs}},
      {"another program on the port", (*garbage)->base_url(), true, {},
       {true, false, false, "", "ds.zotero.installedIdle", data_dir_, kPrefs}},
      {"nothing at all", ClosedBaseURL(), true, {{{"dir", " " + empty_dir + " "}}},
       {false, false, false, "", "ds.zotero.notInstalled", empty_dir, kUser}},
      {"the detected directory written differently", ClosedBaseURL(), true, {{{"dir", data_dir_ + "/"}}},
       {true, false, false, "", "ds.zotero.installedIdle", data_dir_, kPrefs}},
      {"the user's folder a file", ClosedBaseURL(), true, {{{"dir", a_file}}},
       {false, false, false, "", "ds.zotero.notInstalled", a_file, kUser}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fake, so its state is set afresh for each. It has no bearing on rows
    // whose address is closed or belongs to the garbage server.
    fake_->SetEnabled(c.api_enabled);
    EnvironmentInfo got = Detect(Context::Background(), c.config, Env(c.default_base));
    EXPECT_EQ(got.installed, c.want.installed);
    EXPECT_EQ(got.running, c.want.running);
    EXPECT_EQ(got.api_detected, c.want.api_detected);
    EXPECT_EQ(got.version, c.want.version);
    EXPECT_EQ(got.detail_key, c.want.detail_key);
    EXPECT_EQ(got.dir, c.want.dir);
    EXPECT_EQ(got.dir_source, c.want.dir_source);
  }
}

TEST_F(SourceTest, OpenPrefersTheLocalAPIAndFallsBackToASnapshot) {
  Serve();
  auto live = OtherLiveApi();
  std::string other_dir = JoinPath(root_, "Other Zotero");
  {
    // The inner scope drops the writing object before Open reads the folder; only the files are
    // needed later. No server id is set here, so the library is identified by its folder.
    ASSERT_OK_AND_ASSIGN(other_lib, fx::Library::Create(other_dir, fx::Schema::kZotero7));
    Must(other_lib->AddItem({.fields = {{"title", "elsewhere"}}, .version = 1, .key = "ELSE2345"}));
  }
  struct Case {
    std::string name;
    std::string default_base;
    bool api_enabled;
    SourceConfig config;
    std::string_view channel;
    std::string instance;
    std::string logged_api_error;  // a snapshot's only
  };
  // Unlike Detect, Open does try "api_base" when the default address is closed. With the API
  // disabled the instance is still "srv-test-1", because the snapshot finds the id in the
  // library's files.
  const Case cases[] = {
      {"API available", fake_->base_url(), true, {}, channel::kApi, "srv-test-1", ""},
      {"api_base answers", ClosedBaseURL(), true, {{{"api_base", live->base_url()}}}, channel::kApi, "srv-other", ""},
      {"API disabled", fake_->base_url(), false, {}, channel::kSnapshot, "srv-test-1", "zotero: local API is disabled"},
      {"not running, the user's directory", ClosedBaseURL(), true, {{{"dir", other_dir}}}, channel::kSnapshot,
       FolderInstance(std::filesystem::canonical(other_dir).string()), "zotero: local API did not respond: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->SetEnabled(c.api_enabled);
    // Created before Open to catch what it logs, and anew for each row so that the line count
    // starts from zero.
    logging::CaptureLog log;
    auto session = Open(Context::Background(), c.config, Env(c.default_base));
    ASSERT_TRUE(session.has_value()) << session.error().Text();
    ASSERT_OK_AND_ASSIGN(page, (*session)->Items(Context::Background(), 0, 0, 10));
    EXPECT_EQ(page.items.size(), 1u);
    EXPECT_EQ((*session)->Channel(), c.channel);
    EXPECT_EQ((*session)->Instance(), c.instance);
    if (c.channel == channel::kApi) {
      EXPECT_NE(dynamic_cast<ApiLibrary*>(session->get()), nullptr);
      EXPECT_TRUE(log.Text().empty()) << log.Text();
    } else {
      std::vector<std::string> lines = log.Lines();
      ASSERT_EQ(lines.size(), 1u) << log.Text();
      // The expected text has no closing quote after the API error, so a row may give just its
      // beginning: what follows "did not respond: " depends on the system.
      EXPECT_NE(lines[0].find("level=INFO msg=\"zotero: local API unavailable, switched to snapshot mode\" apiError=\"" +
                              c.logged_api_error),
                std::string::npos)
          << lines[0];
    }
    ASSERT_OK((*session)->Close());
  }
}

// Whichever channel reads it and however its folder is written, a library is one library: its
// mappings, cursor and history are found under one identity, and what earlier versions stored
// under a folder's spelling is offered to it.
TEST_F(SourceTest, OneLibraryHasOneIdentityWhateverTheChannelOrSpelling) {
  Serve();
  std::string no_id_dir = JoinPath(root_, "Zotero 7");
  {
    ASSERT_OK_AND_ASSIGN(no_id_lib, fx::Library::Create(no_id_dir, fx::Schema::kZotero7));
    Must(no_id_lib->AddItem({.fields = {{"title", "keeps no server id"}}, .version = 1}));
  }
  auto spellings = [this](const std::string& dir) {
    std::string link = dir + " link";
    EXPECT_EQ(::symlink(dir.c_str(), link.c_str()), 0);
    // The relative form is taken from the current directory, so it names the folder only while
    // that stays unchanged.
    return std::vector<std::string>{dir, dir + "/", dir + "//", std::filesystem::relative(dir).string(), link};
  };
  struct Case {
    std::string dir;
    bool api;
    std::string instance;
  };
  const Case cases[] = {
      {data_dir_, true, "srv-test-1"},
      {data_dir_, false, "srv-test-1"},
      // Without a server id the library cannot be served by Zotero's API: only its files name it.
      {no_id_dir, false, FolderInstance(std::filesystem::canonical(no_id_dir).string())},
  };
  std::map<std::string, std::vector<std::string>> spellings_of;
  for (const Case& c : cases) {
    // Two rows share data_dir_, and making its link a second time would fail because it already
    // exists. The spellings are therefore built once per folder.
    if (!spellings_of.contains(c.dir)) spellings_of[c.dir] = spellings(c.dir);
    fake_->SetEnabled(c.api);
    for (const std::string& spelling : spellings_of[c.dir]) {
      SCOPED_TRACE(spelling + (c.api ? " through the API" : " from its files"));
      ASSERT_OK_AND_ASSIGN(session, Open(Context::Background(), {{{"dir", spelling}}}, Env(fake_->base_url())));
      EXPECT_EQ(session->Channel(), c.api ? channel::kApi : channel::kSnapshot);
      EXPECT_EQ(session->Instance(), c.instance);
      // The keys earlier versions gave the folder as written then, as the detected folder or
      // by its real path.
      std::vector<std::string> former = session->FormerInstances();
      // A spelling that equals the detected folder is expected under the key of data_dir_ itself;
      // another one is expected under the key of its own text.
      std::string written = PathsEqual(spelling, data_dir_) ? data_dir_ : spelling;
      for (const std::string& earlier : {written, std::filesystem::canonical(c.dir).string()}) {
        // A library without a server id already uses the key of its real path as its identity, so
        // that key is current, not former, and the check after the loop requires it to be absent.
        if (FolderInstance(earlier) == c.instance) continue;
        EXPECT_NE(std::find(former.begin(), former.end(), FolderInstance(earlier)), former.end()) << earlier;
      }
      EXPECT_EQ(std::find(former.begin(), former.end(), c.instance), former.end());
      ASSERT_OK(session->Close());
    }
  }
}

TEST_F(SourceTest, OpenFailsWithBothCausesWhenNoChannelWorks) {
  Serve();
  std::string no_library = elsewhere_;
  std::string broken = JoinPath(root_, "Broken");
  ASSERT_OK(MakeDirs(broken));
  ASSERT_OK(WriteFileAtomic(JoinPath(broken, "zotero.sqlite"), "this is not a database", 0644));
  // The folder is there, and its database file a link to a file that is gone.
  std::string dangling = JoinPath(root_, "Dangling");
  ASSERT_OK(MakeDirs(dangling));
  // A symbolic link can be made although its target, and even the target's folder, do not exist.
  ASSERT_EQ(::symlink(JoinPath(root_, "gone", "zotero.sqlite").c_str(), JoinPath(dangling, "zotero.sqlite").c_str()), 0);
  struct Case {
    std::string name;
    std::string default_base;
    bool api_enabled;
    std::string dir;
    bool missing;
    std::string api_error_prefix;
    std::string snap_error_prefix;
  };
  // The first and last rows share the snapshot error "not found" but differ in missing: it is true
  // only where the folder itself holds no library at all, and false where a database entry is
  // present but leads nowhere.
  const Case cases[] = {
      {"nothing there", ClosedBaseURL(), true, no_library, true, "zotero: local API did not respond: ",
       "zotero: snapshot source not found: "},
      {"API disabled and the database unreadable", fake_->base_url(), false, broken, false,
       "zotero: local API is disabled", "zotero: open snapshot failed: "},
      {"the database file a link to nothing", ClosedBaseURL(), true, dangling, false,
       "zotero: local API did not respond: ", "zotero: snapshot source not found: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->SetEnabled(c.api_enabled);
    auto session = Open(Context::Background(), {{{"dir", c.dir}}}, Env(c.default_base));
    ASSERT_FALSE(session.has_value());
    const Error& err = session.error();
    const auto* details = err.As<SourceUnavailableError>();
    ASSERT_NE(details, nullptr) << err.Text();
    EXPECT_EQ(details->source_id, "zotero");
    EXPECT_EQ(details->source_name, "Zotero");
    EXPECT_EQ(details->dir, c.dir);
    EXPECT_EQ(details->missing, c.missing);
    // Fatal, because the checks below dereference both causes.
    ASSERT_TRUE(details->api_err && details->snap_err);
    EXPECT_TRUE(HasPrefix(details->api_err->Text(), c.api_error_prefix)) << details->api_err->Text();
    EXPECT_TRUE(HasPrefix(details->snap_err->Text(), c.snap_error_prefix)) << details->snap_err->Text();
    // The combined error matches either cause, so callers can test for a specific one without
    // unpacking the details.
    EXPECT_TRUE(err.Is(*details->api_err));
    EXPECT_TRUE(err.Is(*details->snap_err));
    EXPECT_EQ(err.Is(ErrLocalAPIDisabled()), !c.api_enabled);
    EXPECT_EQ(err.Is(ErrNotExist()), c.missing);
    // Only the beginning is compared, as the API error's text follows. The second row, for
    // instance, starts with "datasource: zotero unavailable (unreadable): dir=", then the folder
    // and " api=".
    EXPECT_TRUE(HasPrefix(err.Text(), Sprintf("datasource: zotero unavailable (%s): dir=%s api=",
                                              c.missing ? "data directory missing" : "unreadable", c.dir)))
        << err.Text();
  }
}

TEST_F(SourceTest, TheDescriptorIsRegisteredOnceUnderZotero) {
  Serve();
  // A local registry keeps this test away from the process-wide one that the last test registers
  // in.
  Registry registry;
  ASSERT_OK(RegisterIn(registry, Env(fake_->base_url())));
  auto source = registry.Get("zotero");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->display_name, "Zotero");
  EXPECT_TRUE(source->capabilities.incremental_fetch && source->capabilities.collection_tree &&
              source->capabilities.attachment_direct && source->capabilities.tags && source->capabilities.live_detection);
  ASSERT_EQ(source->options.size(), 1u);
  EXPECT_EQ(source->options[0].name, "dir");
  // The default offered for "dir" is the folder the environment detected.
  EXPECT_EQ(source->options[0].default_value, data_dir_);

  ASSERT_OK_AND_ASSIGN(info, source->detect(Context::Background(), {}));
  EXPECT_EQ(info.detail_key, "ds.zotero.apiAvailable");
  ASSERT_OK_AND_ASSIGN(session, source->open(Context::Background(), {}));
  EXPECT_EQ(session->Instance(), "srv-test-1");

  auto again = RegisterIn(registry, Env(fake_->base_url()));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), "zotero: self-registration failed: data source: duplicate registration: zotero");
  EXPECT_TRUE(again.error().Is(ErrDuplicateSource()));
  // The refused second registration leaves the first descriptor in place, at the same address.
  EXPECT_EQ(registry.Get("zotero"), source);
}

// The only test that touches the process's detection, which runs once per process.
TEST_F(SourceTest, ProcessRegistrationDetectsTheDirectoryFromTheHomeFolder) {
  std::string home = JoinPath(root_, "home");
  std::string profile = JoinPath(home, ".zotero", "zotero", "abcd.default");
  ASSERT_OK(MakeDirs(profile));
  // The detected folder must come from this preference, which points outside the prepared home to
  // the fixture's library.
  ASSERT_OK(WriteFileAtomic(JoinPath(profile, "prefs.js"),
                            "user_pref(\"extensions.zotero.dataDir\", \"" + data_dir_ + "\");\n", 0644));
  std::string old_home = Getenv("HOME");
  setenv("HOME", home.c_str(), 1);
  auto registered = Register();
  // Restored before the first assertion that could leave the test, so a failure cannot pass the
  // changed HOME on to later tests. The checks below therefore also show that the detected folder
  // is kept once HOME is back.
  setenv("HOME", old_home.c_str(), 1);
  ASSERT_TRUE(registered.has_value()) << registered.error().Text();
  auto source = Get("zotero");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->options[0].default_value, data_dir_);
  EXPECT_EQ(DetectedDataDir(), (DataDirChoice{data_dir_, kPrefs}));
}

}  // namespace
}  // namespace qb::datasource::zotero
