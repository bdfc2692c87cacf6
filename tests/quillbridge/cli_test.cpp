// The built program run as a user runs it: options, version, the start-up steps' outputs and
// statuses, the single-instance lock between processes, and the crash path.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/strings.h"
#include "i18n/i18n.h"
#include "program.h"

namespace qb::quillbridge::testing {
namespace {

// What a start refused by a running instance prints, in Chinese.
std::string LockRefused(const std::string& lock) {
  return "另一个同步客户端正在运行（锁文件 " + lock +
         "）。同一数据目录只允许运行一个实例；如果确认没有其他实例在运行，请删除这个文件后重新启动，或用 -data-dir 指定另一个数据目录。\n";
}

// A vault.key in the protected form whose wrapping key nobody here keeps.
constexpr const char* kForeignVaultKey =
    R"({"format":"vault-key","version":1,"backend":"key-file","key_id":"0123456789abcdef","n":"AAAAAAAAAAAAAAAA",)"
    R"("d":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})";

class CliTest : public ::testing::Test {
 protected:
  CliTest() : program_(home_.Path()), data_dir_(data_root_.File("data")) {}

  std::vector<std::string> Headless(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"-headless", "-data-dir", data_dir_};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  std::string Hint(std::string_view lang = i18n::kZhCN) const {
    return i18n::Tr(lang, "error.seeLogs", {{"path", JoinPath(data_dir_, "logs")}}) + "\n";
  }
  std::string Lock() const { return JoinPath(data_dir_, "app.lock"); }
  void Write(const std::string& relative, std::string_view content) const {
    std::string path = JoinPath(data_dir_, relative);
    ASSERT_TRUE(MakeDirs(DirName(path)).has_value());
    ASSERT_TRUE(WriteFileAtomic(path, content).has_value());
  }
  // The start got past the lock when it opened its log.
  bool OpenedALog() const { return !ListDir(JoinPath(data_dir_, "logs")).empty(); }

  TempFolder home_;
  TempFolder data_root_;
  Program program_;
  std::string data_dir_;
};

TEST_F(CliTest, VersionPrintsOneLineAndTouchesNothing) {
  program_.SetEnv("FOLIOSCRIBE_SYNC_DATA_DIR", data_root_.File("from-env"));
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-version"},
           {"-headless", "-data-dir", data_dir_, "-version"},
           {"--version", "--headless", "-reset-vault", "-username", "u", "-password=p"},
           {"-version=true", "-headless"},
       }) {
    SCOPED_TRACE(JoinStrings(args, " "));
    Outcome run = program_.Run(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "quillbridge 0.1.0\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ListDir(data_root_.Path()), std::vector<std::string>{}) << "no data directory is made";
  }
}

TEST_F(CliTest, MalformedOptionGivesStatusTwoWithTheUsageOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"-headless", "-bogus"}, "flag provided but not defined: -bogus"},
      {{"-headless", "-data-dir"}, "flag needs an argument: -data-dir"},
      {{"-headless=yes"}, "invalid boolean value \"yes\" for -headless: parse error"},
      {{"---headless"}, "bad flag syntax: ---headless"},
      {{"-version", "-x"}, "flag provided but not defined: -x"},
      // An invisible Arabic letter mark in the option is shown escaped.
      {{"-headless", "-bogus\xd8\x9c"}, "flag provided but not defined: -bogus\\xd8\\x9c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(JoinStrings(c.args, " "));
    Outcome run = program_.Run(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(HasPrefix(run.err, c.error + "\nUsage of quillbridge:\n")) << run.err;
    EXPECT_NE(run.err.find("  -data-dir string\n        数据目录（默认取环境变量 FOLIOSCRIBE_SYNC_DATA_DIR，其次为程序旁的数据文件夹，再次为用户配置目录下的文件夹）\n"),
              std::string::npos)
        << run.err;
  }
  EXPECT_EQ(ListDir(data_root_.Path()), std::vector<std::string>{});
}

TEST_F(CliTest, HelpRequestPrintsTheUsageAndSucceeds) {
  for (const char* flag : {"-h", "-help", "--help"}) {
    Outcome run = program_.Run({flag, "-headless"});
    EXPECT_EQ(run.status, 0) << flag;
    EXPECT_TRUE(HasPrefix(run.out, "Usage of quillbridge:\n")) << run.out;
    EXPECT_NE(run.out.find("  -headless\n        无头模式：不打开窗口，在命令行中把整个文献库同步一次\n"), std::string::npos);
    EXPECT_EQ(run.err, "");
  }
}

// Without a display the window cannot open: the start-up ends with 1 after its releases.
TEST_F(CliTest, WithoutHeadlessAndWithoutADisplayTheWindowReportsWhyAndFails) {
  Outcome run = program_.Run({"-data-dir", data_dir_});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("window: "), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("window closed with error"), std::string::npos) << run.out;
  EXPECT_FALSE(PathExists(JoinPath(data_dir_, "app.lock")));
}

TEST_F(CliTest, DataDirectoryThatIsAFileIsReportedBeforeAnythingElse) {
  ASSERT_TRUE(WriteFileAtomic(data_dir_, "not a folder").has_value());
  Outcome run = program_.Run(Headless());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "datadir: " + data_dir_ + " already exists and is not a directory\n");
  EXPECT_EQ(run.out, "");
}

// Each failing step prints exactly its lines, ends with 1, and releases the lock.
TEST_F(CliTest, FailingStepsPrintTheirLinesAndReleaseTheLock) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, content
    std::vector<std::string> extra_args;
    std::string language;  // FOLIOSCRIBE_SYNC_LANGUAGE, or empty
    std::string log_message;
    // The exact standard error, built once the data directory is set.
    std::function<std::string()> err;
    // Named pipes in the data directory (relative path, what their writer hands to a reader).
    std::vector<std::pair<std::string, std::string>> pipes = {};
    std::map<std::string, std::string> env = {};
  };
  const std::string long_gateway = "https://" + std::string(10000, 'g');
  const Case cases[] = {
      {"log folder is a file", {{"logs", "x"}}, {}, "", "",
       [this] {
         return "logging: create log directory failed: mkdir " + JoinPath(data_dir_, "logs") + ": Not a directory\n";
       }},
      {"config unreadable", {{"configs/app.yaml", "server: [\n"}}, {}, "", "config load failed",
       [this] {
         return i18n::Tr(i18n::kZhCN, "error.config",
                         {{"cause", "config: parse override config failed: yaml-cpp: error at line 2, column 1: end of "
                                    "sequence flow not found"},
                          {"path", JoinPath(data_dir_, "configs", "app.yaml")}}) +
                "\n" + Hint();
       }},
      // A protected vault.key whose wrapping key this user's credential store does not keep.
      {"vault key unavailable", {{"vault.key", kForeignVaultKey}}, {}, "", "vault initialize failed",
       [this] {
         return i18n::Tr(i18n::kZhCN, "error.vaultUnavailable", {{"path", JoinPath(data_dir_, "vault.key")}}) + "\n" + Hint();
       }},
      {"vault key unavailable, English", {{"vault.key", kForeignVaultKey}}, {}, "en-US", "vault initialize failed",
       [this] {
         return i18n::Tr(i18n::kEnUS, "error.vaultUnavailable", {{"path", JoinPath(data_dir_, "vault.key")}}) + "\n" +
                Hint(i18n::kEnUS);
       }},
      // Readable, but no protected master key at all.
      {"vault key damaged", {{"vault.key", "{}"}}, {}, "", "vault initialize failed",
       [this] {
         return "主密钥文件 " + JoinPath(data_dir_, "vault.key") +
                " 已损坏（它的内容不是有效的主密钥），无法从中取得本地保险库的主密钥。如有备份，请用备份替换它后重新启动；否则请用 "
                "-reset-vault 启动：它会被删除并生成新的主密钥，之后需要重新登录。\n" +
                Hint();
       }},
      {"vault key damaged, English", {{"vault.key", ""}}, {}, "en-US", "vault initialize failed",
       [this] {
         return "The master key file " + JoinPath(data_dir_, "vault.key") +
                " is damaged (it is empty), so the local vault's master key cannot be taken from it. If you have a "
                "backup, put it in its place and start again; otherwise start with -reset-vault: it is deleted and a "
                "new master key is made, after which you will need to sign in again.\n" +
                Hint(i18n::kEnUS);
       }},
      {"database is not a database", {{"quillbridge.db", std::string(4096, 'x')}}, {}, "", "local store initialize failed",
       [this] {
         const std::string db = JoinPath(data_dir_, "quillbridge.db");
         const std::string cause = "storage: read database " + db + " failed: file is not a database (26)";
         return i18n::Tr(i18n::kZhCN, "error.store", {{"path", db}, {"cause", cause}}) + "\n" + Hint();
       }},
      {"no gateway but the placeholder of the defaults", {}, {"-username", "alice", "-password", "pw"}, "",
       "gateway not configured", [this] { return i18n::Tr(i18n::kZhCN, "error.noGateway") + "\n" + Hint(); }},
      {"gateway of the override file with a port that is none, English",
       {{"configs/app.yaml", "server:\n  gateway_base_url: https://ops:s3cret@gw.example.org:99999/restapi\n"}},
       {"-username", "alice", "-password", "pw"}, "en-US", "gateway not usable",
       [this] {
         return "The gateway address \"https://gw.example.org:99999/restapi\" is not usable: it is not a valid http or "
                "https URL with a host. Check the environment variable FOLIOSCRIBE_SYNC_GATEWAY (or "
                "server.gateway_base_url in configs/app.yaml), such as https://gateway.example.org/restapi.\n" +
                Hint(i18n::kEnUS);
       }},
      // Bytes read from a file or the environment reach the terminal escaped.
      {"config with a key that is not UTF-8", {{"configs/app.yaml", "log:\n  le\xffvel: info\n  le\xffvel: x\n"}}, {}, "",
       "config load failed",
       [this] {
         return i18n::Tr(i18n::kZhCN, "error.config",
                         {{"cause", "config: parse override config failed: log.le\\xffvel (line 3): duplicate key"},
                          {"path", JoinPath(data_dir_, "configs", "app.yaml")}}) +
                "\n" + Hint();
       }},
      {"gateway variable that is not UTF-8", {}, {"-username", "alice", "-password", "pw"}, "", "gateway not configured",
       [this] {
         return "环境变量 FOLIOSCRIBE_SYNC_GATEWAY 的值不是 UTF-8 文本，已忽略：\"https://gw\\xff.example.org/restapi\"。"
                "请把它设为云端服务的网关地址，例如 https://gateway.example.org/restapi。\n" +
                Hint();
       },
       {}, {{"FOLIOSCRIBE_SYNC_GATEWAY", "https://gw\xff.example.org/restapi"}}},
      {"gateway variable of 10,000 characters", {}, {"-username", "alice", "-password", "pw"}, "en-US",
       "gateway not configured",
       [this] {
         return "The environment variable FOLIOSCRIBE_SYNC_GATEWAY is too long (10008 bytes, at most 4096) and was "
                "ignored: \"https://" + std::string(56, 'g') + "...\". Set it to the gateway address of the cloud "
                "service, such as https://gateway.example.org/restapi.\n" +
                Hint(i18n::kEnUS);
       },
       {}, {{"FOLIOSCRIBE_SYNC_GATEWAY", long_gateway}}},
      // A value that is no usable address loses everything after its scheme up to its last "@".
      {"gateway variable that is not UTF-8, one slash after its scheme", {}, {"-username", "alice", "-password", "pw"},
       "", "gateway not configured",
       [this] {
         return "环境变量 FOLIOSCRIBE_SYNC_GATEWAY 的值不是 UTF-8 文本，已忽略：\"http:/127.0.0.1:1/restapi\\xff\"。"
                "请把它设为云端服务的网关地址，例如 https://gateway.example.org/restapi。\n" +
                Hint();
       },
       {}, {{"FOLIOSCRIBE_SYNC_GATEWAY", "http:/alice:Pw-s3cret@127.0.0.1:1/restapi\xff"}}},
      {"gateway variable too long, a \"/\" in its password", {}, {"-username", "alice", "-password", "pw"}, "",
       "gateway not configured",
       [this] {
         return "环境变量 FOLIOSCRIBE_SYNC_GATEWAY 的值太长（5035 字节，最多 4096 字节），已忽略：\"https://gw.example/" +
                std::string(45, 'a') + "...\"。请把它设为云端服务的网关地址，例如 https://gateway.example.org/restapi。\n" +
                Hint();
       },
       {}, {{"FOLIOSCRIBE_SYNC_GATEWAY", "https://alice:Se/s3cret@gw.example/" + std::string(5000, 'a')}}},
      // A pipe would hold the start, and the lock, until something writes to it.
      {"config file is a named pipe", {}, {}, "", "config load failed",
       [this] {
         const std::string path = JoinPath(data_dir_, "configs", "app.yaml");
         return i18n::Tr(i18n::kZhCN, "error.config",
                         {{"cause", "config: read override config failed: open " + path + ": not a regular file"},
                          {"path", path}}) +
                "\n" + Hint();
       },
       {{"configs/app.yaml", "log:\n  level: info\n"}}},
      {"language pack is a named pipe", {}, {}, "", "language pack load failed",
       [this] {
         const std::string path = JoinPath(data_dir_, "configs", "i18n", "zh-CN.json");
         return "i18n: read language pack " + path + " failed: open " + path + ": not a regular file\n" + Hint();
       },
       {{"configs/i18n/zh-CN.json", "{}"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    data_dir_ = root.File("data");
    for (const auto& [path, content] : c.files) Write(path, content);
    std::vector<std::unique_ptr<FeedingPipe>> pipes;
    for (const auto& [path, content] : c.pipes) {
      ASSERT_TRUE(MakeDirs(DirName(JoinPath(data_dir_, path))).has_value());
      pipes.push_back(std::make_unique<FeedingPipe>(JoinPath(data_dir_, path), content));
      ASSERT_TRUE(pipes.back()->Made()) << path;
    }
    Program program(home_.Path());
    if (!c.language.empty()) program.SetEnv("FOLIOSCRIBE_SYNC_LANGUAGE", c.language);
    for (const auto& [name, value] : c.env) program.SetEnv(name, value);
    Outcome run = program.Run(Headless(c.extra_args));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err());
    EXPECT_FALSE((run.out + run.err).contains("s3cret")) << run.out << run.err;
    if (!c.log_message.empty()) {
      EXPECT_NE(run.out.find("level=ERROR msg=\"" + c.log_message + "\" error="), std::string::npos) << run.out;
    }
    EXPECT_FALSE(PathExists(Lock())) << "the lock is released on the way out";
    for (const auto& [path, content] : c.files) {
      EXPECT_EQ(Slurp(JoinPath(data_dir_, path)), content) << path << " is left as it was";
    }
  }
}

TEST_F(CliTest, BrokenLanguagePackIsFatalWithItsErrorAndTheHint) {
  Write("configs/i18n/zh-CN.json", "{");
  Outcome run = program_.Run(Headless());
  EXPECT_EQ(run.status, 1);
  std::string pack = JoinPath(data_dir_, "configs", "i18n", "zh-CN.json");
  EXPECT_TRUE(HasPrefix(run.err, "i18n: parse language pack " + pack + " failed: ")) << run.err;
  EXPECT_TRUE(HasSuffix(run.err, "\n" + Hint())) << run.err;
  EXPECT_EQ(Split(run.err, "\n").size(), 3u) << run.err;
  EXPECT_NE(run.out.find("msg=\"language pack load failed\""), std::string::npos);
}

TEST_F(CliTest, ResetVaultReplacesAMasterKeyThatDoesNotUnlock) {
  Write("vault.key", "{}");
  Outcome plain = program_.Run(Headless());
  ASSERT_NE(plain.err.find(JoinPath(data_dir_, "vault.key")), std::string::npos) << plain.err;

  Outcome reset = program_.Run(Headless({"-reset-vault"}));
  EXPECT_EQ(reset.err.find("vault.key"), std::string::npos) << "the vault opens: " << reset.err;
  EXPECT_NE(reset.out.find("level=WARN msg=\"vault reset requested via --reset-vault\""), std::string::npos);
  EXPECT_NE(Slurp(JoinPath(data_dir_, "vault.key")), "{}");
  EXPECT_TRUE(PathExists(JoinPath(data_dir_, "quillbridge.db"))) << "start-up went on to the database";
}

TEST_F(CliTest, SecondStartIsRefusedWhileTheFirstHoldsTheLock) {
  if (!HooksBuiltIn()) GTEST_SKIP() << "needs a build with QB_TEST_HOOKS";
  std::string marker = home_.File("held");
  Program first(home_.Path());
  first.SetEnv("QB_TEST_HOLD_AT", "lock:" + marker);
  pid_t pid = first.Start(Headless(), "first");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForFile(marker));

  std::string content = Slurp(Lock());
  EXPECT_TRUE(HasPrefix(content, "pid=" + std::to_string(pid) + " started=")) << content;
  Outcome second = program_.Run(Headless());
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, LockRefused(Lock()));
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(Slurp(Lock()), content) << "the refused start leaves the lock alone";

  ASSERT_TRUE(RemoveFile(marker).has_value());
  Outcome done = first.Finish(pid, "first");
  EXPECT_NE(done.status, 2) << done.err;
  EXPECT_FALSE(PathExists(Lock())) << "the first start released its lock";
}

// A file that a running process holds its flock on refuses the start whatever it says; one that
// nobody holds is taken over whatever process id it names (ids repeat); anything else in the
// lock file's place is named, in the language asked for, and left as it is.
TEST_F(CliTest, WhatStandsAtTheLockPathDecidesTheStart) {
  struct Case {
    const char* name;
    std::string content;  // of a lock file, when `arrange` is not set
    std::function<void(const std::string& lock)> arrange = nullptr;
    bool hold = false;          // this test holds an flock on the file, as a running owner does
    std::string language = "";  // FOLIOSCRIBE_SYNC_LANGUAGE, or empty
    // The exact standard error of a refused start; unset: the file is taken over.
    std::function<std::string(const std::string& lock)> refused = nullptr;
  };
  const Case cases[] = {
      {"dead process", "pid=" + std::to_string(DeadPid()) + " started=2026-01-01T00:00:00Z"},
      {"garbage", "hello"},
      {"pid zero", "pid=0 started=2026-01-01T00:00:00Z"},
      {"empty", ""},
      {"number out of range", "pid=99999999999999999999999 started=x"},
      // The id of a live process of another program, in a file that nobody holds.
      {"a live process's id, not held", "pid=" + std::to_string(::getpid()) + " started=2026-12-18T10:00:00+00:00"},
      {"a dead process's id, held", "pid=" + std::to_string(DeadPid()) + " started=x", nullptr, true, "", LockRefused},
      {"held, English", "pid=" + std::to_string(::getpid()) + " started=x", nullptr, true, "en-US",
       [](const std::string& lock) {
         return "Another sync client is already running (lock file " + lock +
                "). One data directory allows one running copy; if no other copy is running, delete that file and start "
                "again, or choose another data directory with -data-dir.\n";
       }},
      {"a folder, English", "", [](const std::string& lock) { ASSERT_TRUE(MakeDirs(lock).has_value()); }, false, "en-US",
       [](const std::string& lock) {
         return lock +
                ", where the lock file belongs, is a folder, so the program cannot start. Move or delete the folder and "
                "start again, or choose another data directory with -data-dir.\n";
       }},
      {"a link to nothing", "",
       [](const std::string& lock) { ASSERT_EQ(::symlink("/nonexistent/app.lock", lock.c_str()), 0); }, false, "",
       [](const std::string& lock) {
         return "锁文件 " + lock +
                " 是指向 /nonexistent/app.lock 的符号链接，但链接的目标不存在，因此无法启动。本程序不会替换这个链接：请删除它后重新启动，"
                "或用 -data-dir 指定另一个数据目录。\n";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    data_dir_ = root.File("data");
    ASSERT_TRUE(MakeDirs(data_dir_).has_value());
    if (c.arrange) {
      c.arrange(Lock());
    } else {
      Write("app.lock", c.content);
    }
    int fd = -1;
    if (c.hold) {
      fd = ::open(Lock().c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    }
    struct stat before {};
    ASSERT_EQ(::lstat(Lock().c_str(), &before), 0);
    Program program(home_.Path());
    if (!c.language.empty()) program.SetEnv("FOLIOSCRIBE_SYNC_LANGUAGE", c.language);
    Outcome run = program.Run(Headless());
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(run.status, 1);
    if (!c.refused) {
      EXPECT_TRUE(OpenedALog()) << run.err;
      EXPECT_FALSE(PathExists(Lock())) << "the new lock is released at the end";
      continue;
    }
    EXPECT_EQ(run.err, c.refused(Lock()));
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(OpenedALog());
    struct stat after {};
    ASSERT_EQ(::lstat(Lock().c_str(), &after), 0) << "what stood there is left";
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (!c.arrange) {
      EXPECT_EQ(Slurp(Lock()), c.content);
    }
  }
}

TEST_F(CliTest, PasswordIsWipedFromTheCommandLine) {
  if (!HooksBuiltIn()) GTEST_SKIP() << "needs a build with QB_TEST_HOOKS";
  std::string marker = home_.File("held");
  program_.SetEnv("QB_TEST_HOLD_AT", "datadir:" + marker);
  for (const auto& form : std::vector<std::vector<std::string>>{{"-password=hunter2-secret"}, {"--password", "hunter2-secret"}}) {
    std::vector<std::string> args = Headless({"-username", "alice"});
    args.insert(args.end(), form.begin(), form.end());
    pid_t pid = program_.Start(args, "held");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForFile(marker));
    std::string cmdline = Slurp("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_EQ(cmdline.find("hunter2"), std::string::npos);
    EXPECT_NE(cmdline.find(std::string("-username\0alice", 15)), std::string::npos) << "other arguments stay";
    ASSERT_TRUE(RemoveFile(marker).has_value());
    Outcome done = program_.Finish(pid, "held");
    EXPECT_EQ((done.out + done.err).find("hunter2"), std::string::npos);
  }
}

TEST_F(CliTest, FaultsEndWithACrashFileTheNoticeAndStatusTwo) {
  if (!HooksBuiltIn()) GTEST_SKIP() << "needs a build with QB_TEST_HOOKS";
  struct Case {
    const char* kind;
    const char* step;
    std::string panic;      // what the crash file says the fault was
    bool releases_ran;      // an unwinding fault releases the lock; a fatal signal cannot
  };
  const Case cases[] = {
      {"throw", "store", "panic: std::runtime_error: injected fault\n", true},
      {"throw-int", "lock", "panic: exception of type int\n", true},
      {"thread-throw", "store", "panic: terminate called after throwing std::runtime_error: injected fault in a worker thread\n", false},
      {"segv", "store", "panic: signal SIGSEGV: segmentation violation\n", false},
      {"abort", "vault", "panic: signal SIGABRT: aborted\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    TempFolder root;
    data_dir_ = root.File("data");
    Program program(home_.Path());
    program.SetEnv("QB_TEST_FAULT_AT", std::string(c.step) + ":" + c.kind);
    Outcome run = program.Run(Headless());
    EXPECT_EQ(run.status, 2);
    const std::string notice = "提示: 程序异常退出，崩溃日志: ";
    ASSERT_TRUE(HasPrefix(run.err, notice + JoinPath(data_dir_, "logs", "crash-")) && HasSuffix(run.err, ".log\n")) << run.err;
    std::string path = run.err.substr(notice.size(), run.err.size() - notice.size() - 1);
    std::string crash = Slurp(path);
    EXPECT_TRUE(HasPrefix(crash, "time: ")) << crash;
    EXPECT_NE(crash.find(c.panic), std::string::npos) << crash;
    EXPECT_EQ(PathExists(Lock()), !c.releases_ran);

    // A lock left behind by a crashed process is stale: the next start goes past it.
    Outcome next = Program(home_.Path()).Run(Headless());
    EXPECT_NE(next.err, LockRefused(Lock()));
    EXPECT_TRUE(OpenedALog()) << next.err;
    EXPECT_FALSE(PathExists(Lock()));
  }
}

TEST_F(CliTest, FaultBeforeTheDataDirectoryIsKnownWritesUnderTheTemporaryFolder) {
  if (!HooksBuiltIn()) GTEST_SKIP() << "needs a build with QB_TEST_HOOKS";
  program_.SetEnv("QB_TEST_FAULT_AT", "start:segv");
  Outcome run = program_.Run(Headless());
  EXPECT_EQ(run.status, 2);
  std::string logs = JoinPath(program_.TmpDir(), "FolioScribe-Literature-Sync-Tool", "logs");
  auto files = ListDir(logs);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(run.err, "提示: 程序异常退出，崩溃日志: " + JoinPath(logs, files[0]) + "\n");
  EXPECT_FALSE(PathExists(data_dir_));
}

}  // namespace
}  // namespace qb::quillbridge::testing
