// The whole program through its window under Xvfb, against the fake cloud on loopback and a
// sample library of a few hundred items: a user signs in, prepares the whole library into a new
// target folder, starts the run, pauses it while the cloud keeps its second file waiting,
// resumes it and sees it end with the two items that the cloud refuses; once the cloud takes
// them again they are retried from the task's detail. A changed setting and the language survive
// a restart, and the diagnostics archive exported then is owner-only and holds no secret. In the
// end the cloud holds every item exactly once, in the chosen folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "fakecloud/fake_cloud.h"
#include "program.h"
#include "program_window.h"
#include "test_files.h"
#include "zip_entries/zip_entries.h"
#include "zotero_fixture/sample_library.h"

namespace qb::workbench {
namespace {

using quillbridge::testing::ListDir;
using quillbridge::testing::Outcome;
using quillbridge::testing::Program;
using quillbridge::testing::Slurp;
using quillbridge::testing::TempFolder;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Alice-pass-42";
constexpr int64_t kWorkspace = 1001;
constexpr const char* kFolder = "E2E 全库";
// The two items whose records the cloud refuses until the test clears its faults.
constexpr const char* kRefused[] = {"Generated article 00037", "Generated article 00201"};
// How long one step of a script may wait: a run of the whole library under the sanitizers on
// two busy cores takes a while.
constexpr const char* kStepTimeoutMs = "120000";

// Whether process `pid` has ended (and waits to be collected).
bool Ended(pid_t pid) {
  const std::string stat = Slurp(Sprintf("/proc/%d/stat", static_cast<int64_t>(pid)));
  size_t paren = stat.rfind(')');
  return stat.empty() || (paren != std::string::npos && stat.compare(paren + 1, 3, " Z ") == 0);
}

// The archive's entries by name, with their content.
std::map<std::string, std::string> ArchiveEntries(const std::string& path) {
  std::map<std::string, std::string> entries;
  for (qb::testing::ZipEntry& entry : qb::testing::ReadZipEntries(path)) entries[entry.name] = std::move(entry.content);
  return entries;
}

class WholeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quillbridge::testing::HooksBuiltIn()) GTEST_SKIP() << "the scripted driver exists only in test builds";
    if (Getenv("DISPLAY").empty()) GTEST_SKIP() << "no display (run under xvfb-run)";
    shots = JoinPath(QB_BINARY_DIR, "screenshots");
    ASSERT_TRUE(MakeDirs(shots).has_value());
    for (const char* shot : kShots) (void)RemoveFile(Shot(shot));

    fakecloud::Options options = testing::WindowClientOptions();
    options.threads = 4;
    fakecloud::Seed seed;
    seed.workspaces = {{.id = kWorkspace, .name = "我的文献库"}};
    seed.accounts = {{.username = kUser, .password = kPassword, .nickname = "爱丽丝", .workspaces = {kWorkspace}}};
    auto fake = fakecloud::FakeCloud::Start(options, seed);
    ASSERT_TRUE(fake.has_value()) << fake.error().Text();
    cloud = std::move(*fake);
    // The run waits at its second file until the pause has taken it, so that the pause lands
    // early in the run however slowly the window's frames come; the test lets it go then.
    auto held = cloud->Hold("AttachmentExists", fakecloud::HoldPoint::kBeforeEffect, 1);
    ASSERT_TRUE(held.has_value()) << held.error().Text();
    second_file = std::move(*held);
    for (const char* title : kRefused) {
      auto added = cloud->AddFault("LiteratureAdd", fakecloud::Fault::Status(200, R"({"code":40001,"message":"文献信息校验未通过"})")
                                                        .Times(1000)
                                                        .Matching(title));
      ASSERT_TRUE(added.has_value()) << added.error().Text();
    }

    data = JoinPath(tmp.Path(), "data");
    // The fake asks for no captcha: the sign-in goes without one.
    ASSERT_TRUE(MakeDirs(JoinPath(data, "configs")).has_value());
    std::ofstream(JoinPath(data, "configs", "app.yaml")) << "captcha:\n  prefix: \"\"\n  scene_id: \"\"\n";
    // Where Zotero keeps its library by default; the program finds it there.
    auto built = zotero_fixture::BuildSampleLibrary(JoinPath(home.Path(), "Zotero"), {.extra_items = 240});
    ASSERT_TRUE(built.has_value()) << built.error().Text();
    sample = *built;
  }

  std::string Shot(const std::string& name) const { return JoinPath(shots, name + ".png"); }

  // Starts the program on `steps`; `theme` is the desktop's GTK theme.
  pid_t Start(const std::string& tag, const std::string& steps, const std::string& theme) {
    std::string path = JoinPath(tmp.Path(), tag + ".txt");
    std::ofstream(path) << steps;
    Program p = testing::WindowProgram(home.Path(), *cloud, path, shots);
    p.SetEnv("GTK_THEME", theme);
    p.SetEnv("QB_WINDOW_SCRIPT_TIMEOUT_MS", kStepTimeoutMs);
    program = std::make_unique<Program>(std::move(p));
    return program->Start({"-data-dir", data}, tag);
  }

  Outcome Finish(pid_t pid, const std::string& tag) { return program->Finish(pid, tag); }

  static constexpr const char* kShots[] = {"window-sign-in",          "window-prepare",         "window-run-paused",      "window-run",
                                           "window-history",          "window-task-detail",     "window-run-retried",
                                           "window-settings",         "window-overview-en-dark", "window-settings-en-dark",
                                           "window-history-en-dark"};
  TempFolder tmp, home;
  std::string shots, data;
  std::unique_ptr<fakecloud::FakeCloud> cloud;
  std::shared_ptr<fakecloud::RouteHold> second_file;
  std::unique_ptr<Program> program;
  zotero_fixture::SampleSummary sample;
};

TEST_F(WholeProgram, SyncsPausesResumesRetriesKeepsSettingsAndExportsDiagnostics) {
  const std::string items = std::to_string(sample.items);
  // Everything but the item without any file is chosen at first.
  const std::string chosen = std::to_string(sample.items - sample.without_file);
  const std::string go_ahead = JoinPath(tmp.Path(), "faults-cleared");
  const std::string go_on = JoinPath(tmp.Path(), "hold-released");
  const std::string first = Sprintf(
      "wait 账号\n"
      "shot window-sign-in\n"
      "click 账号\ntype %s\nclick 密码\ntype %s\nclick 登录\n"
      "wait 爱丽丝\n"
      "wait %s\n"  // the library's items, once scanned
      // The whole library goes into a new folder at the workspace root.
      "click 同步\n"
      "wait 已选 %s 篇\n"
      "click 选择目录\n"
      "wait 目标目录 工作空间根目录\n"
      "click 新目录名称\n"
      "type %s\n"
      "click 新建\n"
      "wait 目标目录 %s\n"
      "click 确定\n"
      "wait-gone 选择同步目标目录\n"
      "shot window-prepare\n"
      "click 开始同步\n"
      // Paused while it uploads, then resumed to the end.
      "wait 成功 1\n"
      "click 暂停\n"
      "wait 继续未完成清单\n"
      "shot window-run-paused\n"
      "wait-file %s\n"
      "click 继续未完成清单\n"
      "wait 部分条目失败\n"
      "wait %s\n"
      "wait %s\n"
      "shot window-run\n"
      // The task's detail lists the two; the retry waits until the cloud takes them again.
      "click 查看同步历史\n"
      "wait 同步历史任务\n"
      "shot window-history\n"
      "click-nth 0 查看详情\n"
      "wheel -40 已同步（\n"
      "wait 重试本任务失败项\n"
      "wait %s\n"
      "shot window-task-detail\n"
      "wait-file %s\n"
      "click 重试本任务失败项\n"
      "wait 同步完成\n"
      "shot window-run-retried\n"
      // A setting of the form, saved; then the language.
      "click 设置\n"
      "wait 保存设置\n"
      "wheel -40 当前账号\n"
      "click 重试次数\n"
      "key backspace\n"
      "type 5\n"
      "wheel 40 重试次数\n"
      "click 保存设置\n"
      "wait 设置已保存\n"
      "shot window-settings\n"
      "click EN\n"
      "wait Settings\n"
      "close\n",
      kUser, kPassword, items, chosen, kFolder, kFolder, go_on, kRefused[0], kRefused[1], kRefused[1], go_ahead);
  pid_t pid = Start("first", first, "Adwaita");
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  auto await_shot = [&](const char* name) {
    while (!PathExists(Shot(name)) && !Ended(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  // Once paused, the run goes on from the second file.
  await_shot("window-run-paused");
  EXPECT_GE(second_file->Waiting(), 1) << "the run paused while its second file waited";
  second_file->Release();
  std::ofstream(go_on) << "go\n";
  // The faults are cleared once the run has ended with them and its page was taken.
  await_shot("window-run");
  EXPECT_GT(cloud->PendingFaults("LiteratureAdd"), 0u) << "the refusals last until they are cleared";
  cloud->ClearFaults();
  std::ofstream(go_ahead) << "go\n";
  Outcome run = Finish(pid, "first");
  ASSERT_EQ(run.status, 0) << run.err;

  // The restart keeps the session, the language and the saved setting; the desktop is dark now.
  // Each shot once its page has settled: the check and scan of the start done, the list loaded.
  const std::string second =
      "wait Overview\n"
      "wait Sync statistics\n"
      "wait-gone Checking…\n"
      "shot window-overview-en-dark\n"
      "click Settings\n"
      "wait Save settings\n"
      "wheel -40 Current account\n"
      "click Export diagnostics\n"
      "wait Exported: \n"
      "shot window-settings-en-dark\n"
      "click History\n"
      "wait Sync history tasks\n"
      "shot window-history-en-dark\n"
      "close\n";
  pid = Start("second", second, "Adwaita:dark");
  ASSERT_GT(pid, 0);
  run = Finish(pid, "second");
  ASSERT_EQ(run.status, 0) << run.err;

  for (const char* shot : kShots) EXPECT_TRUE(PathExists(Shot(shot))) << shot;

  // The archive: owner-only, the logs and the summary with the saved setting, no secret.
  const std::string diag_dir = JoinPath(data, "diagnostics");
  std::vector<std::string> archives = ListDir(diag_dir);
  ASSERT_EQ(archives.size(), 1u);
  const std::string archive = JoinPath(diag_dir, archives[0]);
  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::map<std::string, std::string> entries = ArchiveEntries(archive);
  ASSERT_TRUE(entries.contains("config-summary.txt"));
  EXPECT_NE(entries["config-summary.txt"].find("重试次数: 5\n"), std::string::npos) << entries["config-summary.txt"];
  EXPECT_GE(entries.size(), 3u) << "a log of each start and the summary";
  for (const auto& [name, content] : entries) {
    for (const char* secret : {kPassword, testing::kClientSecret}) EXPECT_EQ(content.find(secret), std::string::npos) << name;
    EXPECT_EQ(content.find("Bearer"), std::string::npos) << name;
  }

  // The cloud: the refused items were refused until cleared, then every file and web page of
  // the library arrived once, below the chosen folder.
  for (const char* title : kRefused) {
    int refused = 0;
    for (const auto& e : cloud->Journal()) refused += e.route == "LiteratureAdd" && e.fault == "status" && e.body.find(title) != std::string::npos;
    EXPECT_GE(refused, 1) << title;
  }
  const json::Json dump = cloud->Dump();
  ASSERT_EQ(dump["workspaces"].size(), 1u);
  const json::Json& ws = dump["workspaces"][0];
  std::map<std::string, int> arrived;
  for (const auto& lit : ws["literatures"]) {
    const std::string what = lit["file_name"].get<std::string>().empty() ? lit["file_path"].get<std::string>()
                                                                          : lit["original_name"].get<std::string>();
    ++arrived[what];
    EXPECT_TRUE(HasPrefix(lit["folder_path"].get<std::string>(), std::string(kFolder) + "/来自 Zotero")) << lit["folder_path"];
  }
  EXPECT_EQ(arrived.size(), static_cast<size_t>(sample.files + sample.web_pages));
  for (const auto& [what, count] : arrived) EXPECT_EQ(count, 1) << what;
  for (const char* title : kRefused) {
    bool found = false;
    for (const auto& lit : ws["literatures"]) found |= lit["name"] == title;
    EXPECT_TRUE(found) << title;
  }
}

}  // namespace
}  // namespace qb::workbench
