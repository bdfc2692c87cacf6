// The per-frame callback: the queue, the language, the snapshot, then the whole window.
#include "appsvc/state.h"
#include "workbench/frame/model.h"
#include "workbench/kit/ui.h"

namespace qb::workbench {

void Model::Page(kit::Ui& ui) {
  disp_->Drain();
  if (langIdx != appliedLang) ApplyLanguage();
  appsvc::State st = svc.Snapshot();
  if (st.Phase == appsvc::app_phase::kLogin) {
    LoginPage(ui, st);
  } else {
    Shell(ui, st);
  }
  if (login.capOpen) CaptchaOverlay(ui);
  // Last, and in every phase: a confirmation opened before the session ended stays usable.
  Dialogs(ui, st);
}

}  // namespace qb::workbench
