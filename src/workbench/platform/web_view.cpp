// The web-view host of the window: finds the window's X11 display; on a thread of its own (the
// window does not wait) has the probe helper show that WebKit can run a page here, then loads
// the WebKitGTK module from beside the executable; starts the module's engine on the UI thread
// and services the engine's main loop through the window's pump. A host that cannot start stays
// unready; the captcha then takes the browser way.
#include "workbench/platform/web_view.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "logging/logger.h"
#include "base/strings.h"
#include "workbench/platform/desktop.h"
#include "workbench/platform/spawn.h"
#include "workbench/platform/web_view_module.h"
#include "workbench/platform/window.h"

namespace qb::workbench::platform {
namespace {

class UnavailableWebViewHost final : public WebViewHost {
 public:
  explicit UnavailableWebViewHost(std::string why) : why_(std::move(why)) {
    logging::Warn("web view unavailable", {{"error", why_}});
  }
  void OnReady(std::function<void()>) override {}
  Result<std::unique_ptr<WebView>> Open(const std::string&) override {
    return Fail(Errorf("web view: %s", why_));
  }

 private:
  std::string why_;
};

using namespace std::chrono_literals;

// The folder of the running executable, where the module and the probe helper are.
std::string OwnFolder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return DirName(std::string_view(buf, static_cast<size_t>(n)));
}

// Why WebKit cannot show a page on `display`; empty when it can.
std::string ProbeEngine(const std::string& folder, const std::string& display, std::stop_token stop) {
  std::string helper = JoinPath(folder, webview::kProbeFile);
  if (!PathExists(helper)) return helper + " is missing";
  auto ran = RunToEnd({helper, "--display=" + display}, 40s, stop);
  if (!ran) return ran.error().Text();
  if (ran->exit_status == 0) return "";
  // The last lines it wrote say why (WebKit's own message when WebKit ended it).
  std::vector<std::string> lines;
  for (const std::string& line : Split(ran->output, "\n")) {
    if (!TrimSpaceCopy(line).empty()) lines.push_back(TrimSpaceCopy(line));
  }
  if (lines.size() > 3) lines.erase(lines.begin(), lines.end() - 3);
  std::string said = JoinStrings(lines, " / ");
  if (said.empty()) said = ran->exit_status < 0 ? "the probe helper was ended or ran out of time" : "the probe helper failed";
  return said;
}

// Opens the addresses that leave a page in the user's browser, one after another on a thread of
// its own: the desktop waits a moment for its opener's verdict, which the UI thread does not.
class BrowserOpener {
 public:
  explicit BrowserOpener(Desktop& desktop) : desktop_(desktop), worker_([this](std::stop_token stop) { Run(stop); }) {}

  void Open(std::string url) {
    {
      std::lock_guard lock(mu_);
      urls_.push_back(std::move(url));
    }
    cv_.notify_one();
  }

 private:
  void Run(std::stop_token stop) {
    for (;;) {
      std::string url;
      {
        std::unique_lock lock(mu_);
        if (!cv_.wait(lock, stop, [this] { return !urls_.empty(); })) return;
        url = std::move(urls_.front());
        urls_.pop_front();
      }
      if (auto opened = desktop_.OpenURL(url); !opened) logging::Warn("web view: open in browser failed", {{"error", opened.error()}});
    }
  }

  Desktop& desktop_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::string> urls_;  // guarded by mu_
  std::jthread worker_;           // last: stopped and joined before the members above go
};

class ModuleHost final : public WebViewHost {
 public:
  ModuleHost(Window& window, Desktop& desktop, webview::Embedding embedding)
      : window_(window), desktop_(desktop), embedding_(std::move(embedding)), browser_(desktop) {
    embedding_.open_in_browser = [this](const std::string& url) { browser_.Open(url); };
    pump_ = window_.AttachPump([this] { Service(); });
    std::weak_ptr<Waker> pump = pump_;
    embedding_.wake = [pump] {
      if (auto p = pump.lock()) p->Wake();
    };
    loader_ = std::jthread([this](std::stop_token stop) { Load(stop); });
  }

  ~ModuleHost() override {
    window_.AttachPump({});
    // Closes the views that are still open and ends their processes.
    engine_.reset();
  }

  void OnReady(std::function<void()> ready) override {
    {
      std::lock_guard lock(mu_);
      if (!ready_) {
        on_ready_ = std::move(ready);
        return;
      }
    }
    if (ready) ready();
  }

  Result<std::unique_ptr<WebView>> Open(const std::string& url) override {
    if (!engine_) return Fail(Error("web view: the engine has not started"));
    return engine_->Open(url);
  }

 private:
  // The loader's thread: the desktop's appearance (which may ask another program), the probe,
  // then the module and WebKit with everything it links.
  void Load(std::stop_token stop) {
    bool dark = desktop_.PrefersDark();
    std::string folder = OwnFolder();
    webview::StartFn start = nullptr;
    std::string why = folder.empty() ? "the program's own folder is unknown" : ProbeEngine(folder, embedding_.display, stop);
    if (why.empty() && stop.stop_requested()) why = "the window closed";
    if (why.empty()) {
      std::string path = JoinPath(folder, webview::kModuleFile);
      if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); !module) {
        const char* err = ::dlerror();
        why = err ? err : "cannot load " + path;
      } else {
        start = reinterpret_cast<webview::StartFn>(::dlsym(module, webview::kStartSymbol));
        if (!start) why = path + " has no entry point";
      }
    }
    {
      std::lock_guard lock(mu_);
      loaded_ = true;
      dark_ = dark;
      start_ = start;
      load_error_ = why;
    }
    pump_->Wake();
  }

  // UI thread: the pump's turn.
  void Service() {
    if (failed_) return;
    if (!engine_) {
      webview::StartFn start = nullptr;
      std::string why;
      {
        std::lock_guard lock(mu_);
        if (!loaded_) return;
        start = start_;
        why = load_error_;
        embedding_.dark = dark_;
      }
      if (start) engine_.reset(start(embedding_, &why));
      Started(engine_ ? "" : why.empty() ? "the engine did not start" : why);
      return;
    }
    engine_->Service();
  }

  void Started(const std::string& why) {
    if (!why.empty()) {
      failed_ = true;
      logging::Warn("web view unavailable", {{"error", why}});
      return;
    }
    logging::Info("web view ready");
    std::function<void()> ready;
    {
      std::lock_guard lock(mu_);
      ready_ = true;
      ready = std::move(on_ready_);
    }
    if (ready) ready();
  }

  Window& window_;
  Desktop& desktop_;
  webview::Embedding embedding_;
  BrowserOpener browser_;  // outlives the engine, which calls it
  std::shared_ptr<Waker> pump_;
  std::unique_ptr<webview::Engine> engine_;  // UI thread
  bool failed_ = false;                      // UI thread

  std::mutex mu_;
  bool loaded_ = false;                  // guarded by mu_
  bool dark_ = false;                    // guarded by mu_
  webview::StartFn start_ = nullptr;     // guarded by mu_
  std::string load_error_;               // guarded by mu_
  bool ready_ = false;                   // guarded by mu_
  std::function<void()> on_ready_;       // guarded by mu_
  std::jthread loader_;  // last: stopped (a probe under way is ended) and joined before the members above go
};

}  // namespace

std::unique_ptr<WebViewHost> NewWebViewHost(Window& window, Desktop& desktop) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window.sdl_window(), &info) || info.subsystem != SDL_SYSWM_X11) {
    return std::make_unique<UnavailableWebViewHost>("the window is not on an X11 display");
  }
  webview::Embedding e;
  e.display = XDisplayString(info.info.x11.display);
  e.window = info.info.x11.window;
  std::shared_ptr<Waker> frames = window.waker();
  e.redraw = [frames] { frames->Wake(); };
#ifdef QB_TEST_HOOKS
  e.fault = Getenv("QB_TEST_WEB_VIEW_FAULT");
#endif
  return std::make_unique<ModuleHost>(window, desktop, std::move(e));
}

}  // namespace qb::workbench::platform
