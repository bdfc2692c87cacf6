// "Open directory" on the overview and on the settings page with the real desktop and no file
// manager behind xdg-open (a stand-in on a PATH of the test's own that finds no application):
// each page says, in either language, that the folder could not be opened, with its path and why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string_view>

#include "base/files.h"
#include "fake_service.h"
#include "headless_driver.h"
#include "i18n/i18n.h"
#include "manual_tasks.h"
#include "sample_state.h"
#include "test_files.h"
#include "workbench/frame/model.h"
#include "workbench/platform/desktop.h"

namespace qb::workbench {
namespace {

using i18n::T;
using quillbridge::testing::TempFolder;

class OpenFolderWithoutFileManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDirs(library_).has_value());
    ASSERT_TRUE(MakeDirs(bin_).has_value());
    const std::string opener = JoinPath(bin_, "xdg-open");
    std::ofstream(opener) << "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
    ASSERT_EQ(::chmod(opener.c_str(), 0700), 0);
    old_path_ = Getenv("PATH");
    ::setenv("PATH", (bin_ + ":" + old_path_).c_str(), 1);
    svc.state = testing::SampleSignedInState();
    d.SetPage([this](kit::Ui& ui) { m.Page(ui); });
  }
  void TearDown() override {
    tasks.Shutdown();
    ::setenv("PATH", old_path_.c_str(), 1);
    i18n::SetLanguage(i18n::kZhCN);
  }
  void Speak(std::string_view lang) {
    i18n::SetLanguage(lang);
    m.langIdx = m.appliedLang = lang == i18n::kZhCN ? 0 : 1;
  }
  // Runs the reveal started in the background, then the frames that apply what it posted.
  void Settle() {
    tasks.RunAll();
    d.Frame(2);
  }
  // The notice for the library folder, with a reason that names the missing application and not
  // the opener's own words.
  void ExpectCannotOpen(const std::string& said) {
    const std::string frame = i18n::Tf("无法打开目录：%s（%s）", library_, "\x01");
    const auto cut = frame.find('\x01');
    const std::string head = frame.substr(0, cut), tail = frame.substr(cut + 1);
    ASSERT_TRUE(said.starts_with(head) && said.ends_with(tail) && said.size() > frame.size()) << said;
    const std::string why = said.substr(head.size(), said.size() - head.size() - tail.size());
    EXPECT_NE(why.find("no application"), std::string::npos) << why;
    EXPECT_EQ(why.find("no method available"), std::string::npos) << why;
  }

  TempFolder tmp;
  const std::string library_ = tmp.File("Zotero"), bin_ = tmp.File("bin");
  std::string old_path_;
  testing::FakeService svc;
  testing::ManualTasks tasks;
  std::unique_ptr<platform::Desktop> desktop = platform::NewLinuxDesktop();
  std::shared_ptr<Dispatcher> disp = std::make_shared<Dispatcher>();
  Model m{{.svc = &svc, .disp = disp, .tasks = &tasks, .desktop = desktop.get()}};
  testing::HeadlessDriver d{1180, 1000};
};

TEST_F(OpenFolderWithoutFileManager, EachPageSaysTheFolderCouldNotBeOpenedWithItsPath) {
  for (std::string_view lang : {i18n::kZhCN, i18n::kEnUS}) {
    SCOPED_TRACE(lang);
    Speak(lang);

    svc.ClearNotice();
    svc.state.Env.Dir = library_;
    m.route = "overview";
    d.Frame();
    ASSERT_TRUE(d.Click(T("打开目录")));
    Settle();
    EXPECT_TRUE(svc.Snapshot().NoticeErr);
    ExpectCannotOpen(svc.Snapshot().Notice);

    m.route = "settings";
    m.settings.zoteroDir = library_;
    d.Frame();
    ASSERT_TRUE(d.Click(T("打开目录")));
    Settle();
    EXPECT_TRUE(m.settings.dirHintErr);
    ExpectCannotOpen(m.settings.dirHintMsg);
    EXPECT_TRUE(d.Shows(m.settings.dirHintMsg));
  }
}

}  // namespace
}  // namespace qb::workbench
