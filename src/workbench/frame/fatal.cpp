/*
 * Reports a start-up failure in a window of its own and returns how that ended. RunFatal loads
 * fonts, opens the window and has FatalPage drawn for each frame until the loop ends; when one of
 * those steps fails, PrintFatal writes the same texts to stderr instead. The page knows nothing of
 * the window: its button just calls the callback RunFatal hands it.
 */
#include "workbench/frame/fatal.h"

#include <cstdio>

#include "i18n/i18n.h"
#include "i18n/pack.h"
#include "workbench/frame/window_icon.h"
#include "workbench/kit/buttons.h"
#include "workbench/kit/screen.h"
#include "workbench/platform/desktop.h"
#include "workbench/platform/window.h"
#ifdef QB_TEST_HOOKS
#include "workbench/frame/script_driver.h"
#endif

namespace qb::workbench {

using i18n::T;

void FatalPage(kit::Ui& ui, const std::string& title, const std::string& message, const std::string& logs_dir,
               const std::function<void()>& quit) {
  using namespace kit;
  const Theme& t = ui.theme();
  const Palette& p = ui.palette();
  ui.Column({.width = Fill(), .height = Fill(), .padding = Edges::All(24), .gap = 12, .background = p.Surface}, [&] {
    ui.Text(title, {.size = t.large_text, .bold = true, .color = t.danger, .mode = TextMode::kWrap, .width = Fill()});
    ui.Text(message, {.size = t.medium_text, .color = t.foreground, .mode = TextMode::kWrap, .width = Fill()});
    if (!logs_dir.empty()) {
      ui.Text(T("日志目录：") + logs_dir, {.size = t.small_text, .color = t.muted_text, .mode = TextMode::kWrap, .width = Fill()});
    }
    ui.Spacer();
    ui.Row({.width = Fill(), .gap = 8, .justify = Align::kEnd},
           [&] { Button(ui, T("退出"), ButtonLook::kOutline, ButtonSize::kDefault, quit); });
  });
}

namespace {

// Joins the texts into one string so that a single write carries them; an empty `logs_dir` leaves
// its line out.
void PrintFatal(const std::string& title, const std::string& message, const std::string& logs_dir) {
  std::string text = title + "\n" + message + "\n";
  if (!logs_dir.empty()) text += T("日志目录：") + logs_dir + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

FatalOutcome RunFatal(const std::string& title, const std::string& message, const std::string& logs_dir) {
  auto fonts = platform::Fonts::Load({i18n::BuiltinPack(i18n::kZhCN), i18n::BuiltinPack(i18n::kEnUS)});
  if (!fonts) {
    PrintFatal(title, message, logs_dir);
    return FatalOutcome::kNoDisplay;
  }
  platform::WindowSettings settings{.title = T("FolioScribe 文献同步 · 启动失败"), .width = 560, .height = 340,
                                    .min_width = 480, .min_height = 300};
  SetWindowIcon(settings);
  auto window = platform::Window::Open(settings, *fonts);
  if (!window) {
    PrintFatal(title, message, logs_dir);
    return FatalOutcome::kNoDisplay;
  }
  kit::Screen screen(**window, Clock::System());
  screen.SetTheme(kit::BrandTheme(platform::NewLinuxDesktop()->PrefersDark()));
  // Set by the page's button just before it requests the close. Any other way of closing leaves it
  // false, which is how the last line tells kQuit from kClosed.
  bool quit = false;
  platform::FrameHooks hooks;
  hooks.draw = [&] {
    return screen.Frame([&](kit::Ui& ui) {
      FatalPage(ui, title, message, logs_dir, [&] {
        quit = true;
        (*window)->RequestClose();
      });
    });
  };
#ifdef QB_TEST_HOOKS
  // The scripted driver reaches this window too, so that tests can close it or press quit.
  std::unique_ptr<ScriptDriver> script = ScriptDriver::FromEnvironment();
  platform::SyntheticInput input;
  if (script) {
    hooks.input = &input;
    // Copied before `hooks.draw` is replaced and captured by value: a new closure that called
    // `hooks.draw` itself would recurse without end.
    auto draw = hooks.draw;
    hooks.draw = [&, draw] {
      platform::Redraw next = draw();
      script->AfterFrame(screen.ui().registry(), input, **window);
      return script->Driving() ? platform::Max(next, platform::Redraw::kAnimation) : next;
    };
    hooks.rendered = [&] { script->Rendered(**window); };
  }
#endif
  // Blocks until the window ends. An error here also gives kNoDisplay, even though the window did
  // open.
  if (auto ran = (*window)->Run(hooks); !ran) {
    PrintFatal(title, message, logs_dir);
    return FatalOutcome::kNoDisplay;
  }
  return quit ? FatalOutcome::kQuit : FatalOutcome::kClosed;
}

}  // namespace qb::workbench
