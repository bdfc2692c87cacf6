// What the sign-in page keeps between frames: the form, the captcha's progress and the sign-in
// in flight. Touched only on the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "captcha/captcha.h"
#include "workbench/platform/web_view.h"

namespace qb::workbench {

struct LoginState {
  std::string loginUser;
  std::string loginPass;  // never trimmed; emptied after a sign-in and a sign-out
  bool loginPassShow = false;
  bool loginTried = false;    // from the first submission on, the fields show their hints
  std::string loginCaptcha;   // the captcha result waiting to be used by one sign-in
  bool captchaBusy = false;   // a captcha is being solved
  bool pendingLogin = false;  // submit as soon as the captcha result is there
  bool loginBusy = false;     // a sign-in runs on a background task
  // The height the notice last took on the form (0: none). A notice that goes without the user
  // closing it (a submission clears it) leaves its place empty, so that nothing the pointer may
  // go to next moves; closing it, or signing in, gives the place up.
  float noticePlace = 0;

  std::optional<captcha::Session> capSess;   // the page shown in the embedded view
  std::unique_ptr<platform::WebView> capPage;  // the embedded view showing it
  bool capOpen = false;   // the captcha dialog is open
  bool capClose = false;  // the open dialog closes at the next frame
  bool capDialog = false; // bound to the dialog: its dismissal clears it

  // The background wait whose outcome counts (0: none); outcomes of other waits are dropped.
  uint64_t captchaWait = 0;
  uint64_t lastWait = 0;
  // Ends the counting wait early (cancel, window closed).
  std::optional<Context> captchaStop;
  // The captcha is being solved in a browser window rather than in the dialog.
  bool captchaInBrowser = false;
};

}  // namespace qb::workbench
