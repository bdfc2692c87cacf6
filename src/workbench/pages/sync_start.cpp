// Starting and resuming runs from the window, and the sync bar's retry.
#include "appsvc/friendly_error.h"
#include "workbench/frame/model.h"
#include "workbench/pages/start_decision.h"

namespace qb::workbench {

void Model::StartSync(bool full) {
  if (std::string refusal = StartRefusal(target.loaded, target.id); !refusal.empty()) {
    startErr = std::move(refusal);
    Invalidate();
    return;
  }
  appsvc::SyncOptions options = scope.BuildOptions(lib);
  options.Mode = RunMode(full, modeIdx);
  options.IncludeAttachments = true;
  options.TargetFolderID = target.id;
  options.TargetFolderLabel = target.LabelForTask();
  startErr.clear();
  if (auto started = svc.StartSync(std::move(options)); !started) {
    startErr = appsvc::FriendlyError(started.error());
  } else {
    route = "run";
  }
  Invalidate();
}

void Model::StartResume() {
  if (auto resumed = svc.Resume(); !resumed) startErr = appsvc::FriendlyError(resumed.error());
  Invalidate();
}

void Model::RetrySyncBar() {
  if (!targetErr.empty()) {
    targetErr.clear();
    FetchTargetFolders(false);
  } else {
    startErr.clear();
  }
  Invalidate();
}

}  // namespace qb::workbench
