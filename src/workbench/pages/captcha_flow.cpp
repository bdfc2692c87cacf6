// Signing in from the form, and obtaining the captcha result it needs: in the embedded dialog
// when the platform has a web view, else in a browser window. Outcomes arrive from background
// tasks; only the wait that still counts is taken, so a cancelled or replaced attempt changes
// nothing when it ends later.
#include "appsvc/friendly_error.h"
#include "base/strings.h"
#include "i18n/i18n.h"
#include "workbench/frame/busy_hold.h"
#include "workbench/frame/model.h"
#include "workbench/pages/captcha_browser.h"
#include "workbench/pages/login_rules.h"
#include "workbench/pages/navigation.h"

namespace qb::workbench {

using i18n::T;

void Model::SubmitLogin() {
  LoginState& s = login;
  if (s.loginBusy || s.captchaBusy) return;
  s.loginTried = true;
  std::string account = TrimSpaceCopy(s.loginUser);
  if (!LoginAccountError(account).empty() || s.loginPass.empty()) {
    // The hints under the fields say what is wrong.
    svc.ClearNotice();
    Invalidate();
    return;
  }
  if (svc.CaptchaEnabled() && TrimSpace(s.loginCaptcha).empty()) {
    s.pendingLogin = true;
    StartCaptcha();
    return;
  }
  s.loginBusy = true;
  svc.ClearNotice();
  Invalidate();
  tasks_.Start([svc = &svc, post = Poster(), account = std::move(account), password = s.loginPass,
                captcha = s.loginCaptcha](std::stop_token stop) {
    StopContext ctx(stop);
    auto signed_in = svc->Login(ctx.get(), account, password, captcha);
    std::optional<Error> err;
    if (!signed_in) err = signed_in.error();
    post([err = std::move(err)](Model& m) { m.ApplyLoginResult(err); });
  });
}

void Model::ApplyLoginResult(const std::optional<Error>& err) {
  LoginState& s = login;
  s.loginBusy = false;
  if (!err) {
    s.loginPass.clear();
    s.loginCaptcha.clear();
    s.loginPassShow = false;
    s.loginTried = false;
    s.noticePlace = 0;
    route = std::string(route::kOverview);
    RunRefresh(true);
    Invalidate();
    return;
  }
  // The service has shown the failure's sentence as the notice. A refused captcha result is
  // used up: the next submission solves a new one.
  if (CaptchaRelated(err)) {
    s.loginCaptcha.clear();
    if (s.capOpen) s.capClose = true;
    // Without a captcha configured the form never shows one: asking the user to solve it again
    // would send them after a slider that never comes.
    if (!svc.CaptchaEnabled()) {
      svc.SetNotice(appsvc::Sentence([] {
                      return T("云端要求完成人机验证，但当前部署未开启验证码，登录时不会出现滑块。请为此部署开启人机验证（配置验证码的 prefix 与 scene_id）后再登录。");
                    }),
                    true);
    }
  }
  Invalidate();
}

void Model::StartCaptcha() {
  LoginState& s = login;
  if (s.captchaBusy) return;
  s.captchaBusy = true;
  svc.ClearNotice();
  if (webReady && web) {
    auto session = svc.BeginCaptcha();
    if (!session) {
      s.captchaBusy = false;
      s.pendingLogin = false;
      svc.SetNotice(appsvc::ErrorSentence(session.error()), true);
      Invalidate();
      return;
    }
    s.capSess = *session;
    s.capOpen = true;
    s.capDialog = true;
    s.captchaInBrowser = false;
    Invalidate();
    WaitForCaptcha([session = *session](const Context& ctx) { return session.Wait(ctx, std::chrono::milliseconds(0)); });
    return;
  }
  Invalidate();
  SolveCaptchaInBrowser();
}

void Model::SolveCaptchaInBrowser() {
  login.captchaInBrowser = true;
  WaitForCaptcha([svc = &svc, desktop = &desktop_](const Context& ctx) {
    return svc->SolveCaptcha(ctx, [desktop](const std::string& url) { return OpenCaptchaWindow(*desktop, url); });
  });
}

void Model::WaitForCaptcha(std::function<Result<std::string>(const Context&)> wait) {
  StopCaptchaWait();
  LoginState& s = login;
  const uint64_t id = ++s.lastWait;
  s.captchaWait = id;
  Context stop = Context::Background().WithCancel();
  s.captchaStop = stop;
  tasks_.Start([wait = std::move(wait), stop, id, post = Poster()](std::stop_token token) {
    std::stop_callback closing(token, [stop] { stop.Cancel(); });
    Result<std::string> outcome = wait(stop);
    post([id, outcome = std::move(outcome)](Model& m) { m.DeliverCaptcha(id, outcome); });
  });
}

void Model::StopCaptchaWait() {
  LoginState& s = login;
  s.captchaWait = 0;
  if (s.captchaStop) s.captchaStop->Cancel();
  s.captchaStop.reset();
}

void Model::DeliverCaptcha(uint64_t wait, const Result<std::string>& outcome) {
  LoginState& s = login;
  if (wait == 0 || wait != s.captchaWait) return;  // cancelled, dismissed or replaced since
  s.captchaWait = 0;
  s.captchaStop.reset();
  s.captchaBusy = false;
  s.captchaInBrowser = false;
  if (s.capOpen) s.capClose = true;
  if (!outcome) {
    svc.SetNotice(appsvc::ErrorSentence(outcome.error()), true);
    s.pendingLogin = false;
  } else {
    // With pendingLogin still set, the next frame submits the form.
    s.loginCaptcha = *outcome;
  }
  Invalidate();
}

void Model::CancelCaptcha() {
  LoginState& s = login;
  s.captchaBusy = false;
  s.pendingLogin = false;
  s.captchaInBrowser = false;
  StopCaptchaWait();
  CloseCaptchaPanel();
  Invalidate();
}

void Model::CloseCaptchaPanel() {
  LoginState& s = login;
  if (s.capPage) s.capPage->Close();
  s.capPage.reset();
  if (s.capSess) s.capSess->Close();
  s.capSess.reset();
  s.capOpen = false;
  s.capClose = false;
  s.capDialog = false;
}

void Model::FallbackCaptchaToBrowser() {
  LoginState& s = login;
  s.capOpen = false;
  s.capDialog = false;
  // A view whose page could not be shown goes with its session.
  if (s.capPage) s.capPage->Close();
  s.capPage.reset();
  if (s.capSess) s.capSess->Close();
  s.capSess.reset();
  svc.SetNotice(appsvc::Sentence([] { return T("内嵌验证组件打开失败，已改用浏览器完成验证。"); }), true);
  // The same attempt goes on in the browser: captchaBusy stays set.
  SolveCaptchaInBrowser();
}

}  // namespace qb::workbench
