// The captcha in a browser window: a Chromium-family browser in application mode when one is
// installed, else the default browser.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "workbench/platform/desktop.h"

namespace qb::workbench {

// The first of "microsoft-edge", "google-chrome", "chromium" and "chromium-browser" found on the
// executable search path, then the two browsers' usual macOS locations; the first candidate that
// exists and is not a directory; "" when none does.
std::string ChromiumAppBinary();

// The arguments of an application-mode window of 460 × 760 showing `url`.
std::vector<std::string> CaptchaBrowserArgs(const std::string& url);

// Opens the captcha page `url`: in a Chromium-family application window when one starts, else in
// the default browser, whose error is the result. Callable from any thread.
Result<> OpenCaptchaWindow(platform::Desktop& desktop, const std::string& url);

}  // namespace qb::workbench
