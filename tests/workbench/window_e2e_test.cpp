// The built program's window under Xvfb, driven by the scripted driver: a held lock shows the
// start-failure window, which ends the program with status 1 however it is closed; a free data
// directory opens the main window, which ends with 0 and releases the lock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/files.h"
#include "program.h"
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
  Outcome closed = RunScript("wait 应用已在运行\nwait 另一个同步客户端正在运行（锁文件 " + JoinPath(data, "app.lock") + "）\nwait " + JoinPath(data, "logs") +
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

TEST_F(WindowedProgram, AFailedScriptStepEndsTheWindowWithItsError) {
  Outcome run = RunScript("wait a text that never shows\n", 500);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("did not happen"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace qb::workbench
