// The sync preparation page: scanning, scan failed, no library yet, or the library with its
// collection tree and item table.
#include "i18n/i18n.h"
#include "workbench/frame/model.h"
#include "workbench/kit/buttons.h"
#include "workbench/kit/containers.h"
#include "workbench/pages/prepare_panes.h"

namespace qb::workbench {

using i18n::T;
using namespace kit;

void Model::PreparePage(Ui& ui, const appsvc::State& st) {
  // Stands before the early returns, so it runs on each draw of the page, even while scanning or
  // after a failure.
  EnsureTargetFolders(st);
  const Palette& p = ui.palette();
  const Theme& t = ui.theme();
  // Shared by the three states that have no panes to draw; each fills the page and centres its
  // content.
  const BoxStyle centred{.width = Fill(), .grow = 1, .basis = 0, .gap = 10, .align = Align::kCenter, .justify = Align::kCenter};
  // A refresh with a library at hand keeps the panes on screen, while a scan replaces them with
  // the spinner. Testing this before `scanErr` lets a retry show its progress instead of the old
  // error.
  if (scanning || (refreshing && !lib)) {
    ui.Column(centred, [&] {
      ui.Spinner(28, t.primary);
      ui.Text(T("正在扫描本地库…"), {.size = t.medium_text, .color = p.Text});
      ui.Text(T("只读扫描，不会修改 Zotero 数据"), {.size = t.small_text, .color = t.muted_text});
    });
    return;
  }
  if (!scanErr.empty()) {
    // A failed rescan hides an older view until a scan succeeds.
    ui.Column(centred, [&] {
      ui.Text(T("扫描失败"), {.size = t.medium_text, .bold = true, .color = t.danger});
      ui.Text(scanErr, {.size = t.small_text, .color = t.danger, .mode = TextMode::kWrap, .align = Align::kCenter,
                        .width = Fixed(420)});
      ui.Row({.gap = 8, .align = Align::kCenter}, [&] {
        Button(ui, T("重试"), ButtonLook::kPrimary, ButtonSize::kDefault, [this] { Scan(); });
        OutlineButton(ui, T("检查数据目录"), [this] {
          route = "settings";
          LoadSettings();
        });
      });
    });
    return;
  }
  // The panes below need a library view; this return keeps them from being drawn without one.
  if (!lib) {
    ui.Column(centred, [&] {
      EmptyState(ui, T("先扫描本地库"), T("扫描后这里会列出全部文献，可逐篇挑选要同步的内容。"), T("开始扫描"), [this] { Scan(); });
    });
    return;
  }
  ui.Row({.width = Fill(), .grow = 1, .basis = 0, .gap = 8, .align = Align::kStretch}, [&] {
    CollectionPane(ui, *this);
    ItemPane(ui, *this);
  });
}

}  // namespace qb::workbench
