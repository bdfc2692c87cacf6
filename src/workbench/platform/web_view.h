// The embedded web view that shows the captcha page inside the window.
//
// On Linux the host is WebKitGTK, loaded as a module of its own when the window opens (the
// program and its headless runs do not carry it otherwise). It reports ready once its engine
// has started a web process; where it cannot (no X11 display under the window, the module or
// WebKit's runtime missing, WebKit's sandbox refused) it never reports ready and Open fails, so
// the captcha takes the browser way.
//
// Everything here runs on the UI thread, except the ready callback, which may come from any.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace qb::workbench::platform {

class Desktop;
class Window;

// A rectangle in the window's logical pixels, as the window's layout gives it.
struct ViewArea {
  float x = 0, y = 0, w = 0, h = 0;
};

class WebView {
 public:
  enum class State : uint8_t {
    kLoading,    // the page is being opened: nothing of it shows yet
    kShowing,    // the page shows where the view was placed
    kDismissed,  // the user pressed Escape in the page
    kFailed,     // the engine could not show the page (its process ended, the page did not load)
  };

  virtual ~WebView() = default;
  // Ends the view and its web process; later calls do nothing. Destroying the view closes it.
  virtual void Close() = 0;
  // Lays the view over `area`; it follows each new area and shows once its page does.
  virtual void Place(const ViewArea&) {}
  virtual State state() const { return State::kShowing; }
};

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Calls `ready` (on any thread) once views can be opened.
  virtual void OnReady(std::function<void()> ready) = 0;
  // A view showing `url`. It shows only that page and what the page loads: a link or a new
  // window elsewhere opens in the user's browser; its cookies and cache end with it.
  virtual Result<std::unique_ptr<WebView>> Open(const std::string& url) = 0;
};

// The host of this platform for views inside `window`; addresses leaving the page open through
// `desktop`. Both must outlive the host, and the host must go before the window's loop ends.
std::unique_ptr<WebViewHost> NewWebViewHost(Window& window, Desktop& desktop);

}  // namespace qb::workbench::platform
