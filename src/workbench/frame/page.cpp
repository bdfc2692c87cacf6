// The per-frame callback and the places where the pages are drawn.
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
  Dialogs(ui);
}

namespace {

// The window's background with one empty panel: what stands until a page is drawn there.
void EmptyPanel(kit::Ui& ui, std::string_view name) {
  using namespace kit;
  const Palette& p = ui.palette();
  ui.Row({.width = Fill(), .height = Fill(), .padding = Edges::All(12), .background = p.Page}, [&] {
    ui.Column({.height = Fill(), .grow = 1, .basis = 0, .background = p.Surface, .border = p.Border, .radius = 16}, [&] {
      ui.Scope(name, [] {});
    });
  });
}

}  // namespace

void Model::LoginPage(kit::Ui& ui, const appsvc::State&) { EmptyPanel(ui, "login"); }
void Model::Shell(kit::Ui& ui, const appsvc::State&) { EmptyPanel(ui, "shell"); }
void Model::Dialogs(kit::Ui&) {}

}  // namespace qb::workbench
