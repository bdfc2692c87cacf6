// The windowed start-up step by step, with a stand-in for the windows: each failing step shows
// its heading, detail and logs folder and ends with 1; the main window gets a working service;
// a fault that unwinds into the start-up shows the crash window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "appsvc/friendly_error.h"
#include "appsvc/service.h"
#include "base/files.h"
#include "i18n/i18n.h"
#include "quillbridge/lock.h"
#include "quillbridge/window.h"
#include "datasource/zotero/snapshot_hold.h"
#include "huge_file/huge_file.h"
#include "securestore/key_file_store.h"
#include "securestore/memory_key_store.h"
#include "test_files.h"

namespace qb::quillbridge {
namespace {

using i18n::T;
using testing::TempFolder;

struct Shown {
  std::string title, message, logs;
};

class FakeHost final : public WindowHost {
 public:
  workbench::FatalOutcome ShowFatal(const std::string& title, const std::string& message, const std::string& logs) override {
    fatal.push_back({title, message, logs});
    return fatal_outcome;
  }
  Result<> RunMain(appsvc::Service& svc, std::string_view app_version) override {
    ++mains;
    version = std::string(app_version);
    phase = svc.Snapshot().Phase;
    if (main) return main(svc);
    return {};
  }
  std::vector<Shown> fatal;
  workbench::FatalOutcome fatal_outcome = workbench::FatalOutcome::kClosed;
  int mains = 0;
  std::string version, phase;
  std::function<Result<>(appsvc::Service&)> main;
};

class WindowedStart : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetLanguage(i18n::kZhCN);
    data = JoinPath(tmp.Path(), "data");
    ASSERT_TRUE(MakeDirs(data).has_value());
    deps.host = &host;
    deps.key_store = [] { return std::make_unique<securestore::MemoryKeyStore>(); };
  }
  int Start(bool reset_vault = false) {
    CliOptions options;
    options.dataDir = data;
    options.resetVault = reset_vault;
    return RunGUI(options, deps);
  }
  std::string Logs() const { return JoinPath(data, "logs"); }
  // The newest log file of the start.
  std::string LastLog() const {
    std::vector<std::string> names = testing::ListDir(Logs());
    return names.empty() ? "" : JoinPath(Logs(), names.back());
  }

  TempFolder tmp;
  std::string data;
  FakeHost host;
  GuiDeps deps;
};

TEST_F(WindowedStart, ReachesTheMainWindowAndReleasesEverythingAfterwards) {
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(host.mains, 1);
  EXPECT_EQ(host.version, "0.1.0");
  EXPECT_EQ(host.phase, "login") << "no session is stored";
  EXPECT_TRUE(host.fatal.empty());
  EXPECT_FALSE(PathExists(JoinPath(data, "app.lock"))) << "the lock is released";
  EXPECT_TRUE(PathExists(JoinPath(data, "configs", "app.yaml"))) << "the override file is written";
  EXPECT_TRUE(PathExists(JoinPath(data, "quillbridge.db")));
  EXPECT_FALSE(testing::ListDir(Logs()).empty());
}

// A killed run's copy of the library in the temporary folder goes at the window's start too.
TEST_F(WindowedStart, RemovesTheLibrarySnapshotsKilledRunsLeftBehind) {
  const std::string temp = JoinPath(tmp.Path(), "tmp");
  ASSERT_TRUE(MakeDirs(temp).has_value());
  const std::string killed = JoinPath(temp, "folioscribe-snapshot-killed1");
  ASSERT_TRUE(MakeDirs(killed).has_value());
  ASSERT_TRUE(WriteFileAtomic(JoinPath(killed, "zotero.sqlite"), "a copy of the library").has_value());
  { ASSERT_TRUE(datasource::zotero::SnapshotHold::Take(killed).has_value()); }  // its session is gone
  const std::string running = JoinPath(temp, "folioscribe-snapshot-running");
  ASSERT_TRUE(MakeDirs(running).has_value());
  auto held = datasource::zotero::SnapshotHold::Take(running);
  ASSERT_TRUE(held.has_value());

  const std::string before = Getenv("TMPDIR");
  ::setenv("TMPDIR", temp.c_str(), 1);
  const int status = Start();
  if (before.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", before.c_str(), 1);
  }
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(PathExists(killed));
  EXPECT_TRUE(PathExists(running)) << "another process's session is left alone";
}

// -reset-vault recovers from a damaged key file of the user's as the headless run does: it is
// kept aside, a new one is made, the window opens and says so.
TEST_F(WindowedStart, ResetVaultSetsADamagedKeyFileAsideAndOpens) {
  const std::string key_file = JoinPath(tmp.Path(), "keys", "vault-wrapping.key");
  deps.key_store = [key_file] { return std::make_unique<securestore::KeyFileKeyStore>(key_file); };
  ASSERT_EQ(Start(), 0);  // the vault is made, its key protected by the file
  ASSERT_TRUE(WriteFileAtomic(key_file, "damaged").has_value());
  EXPECT_EQ(Start(), 1);
  ASSERT_EQ(host.fatal.size(), 1u);
  EXPECT_EQ(host.fatal[0].title, "本地保险库无法解锁");

  host.fatal.clear();
  std::string notice, notice_after_switch;
  host.main = [&](appsvc::Service& svc) -> Result<> {
    notice = svc.Snapshot().Notice;
    // The window switches its language: the banner follows.
    const std::string lang = i18n::Current();
    i18n::SetLanguage(lang == i18n::kEnUS ? i18n::kZhCN : i18n::kEnUS);
    notice_after_switch = svc.Snapshot().Notice;
    i18n::SetLanguage(lang);
    return {};
  };
  EXPECT_EQ(Start(true), 0);
  EXPECT_TRUE(host.fatal.empty()) << host.fatal[0].title << ": " << host.fatal[0].message;
  std::vector<std::string> kept;
  for (const std::string& name : testing::ListDir(JoinPath(tmp.Path(), "keys"))) {
    if (name != "vault-wrapping.key") kept.push_back(JoinPath(tmp.Path(), "keys", name));
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testing::Slurp(kept[0]), "damaged");
  EXPECT_EQ(notice, i18n::T("error.keyFileReplaced", {{"aside", kept[0]}, {"path", key_file}}));
  EXPECT_EQ(notice_after_switch, i18n::Tr(i18n::Current() == i18n::kEnUS ? i18n::kZhCN : i18n::kEnUS, "error.keyFileReplaced",
                                          {{"aside", kept[0]}, {"path", key_file}}));
  host.main = nullptr;
  EXPECT_EQ(Start(), 0) << "the new key opens the vault of the next start";
  EXPECT_TRUE(host.fatal.empty());
}

// -reset-vault over a key file that cannot be read stops before deleting anything: the window
// says that the vault was not reset and why, and vault.key stays byte for byte.
TEST_F(WindowedStart, ResetVaultOverAKeyFileThatCannotBeReadChangesNothing) {
  const std::string key_file = JoinPath(tmp.Path(), "keys", "vault-wrapping.key");
  const std::string master_key = JoinPath(data, "vault.key");
  deps.key_store = [key_file] { return std::make_unique<securestore::KeyFileKeyStore>(key_file); };
  ASSERT_EQ(Start(), 0);
  const std::string master_key_bytes = testing::Slurp(master_key);
  ASSERT_EQ(::rename(key_file.c_str(), (key_file + ".saved").c_str()), 0);
  ASSERT_TRUE(MakeDirs(key_file).has_value());

  EXPECT_EQ(Start(true), 1);
  ASSERT_EQ(host.fatal.size(), 1u);
  EXPECT_EQ(host.fatal[0].title, "重置本地凭据失败");
  EXPECT_EQ(host.fatal[0].message,
            i18n::T("保险库没有重置，vault.key 保持原样：{0}",
                    i18n::T("无法读取密钥文件 {0}：{1}。本地保险库的主密钥由它保护，读不到它就无法解锁。请确认它是当前用户可以读写的"
                            "普通文件后重新启动；在它能够读取之前，重置保险库也无济于事。",
                            key_file, i18n::T("它不是普通文件"))));
  EXPECT_EQ(testing::Slurp(master_key), master_key_bytes);
  ASSERT_TRUE(RemoveAll(key_file).has_value());
  ASSERT_EQ(::rename((key_file + ".saved").c_str(), key_file.c_str()), 0);
  host.fatal.clear();
  EXPECT_EQ(Start(), 0) << "the same master key opens";
  EXPECT_TRUE(host.fatal.empty());
}

// A key file or a session file that is there but cannot be read is named: the key file in the
// start-failure window (vault.key is not what is wrong, and a reset would not help), the session
// file in the banner over the sign-in page. Both are left as they are, and once they can be read
// again the vault opens with the same session.
TEST_F(WindowedStart, AKeyOrSessionFileThatCannotBeReadIsNamed) {
  const std::string key_file = JoinPath(tmp.Path(), "keys", "vault-wrapping.key");
  const std::string session = JoinPath(data, "auth.tokens");
  deps.key_store = [key_file] { return std::make_unique<securestore::KeyFileKeyStore>(key_file); };
  {
    securestore::KeyFileKeyStore keys(key_file);
    auto vault = securestore::Open(data, keys);
    ASSERT_TRUE(vault.has_value()) << vault.error().Text();
    ASSERT_TRUE(vault->Save("auth.tokens", R"({"access_token":"at","refresh_token":"rt"})").has_value());
  }
  std::string notice, notice_err;
  host.main = [&](appsvc::Service& svc) -> Result<> {
    appsvc::State st = svc.Snapshot();
    notice = st.Notice;
    notice_err = st.NoticeErr ? "error" : "information";
    return {};
  };

  ASSERT_EQ(::rename(key_file.c_str(), (key_file + ".saved").c_str()), 0);
  ASSERT_TRUE(MakeDirs(key_file).has_value());
  EXPECT_EQ(Start(), 1);
  ASSERT_EQ(host.fatal.size(), 1u);
  EXPECT_EQ(host.fatal[0].title, "本地保险库无法解锁");
  EXPECT_EQ(host.fatal[0].message,
            i18n::T("无法读取密钥文件 {0}：{1}。本地保险库的主密钥由它保护，读不到它就无法解锁。请确认它是当前用户可以读写的"
                    "普通文件后重新启动；在它能够读取之前，重置保险库也无济于事。",
                    key_file, i18n::T("它不是普通文件")));
  EXPECT_EQ(host.fatal[0].logs, Logs());
  EXPECT_EQ(host.mains, 0);
  ASSERT_TRUE(RemoveAll(key_file).has_value());
  ASSERT_EQ(::rename((key_file + ".saved").c_str(), key_file.c_str()), 0);

  host.fatal.clear();
  ASSERT_EQ(::rename(session.c_str(), (session + ".saved").c_str()), 0);
  ASSERT_TRUE(MakeDirs(session).has_value());
  EXPECT_EQ(Start(), 0);
  EXPECT_TRUE(host.fatal.empty());
  EXPECT_EQ(host.phase, "login");
  EXPECT_EQ(notice, i18n::T("无法读取本地会话文件 {0}：{1}。请确认它是当前用户可以读写的普通文件后重试；也可以删除它，然后重新登录。",
                            session, i18n::T("它不是普通文件")));
  EXPECT_EQ(notice_err, "error");
  EXPECT_TRUE(IsDirectory(session)) << "left as it is";
  ASSERT_TRUE(RemoveAll(session).has_value());
  ASSERT_EQ(::rename((session + ".saved").c_str(), session.c_str()), 0);

  notice = "unset";
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(host.phase, "ready") << "the same session";
  EXPECT_EQ(notice, "");
}

// A vault.key that can be read but holds no protected master key is named as damaged in the
// start-failure window, with -reset-vault as the way out, and left as it is until the user takes
// it; one in the protected form that this user's credential store does not unlock (another
// user's) keeps the sentence that says so.
TEST_F(WindowedStart, ADamagedVaultKeyIsNamedWithResetVaultAsTheWayOut) {
  const std::string master_key = JoinPath(data, "vault.key");
  auto damaged = [&](const char* why) {
    return T("主密钥文件 {0} 已损坏（{1}），无法从中取得本地保险库的主密钥。如有备份，请用备份替换它后重新启动；否则请用 -reset-vault 启动：它会被删除并生成新的主密钥，之后需要重新登录。",
             master_key, T(why));
  };
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: the one an earlier start made for another user
    std::string sentence;
  };
  const Case cases[] = {
      {"emptied", "", damaged("它是空文件")},
      {"not JSON", "not a key", damaged("它的内容不是有效的主密钥")},
      {"members missing", R"({"format":"vault-key","version":1})", damaged("它的内容不是有效的主密钥")},
      {"another user's", std::nullopt, T("error.vaultUnavailable", {{"path", master_key}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content) {
      ASSERT_TRUE(WriteFileAtomic(master_key, *c.content).has_value());
    } else {
      ASSERT_TRUE(RemoveFile(master_key).has_value());
      ASSERT_EQ(Start(), 0);  // each start's credential store is another user's
    }
    const std::string before = testing::Slurp(master_key);
    host.fatal.clear();
    host.mains = 0;
    EXPECT_EQ(Start(), 1);
    ASSERT_EQ(host.fatal.size(), 1u);
    EXPECT_EQ(host.fatal[0].title, "本地保险库无法解锁");
    EXPECT_EQ(host.fatal[0].message, c.sentence);
    EXPECT_EQ(host.fatal[0].logs, Logs());
    EXPECT_EQ(host.mains, 0);
    EXPECT_EQ(testing::Slurp(master_key), before) << "left as it is";

    host.fatal.clear();
    EXPECT_EQ(Start(true), 0) << "-reset-vault makes a new master key";
    EXPECT_TRUE(host.fatal.empty());
    EXPECT_EQ(host.mains, 1);
  }
}

// A file of gigabytes or a link to a disk that is not mounted, where the key file, vault.key or
// the session file belongs, is named at once without being read: the key file and vault.key in
// the start-failure window, the session file in the banner over the sign-in page, where signing
// in does not replace it. Each is left as it was.
TEST_F(WindowedStart, AHugeFileOrALinkToNothingInTheVaultsPlaceIsNamedAtOnce) {
  const std::string key_file = JoinPath(tmp.Path(), "keys", "vault-wrapping.key");
  const std::string master_key = JoinPath(data, "vault.key");
  const std::string session = JoinPath(data, "auth.tokens");
  const std::string gone = JoinPath(tmp.Path(), "unmounted", "file");
  deps.key_store = [key_file] { return std::make_unique<securestore::KeyFileKeyStore>(key_file); };
  {
    securestore::KeyFileKeyStore keys(key_file);
    auto vault = securestore::Open(data, keys);
    ASSERT_TRUE(vault.has_value()) << vault.error().Text();
    ASSERT_TRUE(vault->Save("auth.tokens", R"({"access_token":"at","refresh_token":"rt"})").has_value());
  }
  // Any usable address: a session file that cannot be read stops the sign-in before it is sent.
  ::setenv("FOLIOSCRIBE_SYNC_GATEWAY", "http://127.0.0.1:9/restapi", 1);
  std::string notice;
  std::optional<Error> signed_in;
  host.main = [&](appsvc::Service& svc) -> Result<> {
    notice = svc.Snapshot().Notice;
    auto login = svc.Login(Context::Background(), "alice", "Alice-pass-42", "captcha");
    signed_in = login ? std::nullopt : std::optional<Error>(login.error());
    return {};
  };
  struct Case {
    const char* name;
    std::string path;
    bool huge;                // otherwise a link to nothing
    bool fatal;               // in the start-failure window; otherwise in the banner
    std::string sentence;
  };
  const Case cases[] = {
      {"a key file of 4 GiB", key_file, true, true,
       T("密钥文件 {0} 有 {1}（{2} 字节），远大于密钥文件应有的大小（至多 {3}），不是本程序写下的。本地保险库的主密钥由它保护，读不到它就无法解锁。如有备份，请用备份替换它后重新启动；否则请把它移走，再用 -reset-vault 启动，之后需要重新登录。",
         key_file, "4.0 GB", "4294967296", "64.0 KB")},
      {"a key file linked to nothing", key_file, false, true,
       T("密钥文件 {0} 是指向 {1} 的符号链接，但链接的目标不存在。本地保险库的主密钥由它保护，读不到它就无法解锁。请恢复目标（例如挂载它所在的磁盘）或改正链接后重新启动；在它能够读取之前，重置保险库也无济于事。",
         key_file, gone)},
      {"a vault.key of 4 GiB", master_key, true, true,
       T("主密钥文件 {0} 有 {1}（{2} 字节），远大于主密钥文件应有的大小（至多 {3}），不是本程序写下的。请确认数据目录正确；用 -reset-vault 启动会删除它并生成新的主密钥，之后需要重新登录。",
         master_key, "4.0 GB", "4294967296", "64.0 KB")},
      {"a vault.key linked to nothing", master_key, false, true,
       T("主密钥文件 {0} 是指向 {1} 的符号链接，但链接的目标不存在。请恢复目标（例如挂载它所在的磁盘）或改正链接后重新启动；用 -reset-vault 启动则会删除这个链接（不动它指向的位置）并生成新的主密钥，之后需要重新登录。",
         master_key, gone)},
      {"a session file of 4 GiB", session, true, false,
       T("本地会话文件 {0} 有 {1}（{2} 字节），远大于会话文件应有的大小（至多 {3}），不是本程序写下的。请把它移走或删除，然后重新登录。",
         session, "4.0 GB", "4294967296", "64.0 KB")},
      {"a session file linked to nothing", session, false, false,
       T("本地会话文件 {0} 是指向 {1} 的符号链接，但链接的目标不存在。请恢复目标（例如挂载它所在的磁盘）或改正链接后重试；也可以删除这个链接，然后重新登录。",
         session, gone)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::rename(c.path.c_str(), (c.path + ".saved").c_str()), 0);
    if (c.huge) {
      ASSERT_TRUE(huge_file::MakeSparseFile(c.path).has_value());
    } else {
      ASSERT_EQ(::symlink(gone.c_str(), c.path.c_str()), 0);
    }
    const auto before = huge_file::StateOf(c.path);
    host.fatal.clear();
    host.mains = 0;
    notice.clear();
    signed_in.reset();
    int status = -1;
    bool cut = false;
    {
      huge_file::ReadGuard guard(c.path);
      status = Start();
      cut = guard.Cut();
    }
    EXPECT_FALSE(cut) << "read " << c.path << " instead of refusing it";
    if (c.fatal) {
      EXPECT_EQ(status, 1);
      ASSERT_EQ(host.fatal.size(), 1u);
      EXPECT_EQ(host.fatal[0].title, "本地保险库无法解锁");
      EXPECT_EQ(host.fatal[0].message, c.sentence);
      EXPECT_EQ(host.mains, 0);
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(host.fatal.empty());
      EXPECT_EQ(host.phase, "login");
      EXPECT_EQ(notice, c.sentence);
      ASSERT_TRUE(signed_in.has_value()) << "signed in over it";
      EXPECT_EQ(appsvc::FriendlyError(*signed_in), c.sentence);
    }
    EXPECT_EQ(huge_file::StateOf(c.path), before) << "left as it was";
    EXPECT_FALSE(PathExists(gone));
    ASSERT_TRUE(RemoveFile(c.path).has_value());
    ASSERT_EQ(::rename((c.path + ".saved").c_str(), c.path.c_str()), 0);
  }
  ::unsetenv("FOLIOSCRIBE_SYNC_GATEWAY");
  host.main = nullptr;
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(host.phase, "ready") << "the same session";
}

// Something of the service still runs when the window closes and does not stop when asked (a
// captcha page whose browser never returns, say): the process ends within the service's one
// bound with the window's status, its logs closed and its lock released, instead of waiting.
TEST_F(WindowedStart, ClosingEndsTheProcessWithinTheBoundWhateverTheServiceStillRuns) {
  const std::string before = Getenv("FOLIOSCRIBE_SYNC_GATEWAY");
  ::setenv("FOLIOSCRIBE_SYNC_GATEWAY", "https://127.0.0.1:9/restapi", 1);
  deps.shutdown_bound = std::chrono::milliseconds(200);
  std::promise<void> let_go;
  std::shared_future<void> go = let_go.get_future().share();
  std::promise<void> opened;
  std::jthread stuck;
  host.main = [&](appsvc::Service& svc) -> Result<> {
    stuck = std::jthread([&svc, go, &opened] {
      (void)svc.SolveCaptcha(Context::Background(), [go, &opened](const std::string&) -> Result<> {
        opened.set_value();
        go.wait();  // the browser never returns, whatever is cancelled
        return {};
      });
    });
    opened.get_future().wait();
    return {};
  };
  // Should the start-up wait for it anyway, this lets it go after a while and says so.
  std::atomic<bool> waited{false};
  std::atomic<bool> ended{false};
  std::jthread watchdog([&](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, stop, std::chrono::seconds(20), [] { return false; }) && !stop.stop_requested()) {
      waited = true;
      let_go.set_value();
    }
  });
  std::optional<int> ended_with;
  bool lock_held = true;
  deps.end_process = [&](int status) {
    ended_with = status;
    lock_held = PathExists(JoinPath(data, "app.lock"));
    ended = true;
    watchdog.request_stop();
    watchdog.join();
    // The process would end here; instead what was stuck lets go and is waited for.
    if (!waited) let_go.set_value();
    stuck.join();
  };

  EXPECT_EQ(Start(), 0);
  if (before.empty()) {
    ::unsetenv("FOLIOSCRIBE_SYNC_GATEWAY");
  } else {
    ::setenv("FOLIOSCRIBE_SYNC_GATEWAY", before.c_str(), 1);
  }
  if (!ended) {
    watchdog.request_stop();
    watchdog.join();
    if (!waited) let_go.set_value();
  }
  if (stuck.joinable()) stuck.join();
  EXPECT_FALSE(waited) << "the start-up waited for what the service still ran";
  ASSERT_TRUE(ended_with.has_value()) << "the process was not ended";
  EXPECT_EQ(*ended_with, 0);
  EXPECT_FALSE(lock_held) << "the lock is released before the end";
  EXPECT_NE(testing::Slurp(LastLog()).find("service did not end in time"), std::string::npos);
}

TEST_F(WindowedStart, AWindowErrorEndsWithOne) {
  host.main = [](appsvc::Service&) -> Result<> { return Fail(Error("window: open the window failed: no display")); };
  EXPECT_EQ(Start(), 1);
  EXPECT_TRUE(host.fatal.empty());
  EXPECT_FALSE(PathExists(JoinPath(data, "app.lock")));
}

TEST_F(WindowedStart, FailingStepsShowTheirHeading) {
  struct Case {
    const char* name;
    std::function<void(const std::string& data)> arrange;
    const char* heading;
    std::string detail_part;  // empty: not checked
    bool logs_shown;
  };
  const Case cases[] = {
      {"the logs folder is a file", [](const std::string& d) { std::ofstream(JoinPath(d, "logs")) << "x"; }, "日志初始化失败", "", false},
      {"an unreadable vault key", [](const std::string& d) { std::ofstream(JoinPath(d, "vault.key")) << "not a key"; },
       "本地保险库无法解锁", "vault.key", true},
      {"the configs folder is a file", [](const std::string& d) { std::ofstream(JoinPath(d, "configs")) << "x"; },
       "配置文件写入失败", "config", true},
      {"a broken override file",
       [](const std::string& d) {
         (void)MakeDirs(JoinPath(d, "configs"));
         std::ofstream(JoinPath(d, "configs", "app.yaml")) << "sync: [unclosed\n";
       },
       "配置加载失败", "config", true},
      {"the database is a folder", [](const std::string& d) { (void)MakeDirs(JoinPath(d, "quillbridge.db")); }, "本地数据库打开失败",
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder fresh;
    data = JoinPath(fresh.Path(), "data");
    ASSERT_TRUE(MakeDirs(data).has_value());
    c.arrange(data);
    host.fatal.clear();
    host.mains = 0;
    EXPECT_EQ(Start(), 1);
    ASSERT_EQ(host.fatal.size(), 1u);
    EXPECT_EQ(host.fatal[0].title, c.heading);
    if (!c.detail_part.empty()) {
      EXPECT_NE(host.fatal[0].message.find(c.detail_part), std::string::npos) << host.fatal[0].message;
    }
    EXPECT_EQ(host.fatal[0].logs, c.logs_shown ? Logs() : "");
    EXPECT_EQ(host.mains, 0);
    if (std::string(c.heading) != "应用已在运行") {
      EXPECT_FALSE(PathExists(JoinPath(data, "app.lock"))) << "released on the way out";
    }
  }
}

// Sets environment variables for its life (an empty value unsets one) and then puts them, and
// the current language, back.
class EnvFor {
 public:
  explicit EnvFor(std::map<std::string, std::string> values) {
    for (const auto& [name, value] : values) {
      const char* was = std::getenv(name.c_str());
      saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
  }
  ~EnvFor() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    i18n::SetLanguage(i18n::kZhCN);
  }
  EnvFor(const EnvFor&) = delete;
  EnvFor& operator=(const EnvFor&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A start refused at the lock says what is in the way and names the lock file, in the language
// that FOLIOSCRIBE_SYNC_LANGUAGE or else the locale asks for (the settings are not read yet);
// the heading stays as it is.
TEST_F(WindowedStart, ARefusedLockShowsWhatIsInTheWayInTheLanguageAsked) {
  struct Case {
    const char* name;
    std::function<Result<std::unique_ptr<InstanceLock>>(const std::string& data)> arrange;
    std::map<std::string, std::string> env;
    std::string_view lang;  // of the detail
    const char* key;
    std::string target;  // the link's target, for the link sentences
  };
  auto held = [](const std::string& d) { return AcquireLock(d); };
  const Case cases[] = {
      {"held, Chinese asked", held, {{"FOLIOSCRIBE_SYNC_LANGUAGE", "zh-CN"}, {"LC_ALL", "en_US.UTF-8"}}, i18n::kZhCN, "error.lock"},
      {"held, English asked", held, {{"FOLIOSCRIBE_SYNC_LANGUAGE", "en-US"}, {"LC_ALL", "zh_CN.UTF-8"}}, i18n::kEnUS, "error.lock"},
      {"held, English locale", held, {{"FOLIOSCRIBE_SYNC_LANGUAGE", ""}, {"LC_ALL", "en_US.UTF-8"}}, i18n::kEnUS, "error.lock"},
      {"held, the language left to the system", held, {{"FOLIOSCRIBE_SYNC_LANGUAGE", "auto"}, {"LC_ALL", "en_US.UTF-8"}}, i18n::kEnUS,
       "error.lock"},
      {"a folder",
       [](const std::string& d) -> Result<std::unique_ptr<InstanceLock>> {
         if (auto made = MakeDirs(JoinPath(d, "app.lock")); !made) return Fail(made.error());
         return nullptr;
       },
       {{"FOLIOSCRIBE_SYNC_LANGUAGE", "en-US"}}, i18n::kEnUS, "error.lockFolder"},
      {"a link to nothing",
       [](const std::string& d) -> Result<std::unique_ptr<InstanceLock>> {
         if (::symlink("/nonexistent/app.lock", JoinPath(d, "app.lock").c_str()) != 0) return Fail(Error("symlink failed"));
         return nullptr;
       },
       {{"FOLIOSCRIBE_SYNC_LANGUAGE", "zh-CN"}}, i18n::kZhCN, "error.lockDanglingLink", "/nonexistent/app.lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder fresh;
    data = JoinPath(fresh.Path(), "data");
    ASSERT_TRUE(MakeDirs(data).has_value());
    auto in_the_way = c.arrange(data);
    ASSERT_TRUE(in_the_way.has_value()) << in_the_way.error().Text();
    host.fatal.clear();
    int status = 0;
    {
      EnvFor env(c.env);
      status = Start();
    }
    EXPECT_EQ(status, 1);
    ASSERT_EQ(host.fatal.size(), 1u);
    EXPECT_EQ(host.fatal[0].title, "应用已在运行");
    const std::string lock = JoinPath(data, "app.lock");
    i18n::Vars vars = {{"path", lock}};
    if (!c.target.empty()) vars["target"] = c.target;
    EXPECT_EQ(host.fatal[0].message, i18n::Tr(c.lang, c.key, vars));
    EXPECT_NE(host.fatal[0].message.find(lock), std::string::npos) << host.fatal[0].message;
    EXPECT_EQ(host.fatal[0].logs, Logs());
    struct stat st;
    EXPECT_EQ(::lstat(lock.c_str(), &st), 0) << "what was in the way is left";
  }
}

TEST_F(WindowedStart, ALockThatCannotBeCreatedShowsItsOwnError) {
  data = "/proc/self/fdinfo";  // exists, and nobody can create files in it
  EXPECT_EQ(Start(), 1);
  ASSERT_EQ(host.fatal.size(), 1u);
  EXPECT_EQ(host.fatal[0].title, "应用已在运行");
  EXPECT_NE(host.fatal[0].message.find("create single-instance lock failed"), std::string::npos) << host.fatal[0].message;
}

TEST_F(WindowedStart, ADataDirectoryThatCannotBeMadeShowsNoLogsFolder) {
  std::ofstream(JoinPath(tmp.Path(), "file")) << "x";
  data = JoinPath(tmp.Path(), "file", "data");
  EXPECT_EQ(Start(), 1);
  ASSERT_EQ(host.fatal.size(), 1u);
  EXPECT_EQ(host.fatal[0].title, "无法确定数据目录");
  EXPECT_EQ(host.fatal[0].logs, "");
}

TEST_F(WindowedStart, AFaultInTheWindowShowsTheCrashWindow) {
  host.main = [](appsvc::Service&) -> Result<> { throw std::runtime_error("drawing went wrong"); };
  EXPECT_EQ(Start(), 2) << "closing the crash window";
  ASSERT_EQ(host.fatal.size(), 1u);
  EXPECT_EQ(host.fatal[0].title, "程序异常退出");
  EXPECT_NE(host.fatal[0].message.find(JoinPath(Logs(), "crash-")), std::string::npos) << host.fatal[0].message;
  EXPECT_EQ(host.fatal[0].logs, Logs());
  EXPECT_FALSE(PathExists(JoinPath(data, "app.lock"))) << "released before the crash window";

  host.fatal.clear();
  host.fatal_outcome = workbench::FatalOutcome::kQuit;
  EXPECT_EQ(Start(), 1) << "its quit button";
}

}  // namespace
}  // namespace qb::quillbridge
