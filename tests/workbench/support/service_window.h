// The window without a display over the real application service: the real Model drawn in the
// window-less context, its background work on real threads, the service over the rig's store,
// fake cloud and Zotero library.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "headless_driver.h"
#include "i18n/i18n.h"
#include "servicerig/service_rig.h"
#include "workbench/frame/model.h"
#include "workbench/frame/tasks.h"

namespace qb::workbench::testing {

// A `before_start` of ServiceWindow::Open: a session is stored, so the window opens signed in.
inline void SignedIn(appsvc::testing::ServiceRig& rig) { ASSERT_TRUE(rig.SignIn().has_value()); }

class ServiceWindow {
 public:
  // A rig in the language `lang`, with the steps of the windowed start-up before the window is
  // built: Init, then the default folder name in that language. `before_start` prepares the
  // rig's store and cloud before them.
  static Result<std::unique_ptr<ServiceWindow>> Open(std::string_view lang,
                                                     const std::function<void(appsvc::testing::ServiceRig&)>& before_start = {}) {
    i18n::SetLanguage(lang);
    auto rig = appsvc::testing::ServiceRig::Start();
    if (!rig) return Fail(rig.error());
    std::unique_ptr<ServiceWindow> w(new ServiceWindow(std::move(*rig)));
    if (before_start) before_start(*w->rig);
    (void)w->rig->service().Init();
    if (auto localized = w->rig->service().LocalizeDefaultFolder(); !localized) return Fail(localized.error());
    w->BuildWindow();
    return w;
  }
  ~ServiceWindow() {
    if (tasks) tasks->Shutdown();
    model.reset();
    rig.reset();
  }

  // Draws frames until `done` holds; false after a minute.
  bool FramesUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      driver.Frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Chooses the window's language (0 Chinese, 1 English) as its language controls do, and
  // draws until a frame has applied it; the work that starts in the background may still run.
  bool ChooseLanguage(int index) {
    model->langIdx = index;
    return FramesUntil([&] { return model->appliedLang == index; });
  }
  appsvc::State St() { return rig->service().Snapshot(); }

  std::unique_ptr<appsvc::testing::ServiceRig> rig;
  std::unique_ptr<AppService> svc;
  std::shared_ptr<Dispatcher> disp = std::make_shared<Dispatcher>();
  std::unique_ptr<TaskRunner> tasks;
  std::unique_ptr<Model> model;
  HeadlessDriver driver{1180, 2400};  // tall enough that every page fits without scrolling

 private:
  explicit ServiceWindow(std::unique_ptr<appsvc::testing::ServiceRig> r) : rig(std::move(r)) {}
  void BuildWindow() {
    svc = WrapService(rig->service());
    tasks = NewThreadTasks({});
    model = std::make_unique<Model>(ModelDeps{.svc = svc.get(), .disp = disp, .tasks = tasks.get()});
    driver.SetPage([this](kit::Ui& ui) { model->Page(ui); });
  }
};

}  // namespace qb::workbench::testing
