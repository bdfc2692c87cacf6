// Between the window and the web view's module, a shared object that the window loads from
// beside the executable when it opens (NewWebViewHost) and never unloads. The module is built
// by the same compiler from the same tree, so C++ types cross the boundary; it carries no copy
// of the program's libraries and reaches the program only through the callbacks below.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "workbench/platform/web_view.h"

namespace qb::workbench::platform::webview {

inline constexpr const char* kModuleFile = "libquillbridge_webview.so";
inline constexpr const char* kStartSymbol = "qb_web_view_start";
// The helper that shows, in a process of its own, that WebKit can show a page here.
inline constexpr const char* kProbeFile = "quillbridge-webview-probe";

struct Embedding {
  std::string display;       // the X11 display the window is on
  unsigned long window = 0;  // the window's X11 id: views become its children
  bool dark = false;         // pages are asked for the dark appearance
  // From any thread: the UI thread is to call Engine::Service soon.
  std::function<void()> wake;
  // UI thread: a view's status changed; draw a frame.
  std::function<void()> redraw;
  // UI thread: opens an address that left the page in the user's browser.
  std::function<void(const std::string& url)> open_in_browser;
  // Test builds only: "open" ends each view's web process as its page loads (the view fails).
  std::string fault;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // UI thread, after `wake`: runs what the engine's main loop has due.
  virtual void Service() = 0;
  // UI thread: a view of `url`; its state tells how the opening goes.
  virtual std::unique_ptr<WebView> Open(const std::string& url) = 0;
};

// The module's entry point: starts the engine on the UI thread, or gives null with `why` set.
// Closing every view and ending their processes is the engine's destruction.
using StartFn = Engine* (*)(const Embedding& embedding, std::string* why);

}  // namespace qb::workbench::platform::webview
