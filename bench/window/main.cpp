// Measures the window:
//   window_bench            frame CPU time and first frame (fonts and atlas included) without
//                           a display, and the atlas size
//   window_bench --idle     the real window's CPU use while idle for 5 s (needs a display:
//                           xvfb-run -a build/release/bench/window/window_bench --idle)
//   window_bench --spinner  the same with a spinner on the page (a busy button), which keeps
//                           frames coming at the animation rate
//   window_bench --task-log the same over the main window's pages, a task's detail open with
//                           a run log of 42 lines at its end
//   window_bench --run-log  the same with the run page's log of 42 lines shown
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/clock.h"
#include "fake_service.h"
#include "gallery.h"
#include "manual_tasks.h"
#include "workbench/frame/model.h"
#include "headless_driver.h"
#include "i18n/i18n.h"
#include "i18n/pack.h"
#include "workbench/kit/buttons.h"
#include "workbench/kit/screen.h"
#include "workbench/kit/text_rows.h"
#include "workbench/platform/window.h"

namespace {

using namespace qb::workbench;
using Seconds = std::chrono::duration<double>;

double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// A long list of rows like the preparation page's item table.
void ListPage(kit::Ui& ui, kit::ListState& state) {
  using namespace kit;
  ui.List(state, "rows", 20000, 38, {.width = Fill(), .height = Fill()}, [&](int row) {
    ui.Row({.width = Fill(), .height = Fill(), .padding = {0, 16, 0, 16}, .gap = 10, .align = Align::kCenter}, [&] {
      ui.Text("条目 " + std::to_string(row) + " · Attention Is All You Need", {.mode = TextMode::kEllipsis, .grow = 2, .basis = 0});
      ui.Text("Vaswani, A.; Shazeer, N.", {.mode = TextMode::kEllipsis, .grow = 1, .basis = 0});
      AttachmentTag(ui, "pdf");
    });
  });
}

void Headless() {
  auto start = std::chrono::steady_clock::now();
  double cpu0 = ThreadCpu();
  testing::HeadlessDriver d;  // loads the fonts and builds the atlas
  screenshots::GalleryState gallery;
  gallery.busy = false;
  d.SetPage([&](kit::Ui& ui) { screenshots::GalleryPage(ui, gallery); });
  d.Frame();
  double first_wall = Seconds(std::chrono::steady_clock::now() - start).count();
  double first_cpu = ThreadCpu() - cpu0;
  auto stats = d.fonts().Stats();
  std::printf("first frame (fonts, atlas, first frame): %.3f s wall, %.3f s CPU\n", first_wall, first_cpu);
  std::printf("glyph atlas: %d x %d, %zu glyphs, %.1f MiB (one byte a pixel), built in %.3f s\n", stats.width, stats.height,
              stats.glyphs, static_cast<double>(stats.bytes) / (1024.0 * 1024.0), stats.build_time.count());

  auto per_frame = [&](const char* what, int frames) {
    d.Frame(5);
    double c0 = ThreadCpu();
    d.Frame(frames);
    std::printf("%s: %.3f ms CPU per frame (%d frames)\n", what, (ThreadCpu() - c0) * 1000 / frames, frames);
  };
  per_frame("gallery page (sidebar, cards, sections, fields)", 300);
  kit::ListState list;
  d.SetPage([&](kit::Ui& ui) { ListPage(ui, list); });
  per_frame("virtual list of 20,000 rows", 300);
  gallery.dialog = true;
  d.SetPage([&](kit::Ui& ui) { screenshots::GalleryPage(ui, gallery); });
  per_frame("gallery page under a dialog", 300);

  // The main window's frame over a full state: the snapshot copy (800 log lines, 2000 item rows)
  // and the page (the shell's panel until the pages are drawn).
  testing::FakeService svc;
  svc.state.Phase = "ready";
  for (int i = 0; i < 800; ++i) svc.state.Run.Logs.push_back({{}, "info", "已同步 " + std::to_string(i) + "/2000 条"});
  for (int i = 0; i < 2000; ++i) svc.state.Run.Items.push_back({"KEY" + std::to_string(i), "条目 " + std::to_string(i), "failed", "网络连接失败", {}});
  for (int i = 0; i < 10; ++i) svc.state.Stats.Recent.push_back({i, "completed", "incremental", 10, 0, 0, "2026-03-14 09:05:00"});
  testing::ManualTasks tasks;
  Model model({.svc = &svc, .disp = std::make_shared<Dispatcher>(), .tasks = &tasks});
  d.SetPage([&](kit::Ui& ui) { model.Page(ui); });
  per_frame("main window frame over a full state", 300);
}

// A run log as a run writes it: lines of several lengths, some long enough to wrap.
std::vector<qb::appsvc::LogLine> RunLog(int lines) {
  static const char* kTexts[] = {"正在上传：Generated article %05d.pdf", "已上传：Generated article %05d.pdf",
                                 "跳过：Generated article %05d（目标目录下已存在该文献，按映射跳过）",
                                 "失败：Generated article %05d — 文献信息校验未通过；稍后可在同步历史中重试本任务的失败项。"};
  std::vector<qb::appsvc::LogLine> out;
  for (int i = 0; i < lines; ++i) {
    char text[256];
    std::snprintf(text, sizeof text, kTexts[i % 4], i);
    out.push_back({.At = {}, .Level = i % 4 == 3 ? "error" : "info", .Text = text});
  }
  return out;
}

enum class WindowPage { kIdle, kSpinner, kTaskLog, kRunLog };

// The real window over `page` (the gallery, with a busy button for the spinner, or the main
// window's pages showing a log), its CPU use read over five seconds after one of settling.
int RealWindow(WindowPage page) {
  auto fonts = platform::Fonts::Load({qb::i18n::BuiltinPack(qb::i18n::kZhCN), qb::i18n::BuiltinPack(qb::i18n::kEnUS)});
  if (!fonts) {
    std::fprintf(stderr, "window_bench: %s\n", fonts.error().Text().c_str());
    return 1;
  }
  auto window = platform::Window::Open({.title = "window_bench", .width = 1180, .height = 760}, *fonts);
  if (!window) {
    std::fprintf(stderr, "window_bench: %s\n", window.error().Text().c_str());
    return 1;
  }
  kit::Screen screen(**window, qb::Clock::System());
  screenshots::GalleryState gallery;
  gallery.busy = page == WindowPage::kSpinner;
  testing::FakeService svc;
  svc.state.Phase = "ready";
  testing::ManualTasks tasks;
  Model model({.svc = &svc, .disp = std::make_shared<Dispatcher>(), .tasks = &tasks});
  if (page == WindowPage::kRunLog) {
    svc.state.Run = {.Status = "completed", .Mode = "incremental", .Total = 97, .Done = 97, .Uploaded = 97};
    const auto log = RunLog(42);
    svc.state.Run.Logs.assign(log.begin(), log.end());
    model.route = "run";
    model.runPage.showLogs = true;
  } else if (page == WindowPage::kTaskLog) {
    qb::appsvc::TaskDetail detail;
    detail.Task = {.ID = 7, .Mode = "incremental", .Status = "completed", .Total = 97, .Uploaded = 97,
                   .StartedAt = "2026-03-14 09:00:00", .EndedAt = "2026-03-14 09:01:05"};
    detail.Logs = RunLog(42);
    svc.details[7] = detail;
    model.route = "history";
    model.LoadDetail(7);
    tasks.RunAll();
    model.Wake();
  }
  const bool pages = page == WindowPage::kRunLog || page == WindowPage::kTaskLog;
  std::atomic<int> frames{0};
  platform::FrameHooks hooks;
  hooks.draw = [&] {
    ++frames;
    return screen.Frame([&](kit::Ui& ui) {
      if (pages) {
        model.Page(ui);
      } else {
        screenshots::GalleryPage(ui, gallery);
      }
    });
  };
  hooks.wake = [&] { (*window)->RequestClose(); };
  // The window settles for a second, then its CPU use is read over five seconds from this
  // thread (reading it from the window's thread would make the window draw frames).
  auto waker = (*window)->waker();
  const char* what = page == WindowPage::kSpinner   ? "window with a spinner"
                     : page == WindowPage::kTaskLog ? "window with a task's log of 42 lines at its end"
                     : page == WindowPage::kRunLog  ? "window with the run page's log of 42 lines"
                                                    : "idle window";
  std::jthread timer([waker, &frames, what] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double c0 = ProcessCpu();
    int f0 = frames.load();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    double cpu = ProcessCpu() - c0;
    int drawn = frames.load() - f0;
    std::printf("%s, 5 s: %.3f s CPU (%.2f%% of one core), %d frames drawn (%.1f a second, %.2f ms CPU each)\n", what, cpu,
                cpu / 5 * 100, drawn, drawn / 5.0, drawn > 0 ? cpu * 1000 / drawn : 0.0);
    waker->Wake();
  });
  if (auto ran = (*window)->Run(hooks); !ran) {
    std::fprintf(stderr, "window_bench: %s\n", ran.error().Text().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qb::i18n::SetLanguage(qb::i18n::kZhCN);
  if (argc > 1 && std::strcmp(argv[1], "--idle") == 0) return RealWindow(WindowPage::kIdle);
  if (argc > 1 && std::strcmp(argv[1], "--spinner") == 0) return RealWindow(WindowPage::kSpinner);
  if (argc > 1 && std::strcmp(argv[1], "--task-log") == 0) return RealWindow(WindowPage::kTaskLog);
  if (argc > 1 && std::strcmp(argv[1], "--run-log") == 0) return RealWindow(WindowPage::kRunLog);
  Headless();
  return 0;
}
