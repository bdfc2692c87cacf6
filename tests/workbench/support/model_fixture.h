// A Model over fakes (service, desktop, task runner) drawn by the headless driver: the pages
// as a user meets them, with background work run when the test says.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "fake_desktop.h"
#include "fake_service.h"
#include "headless_driver.h"
#include "i18n/i18n.h"
#include "manual_tasks.h"
#include "workbench/frame/model.h"

namespace qb::workbench::testing {

class ModelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetLanguage(i18n::kZhCN);
    m.langIdx = m.appliedLang = 0;
    d.SetPage([this](kit::Ui& ui) { m.Page(ui); });
  }
  void TearDown() override {
    tasks.Shutdown();
    i18n::SetLanguage(i18n::kZhCN);
  }

  // Runs the waiting background tasks, then the frames that apply what they posted.
  void Settle() {
    tasks.RunAll();
    d.Frame(2);
  }

  FakeService svc;
  ManualTasks tasks;
  FakeDesktop desktop;
  std::shared_ptr<Dispatcher> disp = std::make_shared<Dispatcher>();
  Model m{{.svc = &svc, .disp = disp, .tasks = &tasks, .desktop = &desktop}};
  HeadlessDriver d{1180, 1000};  // tall enough for the overview without scrolling
};

}  // namespace qb::workbench::testing
