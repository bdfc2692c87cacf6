// The window's model over a fake service in the "ready" phase, with a scanned library and the
// target folders loaded: the preparation page as a user meets it, for tests, screenshots and
// the benchmark.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "fake_service.h"
#include "manual_tasks.h"
#include "workbench/frame/model.h"

namespace qb::workbench::testing {

// A workspace's folder tree: 课题组资料 with sub-folders three deep, 文献库, and a long name.
std::vector<appsvc::FolderView> SampleFolders();

struct PrepareWorld {
  explicit PrepareWorld(std::shared_ptr<const appsvc::LibraryView> view,
                        std::vector<appsvc::FolderView> folders = SampleFolders(), int64_t workspace = 1001);

  // The window's frame: the shell on the preparation route, and the open dialogs.
  void Draw(kit::Ui& ui);

  FakeService svc;
  ManualTasks tasks;
  std::shared_ptr<Dispatcher> disp = std::make_shared<Dispatcher>();
  Model m;
};

}  // namespace qb::workbench::testing
