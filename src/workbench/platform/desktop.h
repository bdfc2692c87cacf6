// What the window asks of the desktop: opening a web address in the default browser,
// showing a file or folder in the file manager, starting a program (a browser in application
// mode) and the light or dark appearance. Tests substitute a fake.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace qb::workbench::platform {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Opens an http or https address in the default browser; other schemes are refused. Fails
  // when the desktop says it cannot open it (no browser, say). May wait a few seconds for that
  // answer: call it off the UI thread.
  virtual Result<> OpenURL(const std::string& url) = 0;
  // Shows an absolute path in the file manager: a folder opened, a file selected in its folder.
  // Fails when the desktop says it cannot show it (no file manager, say). May wait a few seconds
  // for the file manager to answer: call it off the UI thread.
  virtual Result<> RevealFile(const std::string& path) = 0;
  // Starts a program with these arguments without waiting for it.
  virtual Result<> StartProgram(const std::string& program, const std::vector<std::string>& args) = 0;
  // The desktop prefers a dark appearance.
  virtual bool PrefersDark() = 0;
};

// The Linux desktop: xdg-open, the freedesktop file-manager interface over D-Bus, gsettings.
// xdg-open is given `opener_wait` to fail; one still running by then has opened what it was
// given (some run for as long as the viewer does).
std::unique_ptr<Desktop> NewLinuxDesktop(std::chrono::milliseconds opener_wait = std::chrono::seconds(2));

}  // namespace qb::workbench::platform
