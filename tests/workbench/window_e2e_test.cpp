// The built program's window under Xvfb, driven by the scripted driver: a held lock shows the
// start-failure window, which ends the program with status 1 however it is closed; a free data
// directory opens the main window, which ends with 0 and releases the lock.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/files.h"
#include "base/strings.h"
#include "fakecloud/fake_cloud.h"
#include "program.h"
#include "program_window.h"
#include "quillbridge/lock.h"
#include "test_files.h"

namespace qb::workbench {
namespace {

using quillbridge::testing::Outcome;
using quillbridge::testing::Program;
using quillbridge::testing::TempFolder;

class WindowedProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quillbridge::testing::HooksBuiltIn()) GTEST_SKIP() << "the scripted driver exists only in test builds";
    if (Getenv("DISPLAY").empty()) GTEST_SKIP() << "no display (run under xvfb-run)";
    data = JoinPath(tmp.Path(), "data");
    ASSERT_TRUE(MakeDirs(data).has_value());
    shots = JoinPath(QB_BINARY_DIR, "screenshots");
    ASSERT_TRUE(MakeDirs(shots).has_value());
  }

  Outcome RunScript(const std::string& script, int timeout_ms = 30000) {
    std::string path = JoinPath(tmp.Path(), "script.txt");
    std::ofstream(path) << script;
    Program p(JoinPath(tmp.Path(), "home"));
    p.SetEnv("DISPLAY", Getenv("DISPLAY"));
    p.SetEnv("LIBGL_ALWAYS_SOFTWARE", "1");
    // No session bus: the vault's key goes to a file in the throw-away home.
    p.SetEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    p.SetEnv("QB_WINDOW_SCRIPT", path);
    // Mesa's software driver is unloaded when the program ends, so what it keeps cannot be named
    // for a suppression; the leak check of the window's own code is in the in-process tests and
    // the screenshot program.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) p.SetEnv("ASAN_OPTIONS", std::string(asan) + ":detect_leaks=0");
    p.SetEnv("QB_WINDOW_SCRIPT_SHOTS", shots);
    p.SetEnv("QB_WINDOW_SCRIPT_TIMEOUT_MS", std::to_string(timeout_ms));
    return p.Run({"-data-dir", data});
  }

  TempFolder tmp;
  std::string data, shots;
};

TEST_F(WindowedProgram, AHeldLockShowsTheStartFailureWindowAndEndsWithOne) {
  auto held = quillbridge::AcquireLock(data);
  ASSERT_TRUE(held.has_value());
  Outcome closed = RunScript("wait 应用已在运行\nwait 同一数据目录只允许运行一个实例\nwait " + JoinPath(data, "logs") +
                             "\nshot window-held-lock\nclose\n");
  EXPECT_EQ(closed.status, 1) << closed.err;
  EXPECT_TRUE(PathExists(JoinPath(shots, "window-held-lock.png")));
  Outcome quit = RunScript("click 退出\n");
  EXPECT_EQ(quit.status, 1) << quit.err;
  EXPECT_TRUE(PathExists(JoinPath(data, "app.lock"))) << "the lock stays with its holder";
}

TEST_F(WindowedProgram, TheMainWindowOpensAndEndsWithZeroWhenClosed) {
  Outcome run = RunScript("shot window-main-empty\nclose\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(PathExists(JoinPath(shots, "window-main-empty.png")));
  EXPECT_FALSE(PathExists(JoinPath(data, "app.lock")));
}

// The library hangs while the window reads it (its database is a pipe nobody writes to, as a
// hung network share would be): closing the window still ends the program, within the
// service's shutdown bound, with status 0 and the lock released; the log says what was left.
TEST_F(WindowedProgram, ClosingEndsTheProgramWhileTheLibraryHangs) {
  fakecloud::Seed seed;
  seed.workspaces = {{.id = 1001, .name = "我的文献库"}};
  seed.accounts = {{.username = "alice", .password = "Alice-pass-42", .nickname = "爱丽丝", .workspaces = {1001}}};
  auto cloud = fakecloud::FakeCloud::Start(testing::WindowClientOptions(), seed);
  ASSERT_TRUE(cloud.has_value()) << cloud.error().Text();
  ASSERT_TRUE(MakeDirs(JoinPath(data, "configs")).has_value());
  std::ofstream(JoinPath(data, "configs", "app.yaml")) << "captcha:\n  prefix: \"\"\n  scene_id: \"\"\n";
  const std::string home = JoinPath(tmp.Path(), "home");
  ASSERT_TRUE(MakeDirs(JoinPath(home, "Zotero")).has_value());
  ASSERT_EQ(::mkfifo(JoinPath(home, "Zotero", "zotero.sqlite").c_str(), 0600), 0);
  const std::string go_ahead = JoinPath(tmp.Path(), "library-hangs");
  const std::string script = JoinPath(tmp.Path(), "script.txt");
  std::ofstream(script) << "wait 账号\nclick 账号\ntype alice\nclick 密码\ntype Alice-pass-42\nclick 登录\nwait 概览\n"
                           "wait-file " + go_ahead + "\nclose\n";
  Program p = testing::WindowProgram(home, **cloud, script, shots);
  pid_t pid = p.Start({"-data-dir", data}, "hang");
  ASSERT_GT(pid, 0);
  // The scan after the sign-in copies the library into a snapshot folder: it hangs there.
  ASSERT_TRUE(quillbridge::testing::WaitUntil([&] {
    for (const std::string& name : quillbridge::testing::ListDir(p.TmpDir())) {
      if (HasPrefix(name, "folioscribe-snapshot-")) return true;
    }
    return false;
  }));
  std::ofstream(go_ahead) << "close\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!quillbridge::testing::Ended(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const bool ended = quillbridge::testing::Ended(pid);
  if (!ended) ::kill(pid, SIGKILL);
  Outcome run = p.Finish(pid, "hang");
  ASSERT_TRUE(ended) << "the program still waits for the library";
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(PathExists(JoinPath(data, "app.lock")));
  EXPECT_NE(run.out.find("service did not end in time"), std::string::npos) << run.out;
}

TEST_F(WindowedProgram, AFailedScriptStepEndsTheWindowWithItsError) {
  Outcome run = RunScript("wait a text that never shows\n", 500);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("did not happen"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace qb::workbench
