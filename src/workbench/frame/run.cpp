#include "workbench/frame/run.h"

#include <exception>
#include <memory>
#include <mutex>

#include "appsvc/service.h"
#include "i18n/i18n.h"
#include "i18n/pack.h"
#include "workbench/frame/model.h"
#include "workbench/frame/window_end.h"
#include "workbench/frame/window_icon.h"
#include "workbench/kit/screen.h"
#include "workbench/platform/window.h"
#ifdef QB_TEST_HOOKS
#include "workbench/frame/script_driver.h"
#endif

namespace qb::workbench {
namespace {

// An exception that escaped a background task, waiting to be rethrown on the UI thread, where
// it unwinds into the start-up and its crash catcher.
class FaultSlot {
 public:
  void Set(std::exception_ptr e) {
    std::lock_guard lock(mu_);
    if (!fault_) fault_ = std::move(e);
  }
  void RethrowIfAny() {
    std::exception_ptr e;
    {
      std::lock_guard lock(mu_);
      e = std::exchange(fault_, nullptr);
    }
    if (e) std::rethrow_exception(e);
  }

 private:
  std::mutex mu_;
  std::exception_ptr fault_;
};

class TitleOf final : public WindowTitleSetter {
 public:
  explicit TitleOf(platform::Window& w) : w_(w) {}
  Result<> SetTitle(const std::string& title) override { return w_.SetTitle(title); }

 private:
  platform::Window& w_;
};

}  // namespace

Result<> RunWindow(AppService& svc, std::string_view version, platform::Desktop& desktop) {
  auto fonts = platform::Fonts::Load({i18n::BuiltinPack(i18n::kZhCN), i18n::BuiltinPack(i18n::kEnUS)});
  if (!fonts) return Fail(fonts.error());
  platform::WindowSettings settings{.title = WindowTitle(), .width = 1180, .height = 760, .min_width = 960, .min_height = 640};
  SetWindowIcon(settings);
  auto opened = platform::Window::Open(settings, *fonts);
  if (!opened) return Fail(opened.error());
  platform::Window& window = **opened;
  auto waker = window.waker();
  auto wake = [waker] { waker->Wake(); };
  auto disp = std::make_shared<Dispatcher>(wake);
  FaultSlot fault;
  auto tasks = NewThreadTasks([&fault, waker](std::exception_ptr e) {
    fault.Set(std::move(e));
    waker->Wake();
  });
  svc.SetNotifier(wake);
  TitleOf title(window);
  Model model({.svc = &svc, .disp = disp, .tasks = tasks.get(), .invalidate = wake, .desktop = &desktop});
  model.Version = std::string(version);
  model.win = &title;
  kit::Screen screen(window, Clock::System());
  screen.SetTheme(kit::BrandTheme(desktop.PrefersDark()));
  // On every way out, before anything above goes: the language chosen last is stored if its
  // task has not yet, then EndWindow. Tasks stuck inside a service that did not end in time are
  // not joined: the process ends right after the window.
  struct Teardown {
    Model& model;
    AppService& svc;
    std::unique_ptr<TaskRunner>& tasks;
    Dispatcher& disp;
    ~Teardown() {
      model.FinishLanguageSave();
      if (!EndWindow(svc, *tasks, disp)) (void)tasks.release();
    }
  } teardown{model, svc, tasks, *disp};

  if (svc.HasSession()) model.Refresh();
  auto web = platform::NewWebViewHost(window, desktop);
  web->OnReady([post = model.Poster()] { post([](Model& m) { m.webReady = true; }); });
  model.web = web.get();

  platform::FrameHooks hooks;
  hooks.wake = [&] {
    fault.RethrowIfAny();
    model.Wake();
  };
  hooks.draw = [&] { return screen.Frame([&](kit::Ui& ui) { model.Page(ui); }); };
#ifdef QB_TEST_HOOKS
  std::unique_ptr<ScriptDriver> script = ScriptDriver::FromEnvironment();
  platform::SyntheticInput input;
  if (script) {
    hooks.input = &input;
    hooks.draw = [&] {
      fault.RethrowIfAny();
      platform::Redraw next = screen.Frame([&](kit::Ui& ui) { model.Page(ui); });
      script->AfterFrame(screen.ui().registry(), input, window);
      // The script keeps frames coming (at least at the animation rate), except while its hands
      // are off the window.
      return script->Driving() ? platform::Max(next, platform::Redraw::kAnimation) : next;
    };
    hooks.rendered = [&] { script->Rendered(window); };
  }
#endif
  auto ran = window.Run(hooks);
#ifdef QB_TEST_HOOKS
  if (ran && script && script->Failure()) return Fail(*script->Failure());
#endif
  return ran;
}

Result<> Run(appsvc::Service& svc, std::string_view version) {
  auto adapter = WrapService(svc);
  auto desktop = platform::NewLinuxDesktop();
  auto ran = RunWindow(*adapter, version, *desktop);
  // Tasks left stuck inside the service still hold these; the process ends right after.
  if (!svc.Shutdown()) {
    (void)adapter.release();
    (void)desktop.release();
  }
  return ran;
}

}  // namespace qb::workbench
