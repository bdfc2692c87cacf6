// The sign-in page and its captcha over a fake service, as the user meets them: the form's
// checks, the captcha solved in a browser window or in the embedded dialog, the automatic
// submission, cancelling and dismissing, late outcomes, and the failures of each step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "appsvc/friendly_error.h"
#include "auth/errors.h"
#include "base/files.h"
#include "model_fixture.h"
#include "test_files.h"
#include "workbench/kit/containers.h"
#include "workbench/pages/captcha_browser.h"

namespace qb::workbench {
namespace kit {
void PrintTo(const Rect& r, std::ostream* os) { *os << "(" << r.x << ", " << r.y << ") " << r.w << " × " << r.h; }
}  // namespace kit

namespace {

using i18n::T;
using quillbridge::testing::TempFolder;

// PATH points at a folder of the test's own for as long as it lives.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& dir) : old_(Getenv("PATH")) { ::setenv("PATH", dir.c_str(), 1); }
  ~ScopedPath() { ::setenv("PATH", old_.c_str(), 1); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::string old_;
};

void MakeExecutable(const std::string& path) {
  std::ofstream(path) << "#!/bin/sh\nexit 0\n";
  ::chmod(path.c_str(), 0755);
}

// A web-view host that is ready at once; opening a view fails when `fail` is set. Its views
// start in `start` and record where the dialog places them; a test moves them on with `state`.
class FakeWebHost final : public platform::WebViewHost {
 public:
  void OnReady(std::function<void()> ready) override { ready(); }
  Result<std::unique_ptr<platform::WebView>> Open(const std::string& url) override {
    opened.push_back(url);
    if (fail) return Fail(Error("webview: cannot open"));
    state = start;
    return std::unique_ptr<platform::WebView>(std::make_unique<View>(this));
  }
  std::vector<std::string> opened;
  int closed = 0;
  bool fail = false;
  platform::WebView::State start = platform::WebView::State::kShowing;
  platform::WebView::State state = platform::WebView::State::kLoading;  // of the open view
  std::vector<platform::ViewArea> placed;

 private:
  struct View final : platform::WebView {
    explicit View(FakeWebHost* host) : host_(host) {}
    void Close() override { ++host_->closed; }
    void Place(const platform::ViewArea& area) override { host_->placed.push_back(area); }
    State state() const override { return host_->state; }
    FakeWebHost* host_;
  };
};

class SignIn : public testing::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    svc.captcha_enabled = true;
    d.Frame();
  }

  void FillForm(std::string_view account = "alice@example.org", std::string_view password = "Alice-pass-1") {
    m.login.loginUser = std::string(account);
    m.login.loginPass = std::string(password);
  }

  // The embedded dialog's path, over a real captcha page on loopback.
  void UseEmbeddedView() {
    m.web = &host;
    m.webReady = true;
    svc.begin_captcha = [] {
      return captcha::Begin({.Prefix = "a1b2c3", .SceneID = "s1c2e3n4", .Timeout = std::chrono::minutes(3)});
    };
  }

  TempFolder bin;  // the executable search path: no browser unless a test puts one there
  ScopedPath path{bin.Path()};
  FakeWebHost host;
};

TEST_F(SignIn, AMalformedFormReachesNoServiceAndShowsItsHints) {
  svc.SetNotice("旧的提示", true);
  FillForm("12812345678", "");
  d.Frame();
  ASSERT_TRUE(d.Click(T("验证并登录")));
  EXPECT_TRUE(d.Shows(T("手机号格式不正确")));
  EXPECT_TRUE(d.Shows(T("请输入密码")));
  EXPECT_EQ(svc.Snapshot().Notice, "") << "the notice is cleared; the hints say what is wrong";
  EXPECT_EQ(tasks.Pending(), 0u);
  EXPECT_EQ(svc.captcha_solves, 0);
  EXPECT_TRUE(svc.logins.empty());
}

TEST_F(SignIn, TheBrowserSolvesTheCaptchaAndTheFormSubmitsItselfExactlyOnce) {
  FillForm("\u3000alice@example.org ");
  ASSERT_TRUE(d.Click(T("验证并登录")));
  EXPECT_TRUE(m.login.captchaBusy);
  EXPECT_TRUE(m.login.pendingLogin);
  EXPECT_TRUE(d.Shows(T("已在浏览器中打开滑块验证，完成后自动继续登录…")));
  ASSERT_TRUE(d.Find(T("验证并登录")).has_value());
  EXPECT_FALSE(d.Find(T("验证并登录"))->enabled) << "no second submission while the captcha runs";

  tasks.RunNext();  // the browser flow: no Chromium-family browser here, so the default one
  EXPECT_EQ(desktop.opened, std::vector<std::string>{svc.solve_url});
  d.Frame(3);  // the outcome, then the automatic submission
  EXPECT_EQ(m.login.loginCaptcha, "solved-in-browser");
  EXPECT_TRUE(m.login.loginBusy);
  Settle();
  d.Frame(3);
  ASSERT_EQ(svc.logins.size(), 1u) << "submitted exactly once";
  EXPECT_EQ(svc.logins[0], (testing::FakeService::LoginCall{"alice@example.org", "Alice-pass-1", "solved-in-browser"}));
  EXPECT_EQ(m.route, "overview");
  EXPECT_TRUE(m.login.loginPass.empty());
  EXPECT_TRUE(m.login.loginCaptcha.empty());
  EXPECT_FALSE(m.login.loginTried);
  EXPECT_TRUE(m.refreshing) << "a refresh and a scan follow the sign-in";
  EXPECT_TRUE(d.Shows(T("概览"))) << "the shell is shown";
}

TEST_F(SignIn, TheBrowserStartsInApplicationModeWhenOneIsInstalled) {
  MakeExecutable(bin.File("chromium"));
  MakeExecutable(bin.File("google-chrome"));
  ::mkdir(bin.File("microsoft-edge").c_str(), 0755);  // a folder of that name is no browser
  EXPECT_EQ(ChromiumAppBinary(), bin.File("google-chrome"));
  const std::string url = "http://127.0.0.1:41234/?t=0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(OpenCaptchaWindow(desktop, url).has_value());
  std::vector<std::vector<std::string>> want = {{bin.File("google-chrome"), "--app=" + url, "--window-size=460,760",
                                                 "--no-first-run", "--no-default-browser-check"}};
  EXPECT_EQ(desktop.started, want);
  EXPECT_TRUE(desktop.opened.empty());

  desktop.start_error = Error("spawn: start failed");
  ASSERT_TRUE(OpenCaptchaWindow(desktop, url).has_value());
  EXPECT_EQ(desktop.opened, std::vector<std::string>{url}) << "a browser that does not start: the default one";
  desktop.open_error = Error("desktop: xdg-open failed");
  EXPECT_FALSE(OpenCaptchaWindow(desktop, url).has_value());
}

TEST_F(SignIn, CancellingTheBrowserWaitEndsItAndItsLateOutcomeChangesNothing) {
  svc.solve = [](const Context& ctx) -> Result<std::string> {
    if (auto err = ctx.Err()) return Fail(*err);
    return std::string("too-late");
  };
  FillForm();
  ASSERT_TRUE(d.Click(T("验证并登录")));
  ASSERT_TRUE(d.Click(T("取消验证")));
  EXPECT_FALSE(m.login.captchaBusy);
  EXPECT_FALSE(m.login.pendingLogin);
  EXPECT_TRUE(d.Find(T("验证并登录"))->enabled);
  Settle();  // the wait sees its cancellation and posts its outcome
  EXPECT_EQ(svc.Snapshot().Notice, "") << "the cancelled wait's error is dropped";
  EXPECT_TRUE(m.login.loginCaptcha.empty());
  EXPECT_TRUE(svc.logins.empty());
}

TEST_F(SignIn, AFailedCaptchaShowsItsSentenceAndCancelsTheSubmission) {
  svc.solve = [](const Context&) -> Result<std::string> { return Fail(captcha::ErrTimeout()); };
  FillForm();
  ASSERT_TRUE(d.Click(T("验证并登录")));
  Settle();
  EXPECT_EQ(svc.Snapshot().Notice, T("人机验证超时，请重新发起验证。"));
  EXPECT_TRUE(svc.Snapshot().NoticeErr);
  EXPECT_FALSE(m.login.pendingLogin);
  EXPECT_FALSE(m.login.captchaBusy);
  d.Frame(3);
  EXPECT_TRUE(svc.logins.empty());
}

TEST_F(SignIn, ACaptchaRelatedRefusalUsesTheResultUpAndAnyOtherKeepsIt) {
  auth::TokenError refused_captcha{.http_status = 200, .code = 400, .message = "验证码校验失败"};
  svc.login_error = auth::MakeTokenError(refused_captcha);
  FillForm();
  m.login.loginCaptcha = "solved-once";
  d.Frame();
  ASSERT_TRUE(d.Click(T("登录"))) << "with a result the button reads 登录";
  Settle();
  EXPECT_TRUE(m.login.loginCaptcha.empty());
  EXPECT_EQ(svc.Snapshot().Notice, svc.login_error->Text());
  EXPECT_TRUE(d.Find(T("验证并登录")).has_value()) << "the next submission solves a new captcha";

  svc.login_error = Error("auth: token rejected (HTTP 400): bad credentials");
  m.login.loginCaptcha = "solved-twice";
  m.SubmitLogin();
  Settle();
  EXPECT_EQ(m.login.loginCaptcha, "solved-twice");
  EXPECT_EQ(svc.logins.size(), 2u);
}

TEST_F(SignIn, ACaptchaTheDeploymentTurnedOffIsExplainedInsteadOfAskedFor) {
  svc.captcha_enabled = false;
  auth::TokenError refused_captcha{.http_status = 200, .code = 400, .message = "验证码校验失败"};
  svc.login_error = auth::MakeTokenError(refused_captcha);
  FillForm();
  d.Frame();
  ASSERT_TRUE(d.Click(T("登录"))) << "without a captcha the button reads 登录";
  Settle();
  const std::string turned_off =
      T("云端要求完成人机验证，但当前部署未开启验证码，登录时不会出现滑块。请为此部署开启人机验证（配置验证码的 prefix 与 scene_id）后再登录。");
  EXPECT_EQ(svc.Snapshot().Notice, turned_off);
  EXPECT_TRUE(svc.Snapshot().NoticeErr);
  EXPECT_TRUE(d.Shows(turned_off));
  EXPECT_EQ(svc.captcha_solves, 0) << "no slider is asked for";

  // A refusal that has nothing to do with the captcha keeps the service's sentence.
  svc.login_error = Error("auth: token rejected (HTTP 400): bad credentials");
  m.SubmitLogin();
  Settle();
  EXPECT_EQ(svc.Snapshot().Notice, svc.login_error->Text());
}

// Each notice of the captcha's steps reads in the language chosen after it showed.
TEST_F(SignIn, TheCaptchasNoticesFollowALanguageSwitch) {
  struct Case {
    const char* what;
    std::function<void()> cause;
    const char* key;
  };
  const Case cases[] = {
      {"the captcha timed out",
       [&] {
         svc.solve = [](const Context&) -> Result<std::string> { return Fail(captcha::ErrTimeout()); };
         ASSERT_TRUE(d.Click(T("验证并登录")));
         Settle();
       },
       "人机验证超时，请重新发起验证。"},
      {"a captcha the deployment turned off",
       [&] {
         svc.captcha_enabled = false;
         svc.login_error = auth::MakeTokenError({.http_status = 200, .code = 400, .message = "验证码校验失败"});
         d.Frame();
         ASSERT_TRUE(d.Click(T("登录")));
         Settle();
       },
       "云端要求完成人机验证，但当前部署未开启验证码，登录时不会出现滑块。请为此部署开启人机验证（配置验证码的 prefix 与 scene_id）后再登录。"},
      {"the embedded view could not open",
       [&] {
         svc.captcha_enabled = true;
         UseEmbeddedView();
         host.fail = true;
         d.Frame();
         ASSERT_TRUE(d.Click(T("验证并登录")));
       },
       "内嵌验证组件打开失败，已改用浏览器完成验证。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    svc.ClearNotice();
    FillForm();  // before the frame in which the focused account field takes its text
    m.langIdx = 0;
    d.Frame();
    c.cause();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(d.Shows(i18n::Tr(i18n::kZhCN, c.key))) << svc.Snapshot().Notice;
    m.langIdx = 1;
    d.Frame(2);
    EXPECT_EQ(svc.Snapshot().Notice, i18n::Tr(i18n::kEnUS, c.key));
    EXPECT_TRUE(d.Shows(i18n::Tr(i18n::kEnUS, c.key)));
    EXPECT_FALSE(d.Shows(i18n::Tr(i18n::kZhCN, c.key)));
  }
}

// Where the fields and the button are in the last frame.
std::vector<kit::Rect> FormBoxes(const testing::HeadlessDriver& d, const std::string& button) {
  std::vector<kit::Rect> boxes;
  for (const std::string& label : {T("账号"), T("密码"), button}) {
    auto control = d.Find(label);
    boxes.push_back(control ? control->full : kit::Rect{});
  }
  return boxes;
}

// A press that starts a sign-in moves nothing the pointer may go to next: with a notice
// showing, the fields and the button stay where they were while the attempt runs, and once it
// has ended (cancelled, or refused again with the same sentence), whichever way it went.
TEST_F(SignIn, APressWithANoticeShowingMovesNeitherTheFieldsNorTheButton) {
  const Error refused("auth: token rejected (HTTP 400): bad credentials");
  struct Case {
    const char* what;
    bool captcha;
    bool embedded;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"the captcha in a browser", true, false, [&] { ASSERT_TRUE(d.Click(T("取消验证"))); }},
      {"the captcha in the dialog", true, true, [&] { ASSERT_TRUE(d.Click(T("取消验证"))); }},
      {"no captcha, refused again", false, false, [&] { Settle(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    svc.captcha_enabled = c.captcha;
    svc.login_error = refused;
    if (c.embedded) UseEmbeddedView();
    m.login = LoginState{};
    FillForm();
    svc.SetNotice(refused.Text(), true);
    d.Frame(2);
    const std::string button = c.captcha ? T("验证并登录") : T("登录");
    const std::vector<kit::Rect> before = FormBoxes(d, button);
    ASSERT_GT(before[2].h, 0) << "no button " << button;

    ASSERT_TRUE(d.Click(button));
    d.Frame(2);  // a dialog shows from its second frame
    EXPECT_EQ(svc.Snapshot().Notice, "") << "a new attempt clears the notice";
    EXPECT_EQ(FormBoxes(d, button), before) << "while the attempt runs";
    c.end();
    if (HasFatalFailure()) return;
    d.Frame(2);
    EXPECT_FALSE(m.login.captchaBusy || m.login.loginBusy);
    EXPECT_EQ(FormBoxes(d, button), before) << "once the attempt has ended";
    Settle();  // the cancelled waits end
    m.web = nullptr;
    m.webReady = false;
  }
}

// The hint `hint` drawn between the field `field` and `next` (the next label's or the button's
// top), or none.
std::optional<kit::ShownText> HintUnder(const kit::Registry& r, const std::string& hint, const kit::Rect& field, float next) {
  for (const kit::ShownText& t : r.texts()) {
    if (t.text == hint && t.drawn.y >= field.Bottom() && t.drawn.Bottom() <= next) return t;
  }
  return std::nullopt;
}

// A press with a field left empty shows the field's hint under it, and clears the notice when
// one shows: in either language and at either window size, the fields and the button stay where
// they were, and stay there once the fields are filled and the hints go.
TEST_F(SignIn, AHintUnderAnEmptyFieldMovesNeitherTheFieldsNorTheButton) {
  struct Case {
    const char* what;
    bool account, password;  // filled before the press
  };
  const Case cases[] = {
      {"the account empty", false, true},
      {"the password empty", true, false},
      {"both empty", false, false},
  };
  for (std::string_view lang : {i18n::kZhCN, i18n::kEnUS}) {
    for (kit::Vec2 size : {kit::Vec2{1180, 760}, kit::Vec2{960, 640}}) {
      for (const Case& c : cases) {
        for (bool notice : {true, false}) {
          SCOPED_TRACE(std::string(lang) + " " + std::to_string(static_cast<int>(size.x)) + ", " + c.what +
                       (notice ? ", a notice showing" : ", no notice"));
          i18n::SetLanguage(lang);
          m.langIdx = m.appliedLang = lang == i18n::kZhCN ? 0 : 1;
          m.login = LoginState{};
          FillForm(c.account ? "alice@example.org" : "", c.password ? "Alice-pass-1" : "");
          if (notice) {
            svc.SetNotice(T("人机验证超时，请重新发起验证。"), true);
          } else {
            svc.ClearNotice();
          }
          testing::HeadlessDriver hd(size.x, size.y);
          hd.SetPage([this](kit::Ui& ui) { m.Page(ui); });
          hd.Frame(2);
          const std::string button = T("验证并登录");
          const std::vector<kit::Rect> before = FormBoxes(hd, button);
          ASSERT_GT(before[2].h, 0) << "no button " << button;

          ASSERT_TRUE(hd.Click(button));
          EXPECT_EQ(svc.Snapshot().Notice, "");
          EXPECT_EQ(svc.captcha_solves, 0) << "an incomplete form asks for no captcha";
          const std::vector<kit::Rect> pressed = FormBoxes(hd, button);
          EXPECT_EQ(pressed, before) << "with the hints showing";
          EXPECT_EQ(hd.Frame(), platform::Redraw::kIdle) << "the page rests once the hints show";
          auto password_label = hd.registry().FindText(T("密码"));
          ASSERT_TRUE(password_label.has_value());
          EXPECT_EQ(HintUnder(hd.registry(), T("请输入账号"), pressed[0], password_label->drawn.y).has_value(), !c.account)
              << "the account's hint, under its field";
          EXPECT_EQ(HintUnder(hd.registry(), T("请输入密码"), pressed[1], pressed[2].y).has_value(), !c.password)
              << "the password's hint, under its field";

          FillForm();
          hd.Frame(2);
          EXPECT_FALSE(hd.Shows(T("请输入账号")));
          EXPECT_FALSE(HintUnder(hd.registry(), T("请输入密码"), pressed[1], pressed[2].y).has_value());
          EXPECT_EQ(FormBoxes(hd, button), before) << "once the fields are filled and the hints gone";
        }
      }
    }
  }
}

// Closing the notice gives its place up: the form is where it is on a page that never had one.
TEST_F(SignIn, ClosingTheNoticeGivesItsPlaceUp) {
  FillForm();
  d.Frame();
  const std::vector<kit::Rect> without = FormBoxes(d, T("验证并登录"));
  svc.SetNotice("人机验证超时，请重新发起验证。", true);
  d.Frame();
  ASSERT_TRUE(d.Click(T("验证并登录")));
  ASSERT_TRUE(d.Click(T("取消验证")));
  svc.SetNotice("人机验证超时，请重新发起验证。", true);
  d.Frame();
  ASSERT_NE(FormBoxes(d, T("验证并登录")), without);
  ASSERT_TRUE(d.Click(T("关闭")));
  EXPECT_EQ(svc.Snapshot().Notice, "");
  EXPECT_EQ(FormBoxes(d, T("验证并登录")), without);
}

TEST_F(SignIn, TheDisabledButtonIgnoresClicks) {
  FillForm();
  svc.state.Busy = true;  // a sign-in is in flight
  d.Frame();
  ASSERT_TRUE(d.Find(T("验证并登录")).has_value());
  EXPECT_FALSE(d.Find(T("验证并登录"))->enabled);
  d.Click(T("验证并登录"));
  EXPECT_EQ(tasks.Pending(), 0u);
  EXPECT_FALSE(m.login.captchaBusy);
  EXPECT_FALSE(m.login.loginTried);
}

TEST_F(SignIn, DismissingTheDialogDropsTheLateOutcomeOfItsSession) {
  UseEmbeddedView();
  FillForm();
  ASSERT_TRUE(d.Click(T("验证并登录")));
  ASSERT_TRUE(m.login.capOpen);
  ASSERT_TRUE(m.login.capSess.has_value());
  d.Frame();  // a dialog shows from its second frame
  EXPECT_TRUE(d.Shows(T("人机验证")));
  EXPECT_EQ(host.opened, std::vector<std::string>{m.login.capSess->URL()});
  d.Press(platform::Key::kEscape);
  EXPECT_FALSE(m.login.capOpen);
  EXPECT_FALSE(m.login.captchaBusy);
  EXPECT_FALSE(m.login.pendingLogin);
  EXPECT_FALSE(m.login.capSess.has_value());
  EXPECT_EQ(host.closed, 1);
  Settle();  // the abandoned session's wait ends (cancelled) and posts
  EXPECT_EQ(svc.Snapshot().Notice, "");
  EXPECT_FALSE(m.login.captchaBusy);
  EXPECT_TRUE(svc.logins.empty());
}

TEST_F(SignIn, AViewThatCannotOpenMovesTheSameAttemptToTheBrowser) {
  UseEmbeddedView();
  host.fail = true;
  FillForm();
  ASSERT_TRUE(d.Click(T("验证并登录")));
  EXPECT_FALSE(m.login.capOpen);
  EXPECT_TRUE(m.login.captchaBusy) << "the attempt goes on";
  EXPECT_TRUE(m.login.pendingLogin);
  EXPECT_EQ(svc.Snapshot().Notice, T("内嵌验证组件打开失败，已改用浏览器完成验证。"));
  Settle();
  d.Frame(2);
  EXPECT_EQ(svc.captcha_solves, 1);
  Settle();
  ASSERT_EQ(svc.logins.size(), 1u);
  EXPECT_EQ(svc.logins[0].captcha, "solved-in-browser");
}

TEST_F(SignIn, TheViewCoversTheDialogsBodyOnceItsPageShows) {
  UseEmbeddedView();
  host.start = platform::WebView::State::kLoading;
  FillForm();
  ASSERT_TRUE(d.Click(T("验证并登录")));
  d.Frame(2);  // a dialog shows from its second frame
  EXPECT_TRUE(d.Shows(T("正在打开验证组件…"))) << "until the page is there";
  ASSERT_FALSE(host.placed.empty()) << "the view knows its place before its page shows";
  host.state = platform::WebView::State::kShowing;
  d.Frame(20);  // the dialog's dimming fades in
  EXPECT_FALSE(d.Shows(T("正在打开验证组件…")));
  EXPECT_EQ(d.Frame(), platform::Redraw::kIdle) << "nothing of the window moves while the page shows";

  // The body of the 500-wide dialog, inside its padding, down to 12 above the footer.
  auto cancel = d.Find(T("取消验证"));
  ASSERT_TRUE(cancel.has_value());
  const platform::ViewArea area = host.placed.back();
  EXPECT_FLOAT_EQ(area.w, 500 - 2 * kit::kDialogPadding);
  EXPECT_FLOAT_EQ(area.x + area.w, cancel->box.Right());
  EXPECT_FLOAT_EQ(area.y + area.h + 12, cancel->box.y);
  EXPECT_GT(area.h, 380);
  EXPECT_GT(area.y, (760 - 520) / 2.0f) << "below the dialog's title";
}

TEST_F(SignIn, AViewWhosePageCannotShowMovesTheSameAttemptToTheBrowser) {
  UseEmbeddedView();
  host.start = platform::WebView::State::kLoading;
  FillForm();
  ASSERT_TRUE(d.Click(T("验证并登录")));
  d.Frame(2);
  host.state = platform::WebView::State::kFailed;  // its web process ended, say
  d.Frame();
  EXPECT_FALSE(m.login.capOpen);
  EXPECT_FALSE(m.login.capSess.has_value());
  EXPECT_EQ(host.closed, 1) << "the failed view goes with its session";
  EXPECT_TRUE(m.login.captchaBusy) << "the attempt goes on";
  EXPECT_EQ(svc.Snapshot().Notice, T("内嵌验证组件打开失败，已改用浏览器完成验证。"));
  Settle();
  d.Frame(2);
  EXPECT_EQ(svc.captcha_solves, 1);
  Settle();
  ASSERT_EQ(svc.logins.size(), 1u);
  EXPECT_EQ(svc.logins[0].captcha, "solved-in-browser");
  EXPECT_EQ(host.opened.size(), 1u) << "no second view";
}

TEST_F(SignIn, EscapeInThePageCancelsAsTheDialogsButtonDoes) {
  UseEmbeddedView();
  FillForm();
  ASSERT_TRUE(d.Click(T("验证并登录")));
  d.Frame(2);
  host.state = platform::WebView::State::kDismissed;  // the page had the keyboard
  d.Frame();
  EXPECT_FALSE(m.login.capOpen);
  EXPECT_FALSE(m.login.captchaBusy);
  EXPECT_FALSE(m.login.pendingLogin);
  EXPECT_FALSE(m.login.capSess.has_value());
  EXPECT_EQ(host.closed, 1);
  d.Frame();
  EXPECT_FALSE(d.Shows(T("人机验证")));
  EXPECT_TRUE(d.Find(T("验证并登录"))->enabled);
  Settle();
  EXPECT_EQ(svc.Snapshot().Notice, "");
  EXPECT_TRUE(svc.logins.empty());
}

TEST_F(SignIn, ACaptchaPageThatCannotStartGivesOneNoticeAndNothingElse) {
  m.web = &host;
  m.webReady = true;  // svc.begin_captcha is unset: the captcha is not configured
  FillForm();
  ASSERT_TRUE(d.Click(T("验证并登录")));
  EXPECT_EQ(svc.Snapshot().Notice, appsvc::FriendlyError(captcha::ErrNotConfigured()));
  EXPECT_FALSE(m.login.captchaBusy);
  EXPECT_FALSE(m.login.pendingLogin);
  EXPECT_FALSE(m.login.capOpen);
  EXPECT_EQ(tasks.Pending(), 0u);
  d.Frame(3);
  EXPECT_EQ(svc.captcha_begins, 1);
}

TEST_F(SignIn, ARefusalWhileTheDialogIsOpenClosesItAtTheNextFrame) {
  UseEmbeddedView();
  FillForm();
  ASSERT_TRUE(d.Click(T("验证并登录")));
  ASSERT_TRUE(m.login.capOpen);
  m.login.loginCaptcha = "stale";
  m.ApplyLoginResult(Error("captcha: verification failed"));
  EXPECT_TRUE(m.login.capClose);
  EXPECT_TRUE(m.login.loginCaptcha.empty());
  d.Frame();
  EXPECT_FALSE(m.login.capOpen);
  EXPECT_FALSE(m.login.capSess.has_value());
  EXPECT_FALSE(d.Shows(T("人机验证")));
}

TEST_F(SignIn, ThePasswordCanBeShownAndEnterSubmits) {
  svc.captcha_enabled = false;
  FillForm();
  svc.SetNotice("已退出登录，本地同步记录已保留。", false);
  d.Frame();
  ASSERT_TRUE(d.Click(T("显示密码")));
  EXPECT_TRUE(m.login.loginPassShow);
  ASSERT_TRUE(d.Find(T("隐藏密码")).has_value());
  ASSERT_TRUE(d.Click(T("密码")));
  d.Press(platform::Key::kEnter);
  Settle();
  ASSERT_EQ(svc.logins.size(), 1u);
  EXPECT_EQ(svc.logins[0].captcha, "") << "without the captcha none is asked for";
  EXPECT_FALSE(m.login.loginPassShow) << "a signed-in form is clean for the next sign-out";
  EXPECT_EQ(m.login.noticePlace, 0) << "and keeps no place for the notice it had";
}

TEST_F(SignIn, TheLanguageSwitchRedrawsThePageInEnglish) {
  ASSERT_TRUE(d.Click("EN"));
  EXPECT_TRUE(d.Shows("Verify & sign in"));
  EXPECT_TRUE(d.Shows("Continue with your FolioScribe account"));
  ASSERT_TRUE(d.Click("中文"));
  EXPECT_TRUE(d.Shows("使用 FolioScribe 账号继续"));
}

}  // namespace
}  // namespace qb::workbench
