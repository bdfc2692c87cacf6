/*
 * Looks for a Chromium-family browser, first by name and then at fixed macOS paths, and starts it
 * on the captcha page as an application window; the desktop's default browser is the way out when
 * that does not work.
 */
#include "workbench/pages/captcha_browser.h"

#include "base/files.h"
#include "workbench/platform/spawn.h"

namespace qb::workbench {

std::string ChromiumAppBinary() {
  std::vector<std::string> candidates;
  for (const char* name : {"microsoft-edge", "google-chrome", "chromium", "chromium-browser"}) {
    if (std::string path = platform::FindExecutable(name); !path.empty()) candidates.push_back(path);
  }
  candidates.push_back("/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge");
  candidates.push_back("/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
  for (const std::string& c : candidates) {
    if (PathExists(c) && !IsDirectory(c)) return c;
  }
  return "";
}

std::vector<std::string> CaptchaBrowserArgs(const std::string& url) {
  return {"--app=" + url, "--window-size=460,760", "--no-first-run", "--no-default-browser-check"};
}

Result<> OpenCaptchaWindow(platform::Desktop& desktop, const std::string& url) {
  if (std::string browser = ChromiumAppBinary(); !browser.empty()) {
    // Started with an argument vector, never through a shell; the page address is our own.
    if (desktop.StartProgram(browser, CaptchaBrowserArgs(url))) return {};
  }
  // Reached when no browser was found and also when one was found but did not start; that first
  // failure is dropped, and the caller sees the result of this call alone.
  return desktop.OpenURL(url);
}

}  // namespace qb::workbench
