// The embedded web view that would show the captcha page inside the window. This platform has
// none: the host never reports that it is ready and opening a view fails, so the captcha takes
// the browser way.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"

namespace qb::workbench::platform {

class WebView {
 public:
  virtual ~WebView() = default;
  virtual void Close() = 0;
};

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Calls `ready` (on any thread) once views can be opened.
  virtual void OnReady(std::function<void()> ready) = 0;
  // A view showing `url`.
  virtual Result<std::unique_ptr<WebView>> Open(const std::string& url) = 0;
};

// The host of this platform: never ready; Open fails.
std::unique_ptr<WebViewHost> NewWebViewHost();

}  // namespace qb::workbench::platform
