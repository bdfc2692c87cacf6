// The built program's window under Xvfb, driven by its scripted driver against the fake cloud on
// loopback and the sample Zotero library: a user signs in, creates a target folder in the
// picker (its name typed and pasted, with emoji, CJK Extension B and a combining mark),
// chooses two collections and one more item, starts an incremental sync, and exactly those
// items arrive in that folder, whose name reached the cloud unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "base/files.h"
#include "base/json.h"
#include "base/strings.h"
#include "fakecloud/fake_cloud.h"
#include "program.h"
#include "program_window.h"
#include "test_files.h"
#include "zotero_fixture/sample_library.h"

namespace qb::workbench {
namespace {

using quillbridge::testing::Outcome;
using quillbridge::testing::Program;
using quillbridge::testing::TempFolder;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Alice-pass-42";
// The target folder's name: typed up to the book, the rest pasted from the clipboard.
constexpr const char* kTyped = "E2E 目标 📚";
constexpr const char* kPasted = "🚀𠮷e\u0301";
const std::string kTarget = std::string(kTyped) + kPasted;

class PrepareWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quillbridge::testing::HooksBuiltIn()) GTEST_SKIP() << "the scripted driver exists only in test builds";
    if (Getenv("DISPLAY").empty()) GTEST_SKIP() << "no display (run under xvfb-run)";
    fakecloud::Seed seed;
    seed.workspaces = {{.id = 1001, .name = "我的文献库"}, {.id = 1002, .name = "课题组空间", .type = 2}};
    seed.accounts = {{.username = kUser, .password = kPassword, .workspaces = {1001, 1002}}};
    auto fake = fakecloud::FakeCloud::Start(testing::WindowClientOptions(), seed);
    ASSERT_TRUE(fake.has_value()) << fake.error().Text();
    cloud = std::move(*fake);
    home = JoinPath(tmp.Path(), "home");
    data = JoinPath(tmp.Path(), "data");
    shots = JoinPath(QB_BINARY_DIR, "screenshots");
    ASSERT_TRUE(MakeDirs(shots).has_value());
    // The fake asks for no captcha: the sign-in goes without one.
    ASSERT_TRUE(MakeDirs(JoinPath(data, "configs")).has_value());
    std::ofstream(JoinPath(data, "configs", "app.yaml")) << "captcha:\n  prefix: \"\"\n  scene_id: \"\"\n";
    // Where Zotero keeps its library by default; the program finds it there.
    auto built = zotero_fixture::BuildSampleLibrary(JoinPath(home, "Zotero"));
    ASSERT_TRUE(built.has_value()) << built.error().Text();
  }

  Outcome RunScript(const std::string& script) {
    std::string path = JoinPath(tmp.Path(), "script.txt");
    std::ofstream(path) << script;
    Program p = testing::WindowProgram(home, *cloud, path, shots);
    p.SetEnv("QB_WINDOW_SCRIPT_TIMEOUT_MS", "15000");
    return p.Run({"-data-dir", data});
  }

  TempFolder tmp;
  std::unique_ptr<fakecloud::FakeCloud> cloud;
  std::string home, data, shots;
};

TEST_F(PrepareWindow, TheChosenCollectionsAndItemArriveInTheNewTargetFolder) {
  const std::string script = std::string() +
                             // Sign in, then the preparation page scans the library.
                             "click 账号\ntype " + kUser + "\nclick 密码\ntype " + kPassword + "\nclick 登录\n" +
                             "click 同步\n"
                             "wait 同步范围\n"
                             // A new folder at the workspace root becomes the target.
                             "click 选择目录\n"
                             "wait 目标目录 工作空间根目录\n"
                             "click 新目录名称\n"
                             "type " + kTyped + "\n"
                             "paste " + kPasted + "\n"
                             "click 新建\n"
                             "wait 目标目录 " + kTarget + "\n"
                             "shot prepare-e2e-target-picker\n"
                             "click 确定\n"
                             "wait-gone 选择同步目标目录\n"
                             "wait " + kTarget + "\n"
                             // Two collections (one of them below 博士论文) and one item from elsewhere.
                             "click 清空\n"
                             "wait 已选 0 篇\n"
                             "click 展开 博士论文\n"
                             "click 勾选 Methods\n"
                             "click 勾选 Reading list\n"
                             "click 选择 A study of citation habits\n"
                             "wait 已选 4 篇 · 2 个集合\n"
                             "shot prepare-e2e-chosen\n"
                             "click 开始同步\n"
                             // The workspace picker refuses a switch while the run lasts: its hint
                             // goes when the run has ended.
                             "click 账户菜单\n"
                             "wait 切换工作空间\n"  // the menu settles before it takes a click
                             "click 切换工作空间\n"
                             "wait 工作空间 课题组空间\n"
                             "click 工作空间 课题组空间\n"
                             "wait-gone 同步进行中，结束后才能切换工作空间\n"
                             "click 取消\n"
                             "close\n";
  Outcome run = RunScript(script);
  ASSERT_EQ(run.status, 0) << run.err;

  const json::Json dump = cloud->Dump();
  const json::Json* ws = nullptr;
  for (const auto& w : dump["workspaces"]) {
    if (w["id"] == 1001) ws = &w;
  }
  ASSERT_NE(ws, nullptr);
  int64_t target = 0;
  for (const auto& f : (*ws)["folders"]) {
    if (f["name"] == kTarget) {
      EXPECT_EQ(f["pid"], 0) << "created at the workspace root";
      target = f["id"].get<int64_t>();
    }
  }
  ASSERT_NE(target, 0) << "the folder made in the picker";
  std::set<std::string> files;
  for (const auto& lit : (*ws)["literatures"]) {
    files.insert(lit["original_name"].get<std::string>());
    EXPECT_TRUE(HasPrefix(lit["folder_path"].get<std::string>(), kTarget + "/来自 Zotero")) << lit["folder_path"];
  }
  EXPECT_EQ(files, (std::set<std::string>{"Smith 2021 - triage.pdf", "Roe 2022 - paper.pdf", "Roe 2022 - supplement.pdf",
                                          "Research Data Management.epub", "Kim 2018 thesis.docx"}));
  for (const auto& w : dump["workspaces"]) {
    if (w["id"] == 1002) {
      EXPECT_TRUE(w["literatures"].empty()) << "the team space got nothing";
    }
  }
}

}  // namespace
}  // namespace qb::workbench
