// The banner after a language switch, over the real service: each notice, whoever set it, reads
// in the language chosen, or is not shown where it cannot be said in it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "service_window.h"

namespace qb::workbench {
namespace {

using appsvc::testing::ServiceRig;
using i18n::T;
using i18n::Tf;
using testing::ServiceWindow;
using testing::SignedIn;

struct NoticeCase {
  const char* what;
  std::function<void(ServiceRig&)> before_start;
  // Makes the notice show, on the UI thread, with the window in Chinese.
  std::function<void(ServiceWindow&)> cause;
  // The notice in the current language; "" where it cannot be said in it.
  std::function<std::string(ServiceWindow&)> says;
};

TEST(NoticesLanguage, EveryNoticeReadsInTheLanguageChosenOrGoes) {
  const NoticeCase cases[] = {
      {"a refused sign-in", nullptr,
       [](ServiceWindow& w) {
         w.model->login.loginUser = appsvc::testing::kUser;
         w.model->login.loginPass = "not-the-password";
         w.model->login.loginCaptcha = "solved";  // the rig's cloud asks for none
         w.driver.Frame(2);  // the account field takes the focus with its text
         ASSERT_TRUE(w.driver.Click(T("登录")));
       },
       [](ServiceWindow&) { return T("账号或密码不正确。"); }},
      {"signed out", SignedIn, [](ServiceWindow& w) { w.model->Logout(); },
       [](ServiceWindow&) { return T("已退出登录，本地同步记录已保留。"); }},
      {"tasks a closed window left unfinished",
       [](ServiceRig& rig) {
         for (int i = 0; i < 2; ++i) ASSERT_TRUE(rig.store().CreateTask("incremental", storage::Scope{"zotero", "s", 0, 0, ""}));
       },
       [](ServiceWindow&) {}, [](ServiceWindow&) { return Tf("上次有 %d 个同步任务未完成，可继续未完成清单。", 2); }},
      {"the session ended during a run", SignedIn,
       [](ServiceWindow& w) {
         w.rig->cloud().ExpireAccessTokens();
         w.rig->cloud().RevokeRefreshTokens();
         const int ended = w.rig->RunsEnded();
         ASSERT_TRUE(w.rig->service().StartSync({}).has_value());
         ASSERT_TRUE(w.rig->AwaitRunsEnded(ended + 1));
       },
       [](ServiceWindow&) { return T("登录已过期，请重新登录后继续未完成的同步。"); }},
      {"a workspace switch", SignedIn,
       [](ServiceWindow& w) {
         Model& m = *w.model;
         m.OpenWorkspacePicker();
         ASSERT_TRUE(w.FramesUntil([&] { return !m.ws.loading && m.ws.Find(appsvc::testing::kTeamSpace) != nullptr; }));
         m.PickWorkspace(appsvc::testing::kTeamSpace);
         m.ConfirmWorkspaceSwitch();
       },
       [](ServiceWindow&) { return Tf("已切换到工作空间：%s", "课题组"); }},
      {"a library folder the desktop cannot open", SignedIn,
       [](ServiceWindow& w) {
         w.model->route = "overview";
         w.driver.Frame(2);
         ASSERT_TRUE(w.driver.Click(T("打开目录")));
       },
       [](ServiceWindow& w) { return Tf("无法打开目录：%s（%s）", w.rig->zotero_dir(), "desktop: not available"); }},
      // A refusal is worded when it is made: it cannot be said again in another language.
      {"a refused resume", SignedIn, [](ServiceWindow& w) { w.model->StartResume(); },
       [](ServiceWindow&) { return i18n::Current() == i18n::kZhCN ? T("没有可继续的同步任务，请在同步准备页重新选择范围后开始") : ""; }},
  };
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = ServiceWindow::Open(i18n::kZhCN, c.before_start);
    ASSERT_TRUE(w.has_value()) << w.error().Text();
    auto& d = (*w)->driver;
    c.cause(**w);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string chinese = c.says(**w);
    ASSERT_FALSE(chinese.empty());
    ASSERT_TRUE((*w)->FramesUntil([&] { return d.Shows(chinese); })) << (*w)->St().Notice;

    ASSERT_TRUE((*w)->ChooseLanguage(1));
    d.Frame(2);
    const std::string english = c.says(**w);
    EXPECT_EQ((*w)->St().Notice, english);
    EXPECT_FALSE(d.Shows(chinese)) << "the notice stayed in Chinese";
    if (!english.empty()) {
      EXPECT_TRUE(d.Shows(english));
    }
  }
}

}  // namespace
}  // namespace qb::workbench
