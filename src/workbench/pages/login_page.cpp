// The sign-in page (a brand pane and the form) and the captcha dialog.
#include "i18n/i18n.h"
#include "workbench/frame/model.h"
#include "workbench/kit/buttons.h"
#include "workbench/kit/containers.h"
#include "workbench/kit/images.h"
#include "workbench/pages/login_rules.h"

namespace qb::workbench {

using i18n::T;
using namespace kit;

namespace {

void BrandPane(Ui& ui) {
  const Palette& p = ui.palette();
  ui.Column({.height = Fill(), .grow = 1, .basis = 0, .padding = {32, 36, 28, 32}, .background = Mix(p.Brand, p.Surface, 0.9f),
             .gradient_to = p.Surface, .clip = true},
            [&] {
              ui.Row({.gap = 10, .align = Align::kCenter}, [&] {
                ui.Image(Images().Logo(34), 34, 34, 10);
                ui.Text(T("FolioScribe 文献同步"), {.size = 15, .bold = true, .color = p.Text});
              });
              ui.Spacer(3);
              ui.Row({.width = Fill(), .justify = Align::kCenter},
                     [&] { ui.Image(Images().LoginArt(), kLoginArtWidth, kLoginArtHeight, 0); });
              ui.Gap(32);
              ui.Text(T("本地文献，随时同步"), {.size = 28, .bold = true, .color = p.Text, .mode = TextMode::kWrap,
                                               .align = Align::kCenter, .width = Fill()});
              ui.Gap(8);
              ui.Text(T("将 Zotero 文献同步到 FolioScribe"), {.size = 15, .color = p.TextMuted, .mode = TextMode::kWrap,
                                                              .align = Align::kCenter, .width = Fill()});
              ui.Spacer(4);
            });
}

// A field's hint under it. Its row keeps a line's height while no hint shows, so that a hint
// coming or going moves neither the fields nor the button: the pointer finds them where it saw
// them.
void FieldHint(Ui& ui, const std::string& hint) {
  constexpr float kSize = 11;
  ui.Gap(6);
  ui.Column({.width = Fill(), .min_height = ui.LineHeight(kSize)}, [&] {
    if (hint.empty()) return;
    ui.Text(hint, {.size = kSize, .color = ui.palette().Danger, .mode = TextMode::kWrap, .width = Fill()});
  });
}

void FieldLabel(Ui& ui, const std::string& label, float above) {
  ui.Gap(above);
  ui.Text(label, {.size = 13, .color = ui.palette().Text});
  ui.Gap(8);
}

// The captcha's progress under the button: the wait for a browser, with its cancel, or the
// result that the next sign-in uses, with "重新验证". The wait in the dialog says so in the
// dialog, which would cover this place.
void CaptchaProgress(Ui& ui, const LoginState& s, const std::function<void()>& cancel, const std::function<void()>& again) {
  const bool waiting = s.captchaBusy && s.captchaInBrowser;
  const bool solved = !s.captchaBusy && !s.loginCaptcha.empty();
  if (!waiting && !solved) return;
  const Palette& p = ui.palette();
  ui.Gap(12);
  ui.Row({.width = Fill(), .gap = 8, .align = Align::kCenter}, [&] {
    if (waiting) {
      ui.Spinner(14, p.TextMuted);
      // The wait lasts the captcha's whole time-out: the user may end it.
      ui.Text(T("已在浏览器中打开滑块验证，完成后自动继续登录…"),
              {.size = 11, .color = p.TextMuted, .mode = TextMode::kWrap, .grow = 1, .basis = 0});
      Button(ui, T("取消验证"), ButtonLook::kLink, ButtonSize::kExtraSmall, cancel);
      return;
    }
    ui.Text("✓", {.size = 11, .bold = true, .color = p.Success});
    ui.Text(T("人机验证已完成"), {.size = 11, .color = p.Success});
    Button(ui, T("重新验证"), ButtonLook::kLink, ButtonSize::kExtraSmall, again);
  });
}

}  // namespace

void Model::LoginPage(Ui& ui, const appsvc::State& st) {
  if (login.pendingLogin && !login.loginBusy && !login.captchaBusy) {
    login.pendingLogin = false;
    SubmitLogin();
  }
  const Palette& p = ui.palette();
  ui.Row({.width = Fill(), .height = Fill(), .background = p.Surface}, [&] {
    BrandPane(ui);
    ui.Column({.height = Fill(), .grow = 1, .shrink = 1, .basis = 0, .min_width = 480, .padding = {40, 40, 28, 40},
               .align = Align::kCenter, .background = p.Surface, .clip = true},
              [&] {
                ui.Row({.width = Fill(), .justify = Align::kEnd},
                       [&] { ui.Column({.width = Fixed(140), .shrink = 0}, [&] { LanguageSwitch(ui); }); });
                ui.Spacer();
                ui.Column({.width = Fixed(400)}, [&] { LoginForm(ui, st); });
                // The lower half of the free space, as tall as the upper one whatever it holds:
                // the captcha's progress comes and goes there without moving the form.
                ui.Column({.width = Fixed(400), .grow = 1, .basis = 0}, [&] {
                  if (!svc.CaptchaEnabled()) return;
                  CaptchaProgress(ui, login, [this] { CancelCaptcha(); }, [this] {
                    login.loginCaptcha.clear();
                    SubmitLogin();
                  });
                });
              });
  });
}

void Model::LoginForm(Ui& ui, const appsvc::State& st) {
  const Palette& p = ui.palette();
  LoginState& s = login;
  ui.Text(T("登录"), {.size = 32, .bold = true, .color = p.Text});
  ui.Gap(8);
  ui.Text(T("使用 FolioScribe 账号继续"), {.size = 14, .color = p.TextFaint});
  if (!st.Notice.empty()) {
    ui.Gap(18);
    auto close = [this] {
      login.noticePlace = 0;
      svc.ClearNotice();
    };
    ui.Column({.width = Fill()}, [&] { NoticeBar(ui, st.Notice, st.NoticeErr, close); })
        .OnPlaced([this](const Rect& r) { login.noticePlace = r.h; });
  } else if (s.noticePlace > 0) {
    ui.Gap(18);
    ui.Column({.width = Fill(), .height = Fixed(s.noticePlace)});
  }

  const std::string account_hint = s.loginTried ? LoginAccountError(s.loginUser) : std::string();
  FieldLabel(ui, T("账号"), 28);
  ui.TextField({.label = T("账号"), .placeholder = T("手机号 / 邮箱"), .value = &s.loginUser, .autofocus = true,
                .text_size = 14, .border = account_hint.empty() ? Color{} : p.Danger},
               {.width = Fill(), .height = Fixed(48)});
  FieldHint(ui, account_hint);

  const std::string password_hint = s.loginTried && s.loginPass.empty() ? T("请输入密码") : std::string();
  FieldLabel(ui, T("密码"), 20);
  ui.TextField({.label = T("密码"), .placeholder = T("请输入密码"), .value = &s.loginPass, .password = !s.loginPassShow,
                .text_size = 14, .border = password_hint.empty() ? Color{} : p.Danger, .on_submit = [this] { SubmitLogin(); },
                .action_icon = s.loginPassShow ? &EyeOffIcon() : &EyeIcon(),
                .action_tip = s.loginPassShow ? T("隐藏密码") : T("显示密码"),
                .on_action = [this] { login.loginPassShow = !login.loginPassShow; }},
               {.width = Fill(), .height = Fixed(48)});
  FieldHint(ui, password_hint);

  const bool captcha = svc.CaptchaEnabled();
  const bool solved = !s.loginCaptcha.empty();
  ui.Gap(28);
  const bool enabled = !st.Busy && !s.captchaBusy && !s.loginBusy;
  const std::string label = captcha && !solved ? T("验证并登录") : T("登录");
  const Color white = Hex(0xFFFFFF);
  ui.Row({.width = Fill(), .height = Fixed(50), .align = Align::kCenter, .justify = Align::kCenter,
          .background = enabled ? p.Brand : p.SurfaceDim, .hover_background = enabled ? Mix(p.Brand, white, 0.12f) : Color{},
          .radius = 12},
         [&] { ui.Text(label, {.size = 15, .bold = true, .color = enabled ? white : p.TextFaint}); })
      .OnClick(label, [this] { SubmitLogin(); }, enabled);
}

void Model::CaptchaOverlay(Ui& ui) {
  LoginState& s = login;
  if (s.capClose) {
    CloseCaptchaPanel();
    return;
  }
  if (!s.capDialog) {
    // The user dismissed the dialog during the last frame.
    CancelCaptcha();
    return;
  }
  ui.Modal({.id = "captcha", .title = T("人机验证"), .width = 500, .height = 520, .open = &s.capDialog}, [&] {
    if (!s.capPage && s.capSess && webReady && web) {
      auto view = web->Open(s.capSess->URL());
      if (!view) {
        FallbackCaptchaToBrowser();
        return;
      }
      s.capPage = std::move(*view);
    }
    using ViewState = platform::WebView::State;
    const ViewState state = s.capPage ? s.capPage->state() : ViewState::kLoading;
    if (state == ViewState::kFailed) {
      // The page could not be shown after all: the same attempt goes on in the browser.
      FallbackCaptchaToBrowser();
      return;
    }
    if (state == ViewState::kDismissed) {
      CancelCaptcha();  // Escape pressed in the page
      return;
    }
    const Theme& t = ui.theme();
    auto waiting = [&] {
      ui.Column({.width = Fill(), .grow = 1, .basis = 0, .gap = 10, .align = Align::kCenter, .justify = Align::kCenter}, [&] {
        ui.Spinner(20, t.muted_text);
        ui.Text(T("正在打开验证组件…"), {.size = t.small_text, .color = t.muted_text});
      });
    };
    ui.Column({.width = Fill(), .height = Fill(), .padding = Edges::All(kDialogPadding), .gap = 12}, [&] {
      if (s.capPage) {
        // The platform's view covers this area once its page is there.
        ui.NativeArea({.width = Fill(), .grow = 1, .basis = 0},
                      [page = s.capPage.get()](const Rect& r) { page->Place({r.x, r.y, r.w, r.h}); },
                      [&] {
                        if (state != ViewState::kShowing) waiting();
                      });
      } else {
        waiting();
      }
      // The dialog covers the form: the wait's caption shows here, beside its cancel.
      ui.Row({.width = Fill(), .gap = 12, .align = Align::kCenter}, [&] {
        ui.Text(T("滑块验证面板已在本窗口打开，完成后自动继续登录…"),
                {.size = 11, .color = ui.palette().TextMuted, .mode = TextMode::kWrap, .grow = 1, .basis = 0});
        OutlineButton(ui, T("取消验证"), [this] { CancelCaptcha(); });
      });
    });
  });
}

}  // namespace qb::workbench
