// The built program's window under Xvfb against the fake cloud, which demands the captcha: the
// user types the account and password and clicks the button. The window's web view cannot start
// here: the program runs from a folder of its own, without the web view's module and probe helper
// beside it (as where WebKit is not installed), and the sign-in is sent once the view has said so,
// so the captcha takes the browser way. A stand-in browser on the search path (a small script that
// opens the captcha page and posts a result to its callback, as the vendor's slider would)
// solves the captcha; the sign-in continues by itself and the overview shows the fixture
// library's counts and the account's quota; signing out returns to the sign-in page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "fakecloud/fake_cloud.h"
#include "program.h"
#include "program_window.h"
#include "support/stand_in_browser.h"
#include "test_files.h"
#include "zotero_fixture/sample_library.h"

namespace qb::workbench {
namespace {

using quillbridge::testing::Outcome;
using quillbridge::testing::Program;
using quillbridge::testing::Slurp;
using quillbridge::testing::TempFolder;

constexpr const char* kUser = "alice@example.org";
constexpr const char* kPassword = "Alice-pass-42";
constexpr const char* kCaptchaResult = "slider-passed-5e1";
constexpr int64_t kWorkspace = 1001;

class WindowSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quillbridge::testing::HooksBuiltIn()) GTEST_SKIP() << "the scripted driver exists only in test builds";
    if (Getenv("DISPLAY").empty()) GTEST_SKIP() << "no display (run under xvfb-run)";
    shots = JoinPath(QB_BINARY_DIR, "screenshots");
    ASSERT_TRUE(MakeDirs(shots).has_value());

    fakecloud::Options options = testing::WindowClientOptions();
    options.captcha = fakecloud::CaptchaPolicy::kRequired;
    options.captcha_accept = {kCaptchaResult};
    options.threads = 4;
    fakecloud::WorkspaceSeed workspace{.id = kWorkspace, .name = "我的文献库"};
    workspace.quota = {.unlimited = false, .literature_total = 500, .literature_used = 12,
                       .storage_total = 2LL * 1024 * 1024 * 1024, .storage_used = 300LL * 1024 * 1024};
    fakecloud::AccountSeed account{.username = kUser, .password = kPassword, .nickname = "爱丽丝", .workspaces = {kWorkspace}};
    auto fake = fakecloud::FakeCloud::Start(options, {.workspaces = {workspace}, .accounts = {account}});
    ASSERT_TRUE(fake.has_value()) << fake.error().Text();
    fake_ = std::move(*fake);

    // Zotero's default place in the throw-away home, where the program finds the library.
    auto sample = zotero_fixture::BuildSampleLibrary(JoinPath(home.Path(), "Zotero"));
    ASSERT_TRUE(sample.has_value()) << sample.error().Text();
    sample_ = *sample;

    ASSERT_TRUE(testing::PutStandInBrowser(bin.Path(), kCaptchaResult));

    // The built program alone in a folder: a hard link where the folders share a file system,
    // else a copy.
    program_path = JoinPath(alone.Path(), "quillbridge");
    if (::link(QB_QUILLBRIDGE_BIN, program_path.c_str()) != 0) {
      std::error_code ec;
      std::filesystem::copy_file(QB_QUILLBRIDGE_BIN, program_path, ec);
      ASSERT_FALSE(ec) << ec.message();
    }
  }

  std::string Logs() const {
    std::string logs;
    std::string log_dir = JoinPath(tmp.Path(), "data", "logs");
    for (const std::string& name : quillbridge::testing::ListDir(log_dir)) logs += Slurp(JoinPath(log_dir, name));
    return logs;
  }

  // The script's step "wait-file" with this file goes on once the web view has said that it
  // cannot start: the view finds that out on a thread of its own, and a sign-in sent before
  // would take the browser way without it.
  std::string WebViewAnswered() const { return JoinPath(tmp.Path(), "go-web-view-answered"); }

  Outcome RunScript(const std::string& steps) {
    std::string path = JoinPath(tmp.Path(), "script.txt");
    std::ofstream(path) << steps;
    Program p = testing::WindowProgram(home.Path(), *fake_, path, shots);
    p.SetExecutable(program_path);
    p.SetEnv("PATH", bin.Path() + ":" + Getenv("PATH"));
    p.SetEnv("FOLIOSCRIBE_SYNC_LANGUAGE", "zh-CN");
    pid_t pid = p.Start({"-data-dir", JoinPath(tmp.Path(), "data")}, "run");
    if (pid > 0) {
      EXPECT_TRUE(quillbridge::testing::WaitUntil(
          [&] { return Logs().find("msg=\"web view unavailable\"") != std::string::npos; }))
          << "the web view reported why it did not start:\n"
          << Logs();
      std::ofstream(WebViewAnswered()) << "go\n";
    }
    return p.Finish(pid, "run");
  }

  TempFolder tmp, home, bin, alone;
  std::string shots, program_path;
  std::unique_ptr<fakecloud::FakeCloud> fake_;
  zotero_fixture::SampleSummary sample_;
};

TEST_F(WindowSignIn, TheCaptchaSolvedInABrowserSignsInAndTheOverviewShowsTheLibraryAndTheQuota) {
  const std::string items = std::to_string(sample_.items);
  Outcome run = RunScript(Sprintf(
      "wait 验证并登录\n"
      "click 账号\n"
      "type %s\n"
      "click 密码\n"
      "type %s\n"
      "wait-file %s\n"
      "click 验证并登录\n"
      "wait 爱丽丝\n"             // the shell's account area
      "wait %s\n"                 // the library's items, once scanned
      "wait 只读快照 · %d 个集合\n"
      "wait 12 / 500\n"           // the account's literature quota
      "wait 300.0 MB / 2.0 GB\n"  // and its storage
      "shot window-overview\n"
      "click 账户菜单\n"
      "wait 切换工作空间\n"
      "shot window-account-menu\n"
      "click 退出登录\n"
      "wait 退出登录？\n"
      "shot window-signout-confirm\n"
      "click 退出登录\n"
      "wait 已退出登录，本地同步记录已保留。\n"
      "wait 验证并登录\n"
      "shot window-signed-out\n"
      "close\n",
      kUser, kPassword, WebViewAnswered(), items, sample_.collections));
  EXPECT_EQ(run.status, 0) << run.err;

  // The browser was started in application mode on the captcha page, which served the page and
  // took the result.
  std::vector<std::string> args = Split(TrimSpaceCopy(Slurp(bin.File("browser-args.txt"))), "\n");
  ASSERT_EQ(args.size(), 4u) << Slurp(bin.File("browser-args.txt"));
  EXPECT_TRUE(HasPrefix(args[0], "--app=http://127.0.0.1:")) << args[0];
  EXPECT_NE(args[0].find("/?t="), std::string::npos);
  EXPECT_EQ(args[1], "--window-size=460,760");
  EXPECT_EQ(args[2], "--no-first-run");
  EXPECT_EQ(args[3], "--no-default-browser-check");
  EXPECT_NE(Slurp(bin.File("captcha-page.html")).find("captcha-element"), std::string::npos);
  EXPECT_FALSE(Slurp(bin.File("callback.html")).empty());
  EXPECT_EQ(fake_->Count("Token"), 1u) << "one sign-in, with the accepted captcha result";
  // The count the overview waited for is the scan's.
  std::string logs = Logs();
  EXPECT_NE(logs.find("msg=\"library scanned\" items=" + items + " "), std::string::npos) << logs;
  for (const char* shot : {"window-overview", "window-account-menu", "window-signout-confirm", "window-signed-out"}) {
    EXPECT_TRUE(PathExists(JoinPath(shots, std::string(shot) + ".png"))) << shot;
  }
}

}  // namespace
}  // namespace qb::workbench
