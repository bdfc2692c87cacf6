// The shell over a fake service: the sidebar's routes, the account menu, the notice bar, the
// confirmations (dismissal does nothing, confirming acts once, a dialog outlives the session)
// and signing out; the overview's actions and revealing the library folder.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/files.h"
#include "model_fixture.h"
#include "workbench/kit/containers.h"
#include "workbench/pages/overview_texts.h"
#include "sample_state.h"
#include "test_files.h"

namespace qb::workbench {
namespace {

using i18n::T;
using quillbridge::testing::TempFolder;

class ShellTest : public testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    svc.state = testing::SampleSignedInState();
    d.Frame();
  }
};

TEST_F(ShellTest, TheSyncEntryLeadsToTheRunWhileOneIsUnderWayElseToThePreparationWithAScan) {
  ASSERT_TRUE(d.Click(T("同步")));
  EXPECT_EQ(m.route, "prepare");
  EXPECT_TRUE(m.scanning) << "no library view yet";
  EXPECT_TRUE(d.Shows(T("同步")));
  svc.state.Run.Status = "running";
  d.Frame();
  ASSERT_TRUE(d.Click(T("同步")));
  EXPECT_EQ(m.route, "run");
  ASSERT_TRUE(d.Click(T("概览")));
  EXPECT_EQ(m.route, "overview");
  EXPECT_TRUE(m.refreshing);
  EXPECT_EQ(tasks.Pending(), 4u) << "the scan, the target folders and the refresh's two parts";
}

TEST_F(ShellTest, TheNoticeBarClosesForGoodAndAnEmptyNoticeDrawsNone) {
  EXPECT_FALSE(d.Find(T("关闭")).has_value());
  svc.SetNotice("已切换到工作空间：个人空间", false);
  d.Frame();
  ASSERT_TRUE(d.Click(T("关闭")));
  EXPECT_EQ(svc.Snapshot().Notice, "");
  EXPECT_FALSE(d.Shows("已切换到工作空间"));
}

TEST_F(ShellTest, DismissingAConfirmationDoesNothingAndConfirmingActsOnce) {
  struct Case {
    bool Model::*flag;
    std::string title, commit;
    std::function<int()> acted;
  } cases[] = {
      {&Model::confirmCancel, T("取消本次同步？"), T("取消任务"), [this] { return svc.cancels; }},
      {&Model::confirmLogout, T("退出登录？"), T("退出登录"), [this] { return svc.logouts; }},
      {&Model::confirmFull, T("开始全量同步？"), T("继续全量同步"), [this] {
         return static_cast<int>(std::count_if(svc.started.begin(), svc.started.end(),
                                               [](const appsvc::SyncOptions& o) { return o.Mode == "full"; }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    svc.state = testing::SampleSignedInState();
    m.*c.flag = true;
    d.Frame(2);  // a dialog shows from its second frame
    ASSERT_TRUE(d.Shows(c.title));
    d.Press(platform::Key::kEscape);
    EXPECT_FALSE(m.*c.flag);
    EXPECT_FALSE(d.Shows(c.title));
    Settle();
    EXPECT_EQ(c.acted(), 0) << "the toolkit's dismissal only clears the flag";

    m.*c.flag = true;
    d.Frame(2);  // a dialog shows from its second frame
    ASSERT_TRUE(d.Click(T("返回")) || d.Click(T("继续同步")));
    EXPECT_FALSE(m.*c.flag);
    Settle();
    EXPECT_EQ(c.acted(), 0) << "the outline button only closes";

    m.*c.flag = true;
    d.Frame(2);  // a dialog shows from its second frame
    auto commit = d.Find(c.commit, 0);
    for (int nth = 1; commit && commit->layer == 0; ++nth) commit = d.Find(c.commit, nth);  // the dialog's, not the sidebar's
    ASSERT_TRUE(commit.has_value());
    d.ClickAt(commit->box.Center().x, commit->box.Center().y);
    EXPECT_FALSE(m.*c.flag);
    Settle();
    d.Frame(3);
    EXPECT_EQ(c.acted(), 1) << "the committing button acts exactly once";
  }
  EXPECT_EQ(svc.cancels, 1);
  EXPECT_EQ(svc.logouts, 1);
  ASSERT_EQ(svc.started.size(), 1u);
  EXPECT_EQ(svc.started[0].Mode, "full");
}

TEST_F(ShellTest, SigningOutFromTheAccountMenuReturnsToACleanSignInPage) {
  m.route = "history";
  m.login.loginPass = "left-over";
  ASSERT_TRUE(d.Click(T("账户菜单")));
  ASSERT_TRUE(m.accountMenuOpen);
  d.Frame(2);  // the menu appears
  EXPECT_TRUE(d.Shows("lin.zhiyuan@example.org"));
  auto item = d.Find(T("退出登录"));
  ASSERT_TRUE(item.has_value());
  EXPECT_GT(item->layer, 0) << "in the menu";
  d.ClickAt(item->box.Center().x, item->box.Center().y);
  EXPECT_FALSE(m.accountMenuOpen) << "choosing an item closes the menu";
  ASSERT_TRUE(m.confirmLogout);
  d.Frame(2);  // the dialog appears
  EXPECT_FALSE(d.Shows(T("当前有同步任务正在进行，退出前会先停止它。"))) << "no run is under way";
  auto commit = d.Find(T("退出登录"));
  ASSERT_TRUE(commit && commit->layer > 0);
  d.ClickAt(commit->box.Center().x, commit->box.Center().y);
  Settle();
  EXPECT_EQ(svc.logouts, 1);
  EXPECT_EQ(m.route, "overview");
  EXPECT_TRUE(m.login.loginPass.empty());
  EXPECT_TRUE(d.Shows(T("已退出登录，本地同步记录已保留。")));
  EXPECT_TRUE(d.Find(T("验证并登录")) || d.Find(T("登录")));
  d.Type("bob");
  EXPECT_EQ(m.login.loginUser, "bob") << "the account field has the focus";
}

// While a sign-out waits (for a run to stop, say) it is not offered again: not by the menu, not
// by the settings page, not by a confirmation that was already open.
TEST_F(ShellTest, ASignOutUnderWayIsNotOfferedAgainUntilItHasFinished) {
  m.confirmLogout = true;
  d.Frame(2);
  auto commit = d.Find(T("退出登录"));
  ASSERT_TRUE(commit && commit->layer > 0);
  d.ClickAt(commit->box.Center().x, commit->box.Center().y);
  ASSERT_EQ(tasks.Pending(), 1u) << "the sign-out waits in the background";

  ASSERT_TRUE(d.Click(T("账户菜单")));
  d.Frame(2);  // the menu appears
  EXPECT_FALSE(d.Find(T("退出登录"))) << "the menu does not offer it";
  m.accountMenuOpen = false;
  m.route = "settings";
  d.Frame(2);
  d.Click(T("退出登录"));
  d.Frame(2);
  EXPECT_FALSE(m.confirmLogout) << "nor does the settings page";
  m.confirmLogout = true;  // a confirmation opened before
  d.Frame(2);
  auto again = d.Find(T("退出登录"));
  for (int nth = 1; again && again->layer == 0; ++nth) again = d.Find(T("退出登录"), nth);  // the dialog's
  if (again) d.ClickAt(again->box.Center().x, again->box.Center().y);
  Settle();
  EXPECT_EQ(svc.logouts, 1);

  svc.state = testing::SampleSignedInState();
  m.route = "overview";
  d.Frame();
  ASSERT_TRUE(d.Click(T("账户菜单")));
  d.Frame(2);
  EXPECT_TRUE(d.Find(T("退出登录"))) << "offered again once the first has finished";
}

TEST_F(ShellTest, TheAccountMenuClosesWhenDismissedAndItsRowToggles) {
  ASSERT_TRUE(d.Click(T("账户菜单")));
  ASSERT_TRUE(m.accountMenuOpen);
  d.Frame(2);  // the menu appears
  ASSERT_TRUE(d.Click(T("设置"), 1));  // the menu's item, after the sidebar's entry
  EXPECT_EQ(m.route, "settings");
  EXPECT_FALSE(m.accountMenuOpen);
  ASSERT_TRUE(d.Click(T("账户菜单")));
  ASSERT_TRUE(m.accountMenuOpen);
  d.Frame(2);
  d.ClickAt(700, 400);  // outside the menu
  EXPECT_FALSE(m.accountMenuOpen);
  ASSERT_TRUE(d.Click("林知远"));  // the name is a click area of its own
  EXPECT_TRUE(m.accountMenuOpen);
}

TEST_F(ShellTest, OnlyANameWiderThanTheAccountAreaShowsItselfAsATooltip) {
  const std::string long_name = "林知远 · 文献与数据管理课题组";
  for (const std::string& name : {std::string("林知远"), long_name}) {
    svc.state.Cloud.Nickname = name;
    svc.state.Cloud.Workspace = name == long_name ? "计算语言学与知识工程联合实验室" : "个人空间";
    d.Frame();
    ASSERT_TRUE(d.Hover(name));
    EXPECT_EQ(testing::ShowsTooltip(d.registry(), name), name == long_name) << name;
    ASSERT_TRUE(d.Hover(svc.state.Cloud.Workspace));
    EXPECT_EQ(testing::ShowsTooltip(d.registry(), svc.state.Cloud.Workspace), name == long_name) << svc.state.Cloud.Workspace;
  }
}

TEST_F(ShellTest, AConfirmationOpenWhenTheSessionEndsStaysOverTheSignInPageAndStillWorks) {
  svc.state.Run.Status = "running";
  m.confirmCancel = true;
  d.Frame(2);
  svc.state.Phase = "login";  // the session expired meanwhile
  svc.state.Notice = "登录已过期，请重新登录。";
  d.Frame(3);
  EXPECT_TRUE(d.Shows(T("使用 FolioScribe 账号继续")));
  EXPECT_TRUE(d.Shows(T("取消本次同步？")));
  ASSERT_TRUE(d.Click(T("取消任务")));
  EXPECT_EQ(svc.cancels, 1);
  EXPECT_FALSE(m.confirmCancel);
  d.Frame(2);  // the dialog has gone
  d.Type("bob");
  EXPECT_EQ(m.login.loginUser, "bob") << "the account field takes the focus once the dialog has gone";
}

TEST_F(ShellTest, SigningOutDuringARunSaysThatTheRunWillStop) {
  svc.state.Run.Status = "pausing";
  m.confirmLogout = true;
  d.Frame(2);
  EXPECT_TRUE(d.Shows(T("当前有同步任务正在进行，退出前会先停止它。")));
}

TEST_F(ShellTest, TheOverviewOffersResumeOnlyWhenNoRunIsActiveAndSyncNowScansOnce) {
  svc.state.Resumable = true;
  d.Frame();
  EXPECT_TRUE(d.Find(T("继续未完成清单")).has_value());
  for (const char* status : {"scanning", "running", "pausing", "cancelling"}) {
    svc.state.Run.Status = status;
    d.Frame();
    EXPECT_FALSE(d.Find(T("继续未完成清单")).has_value()) << status;
  }
  svc.state.Run.Status = "paused";
  d.Frame();
  ASSERT_TRUE(d.Click(T("继续未完成清单")));
  Settle();
  EXPECT_EQ(svc.resumes, 1);
  EXPECT_EQ(m.route, "run") << "once the service has accepted";

  m.route = "overview";
  d.Frame();
  ASSERT_TRUE(d.Click(T("立即同步")));
  EXPECT_EQ(m.route, "prepare");
  EXPECT_TRUE(m.scanning);
  Settle();
  ASSERT_TRUE(m.lib);
  m.route = "overview";
  d.Frame();
  ASSERT_TRUE(d.Click(T("立即同步")));
  EXPECT_FALSE(m.scanning) << "a library view exists";
  EXPECT_EQ(svc.scans, 1);
}

// A refused resume says why where the user asked for it, the overview or the run page, and
// leaves the user there.
TEST_F(ShellTest, ARefusedResumeShowsItsSentenceWhereItWasAskedFor) {
  const std::string sentence = T("没有可继续的同步任务，请在同步准备页重新选择范围后开始");
  svc.resume_error = Error(sentence);
  svc.state.Resumable = true;
  svc.state.Run.Status = "paused";
  svc.state.Run.Mode = "incremental";
  for (const char* route : {"overview", "run"}) {
    SCOPED_TRACE(route);
    svc.ClearNotice();
    m.route = route;
    d.Frame();
    ASSERT_TRUE(d.Click(T("继续未完成清单")));
    Settle();
    EXPECT_EQ(m.route, route);
    EXPECT_TRUE(d.Shows(sentence));
    EXPECT_TRUE(svc.Snapshot().NoticeErr);
  }
}

TEST_F(ShellTest, TheOverviewShowsDashesForZeroCountsAndTheUnlimitedQuota) {
  svc.state.Env.Items = 0;
  svc.state.Cloud.SyncedItems = 0;
  svc.state.Cloud.QuotaUnlimited = true;  // with QuotaKnown still set
  svc.state.Stats = {};
  svc.state.Last = nullptr;
  d.Frame();
  EXPECT_TRUE(d.Shows("—"));
  EXPECT_FALSE(d.Shows("1284"));
  EXPECT_TRUE(d.Shows(T("服务端未设置上限")));
  EXPECT_FALSE(d.Shows(T("文献数"))) << "the unlimited form, no bars";
  EXPECT_TRUE(d.Shows(T("还没有统计数据，完成一次同步后自动汇总。")));
  EXPECT_TRUE(d.Shows(T("尚无记录")));
}

// Until the server has answered, the overview says its figures are being read, never that the
// server returned none; once it has answered without a quota, it says so.
TEST_F(ShellTest, TheOverviewSaysTheAccountIsBeingReadUntilTheServerAnswers) {
  svc.has_session = true;
  svc.state.Cloud = {.Account = "lin.zhiyuan@example.org"};  // what the start of day knows
  svc.during_refresh = [this] { svc.state.Cloud.Workspace = "个人空间"; };  // answered, no quota
  m.Refresh();
  d.Frame();
  EXPECT_TRUE(d.Shows(T("正在向服务端读取配额")));
  EXPECT_TRUE(d.Shows(T("读取中…")));
  EXPECT_FALSE(d.Shows(T("服务端未返回配额")));
  EXPECT_FALSE(d.Shows(T("服务端未返回配额信息")));
  Settle();
  d.Frame();
  EXPECT_FALSE(d.Shows(T("读取中…")));
  EXPECT_TRUE(d.Shows(T("服务端未返回配额")));
  EXPECT_TRUE(d.Shows(T("服务端未返回配额信息")));
  EXPECT_TRUE(d.Shows("个人空间"));
}

// After a switch the overview names the new workspace and shows its figures as being read until
// its account is read, not the figures of the workspace before.
TEST_F(ShellTest, AfterASwitchTheOverviewShowsTheNewWorkspacesFiguresAsBeingRead) {
  svc.has_session = true;
  svc.workspaces_answer = appsvc::WorkspaceList{{{1001, "个人空间", true, false}, {1002, "信息检索课题组", false, false}}, 1001};
  m.OpenWorkspacePicker();
  Settle();
  m.PickWorkspace(1002);
  m.ConfirmWorkspaceSwitch();
  ASSERT_TRUE(tasks.RunNext());  // the switch; the account's read waits
  m.Wake();
  ASSERT_EQ(m.route, "overview");
  d.Frame();
  EXPECT_TRUE(d.Shows("信息检索课题组"));
  EXPECT_FALSE(d.Shows("1102 / 5000")) << "the quota of the workspace before";
  EXPECT_TRUE(d.Shows(T("正在向服务端读取配额")));
  EXPECT_FALSE(d.Shows(T("服务端未返回配额")));
}

// The statistic cards show their labels, values and captions whole, in either language, at the
// window's first size and at its least (a caption too long for its card wraps).
TEST_F(ShellTest, TheStatisticCardsShowTheirTextsWhole) {
  for (std::string_view lang : {i18n::kZhCN, i18n::kEnUS}) {
    for (kit::Vec2 size : {kit::Vec2{1180, 760}, kit::Vec2{960, 640}}) {
      SCOPED_TRACE(std::string(lang) + " " + std::to_string(static_cast<int>(size.x)));
      i18n::SetLanguage(lang);
      m.langIdx = m.appliedLang = lang == i18n::kZhCN ? 0 : 1;
      testing::HeadlessDriver hd(size.x, size.y);
      hd.SetPage([this](kit::Ui& ui) { m.Page(ui); });
      hd.Frame(2);
      const appsvc::State& st = svc.state;
      const ValueCaption quota = QuotaSummary(st.Cloud, false), last = LastSyncCard(st, std::chrono::system_clock::now());
      for (const std::string& text : {T("本地条目"), CountOrDash(st.Env.Items), LocalItemsHint(st.Env, false, ""), T("已同步"),
                                      CountOrDash(st.Cloud.SyncedItems), T("本地映射记录数"), T("文献配额"), quota.value,
                                      quota.caption, T("上次同步"), last.value, last.caption}) {
        auto shown = hd.registry().FindText(text);
        EXPECT_TRUE(shown && shown->Whole()) << text;
      }
    }
  }
}

TEST_F(ShellTest, OpeningTheLibraryFolderRevealsItOrSaysWhyNot) {
  TempFolder tmp;
  struct Case {
    const char* name;
    std::string dir;
    std::optional<Error> reveal_error;
    std::string notice;
    bool revealed;
  } cases[] = {
      {"not detected", "", std::nullopt, T("尚未检测到 Zotero 数据目录，请先安装并运行一次 Zotero。"), false},
      {"deleted", tmp.File("gone"), std::nullopt,
       i18n::Tf("目录不存在：%s。未安装 Zotero 时请先安装并运行一次；若你在 Zotero 里改过数据目录，重启本工具即可跟随，也可在设置里直接回填。",
                tmp.File("gone")),
       false},
      {"present", tmp.Path(), std::nullopt, "", true},
      {"the file manager fails", tmp.Path(), Error("desktop: xdg-open failed"),
       i18n::Tf("无法打开目录：%s（%s）", tmp.Path(), "desktop: xdg-open failed"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    svc.ClearNotice();
    desktop.revealed.clear();
    desktop.reveal_error = c.reveal_error;
    svc.state.Env.Dir = c.dir;
    d.Frame();
    ASSERT_TRUE(d.Click(T("打开目录")));
    Settle();
    EXPECT_EQ(svc.Snapshot().Notice, c.notice);
    EXPECT_EQ(svc.Snapshot().NoticeErr, !c.notice.empty());
    EXPECT_EQ(desktop.revealed, c.revealed ? std::vector<std::string>{c.dir} : std::vector<std::string>{});
  }
}


TEST_F(ShellTest, ADialogsBodyKeepsACardsPaddingFromItsTitleBarAndSides) {
  svc.state = testing::SampleSignedInState();
  m.confirmLogout = true;
  d.Frame(2);
  auto title = d.registry().FindText(T("退出登录？"));
  auto body = d.registry().FindText(T("退出后需要重新输入账号密码。本地同步记录与断点信息会保留，不会丢失。"));
  ASSERT_TRUE(title && body);
  // The title's box is the dialog's title bar, as wide as the dialog.
  EXPECT_GE(body->drawn.y - title->box.Bottom(), kit::kCardPadding - 0.5f) << "room under the title bar";
  EXPECT_GE(body->drawn.x - title->box.x, kit::kCardPadding - 0.5f) << "room at the left";
  auto commit = d.Find(T("退出登录"));
  ASSERT_TRUE(commit);
  EXPECT_LE(commit->box.Right(), title->box.Right() - kit::kCardPadding + 0.5f) << "room at the right";
}

}  // namespace
}  // namespace qb::workbench
