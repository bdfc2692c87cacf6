// Starting and resuming runs from the window, and the sync bar's retry. The service's start
// may wait (for the previous run's thread, for a sign-out, on the store), so it runs on a
// background task and the UI thread only learns the answer; one start at a time.
#include "appsvc/friendly_error.h"
#include "workbench/frame/model.h"
#include "workbench/pages/start_decision.h"

namespace qb::workbench {

void Model::StartInBackground(std::function<Result<>(AppService&)> start,
                              std::function<void(Model&, const std::optional<Error>&)> done) {
  if (starting) return;
  starting = true;
  Invalidate();
  tasks_.Start([svc = &svc, post = Poster(), start = std::move(start), done = std::move(done)](std::stop_token) {
    auto started = start(*svc);
    std::optional<Error> err;
    if (!started) err = started.error();
    post([done, err](Model& m) {
      m.starting = false;
      done(m, err);
      m.Invalidate();
    });
  });
}

void Model::StartSync(bool full) {
  if (starting) return;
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
  StartInBackground([options](AppService& s) { return s.StartSync(options); },
                    [](Model& m, const std::optional<Error>& err) {
                      if (err) {
                        m.startErr = appsvc::FriendlyError(err);
                      } else {
                        m.route = "run";
                      }
                    });
}

// A refusal shows in the banner, above whichever page the user clicked on.
void Model::StartResume() {
  StartInBackground([](AppService& s) { return s.Resume(); }, [](Model& m, const std::optional<Error>& err) {
    if (err) {
      m.svc.SetNotice(appsvc::ErrorSentence(*err), true);
    } else {
      m.route = "run";
    }
  });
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
