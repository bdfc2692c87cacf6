// The one-line target bar of the sync bar: "同步到", the target's path and "选择目录".
#include <algorithm>

#include "i18n/i18n.h"
#include "workbench/frame/model.h"
#include "workbench/kit/buttons.h"

namespace qb::workbench {

using i18n::T;
using namespace kit;

namespace {

// The width the path has in the bar: the window less the shell's sidebar, paddings and gaps,
// the label, the button and, while loading, the loading text.
float TargetBarAvailWidth(Ui& ui, bool loading) {
  float w = ui.width() - 24 - 8 - 200 - 2 - 48 - 2 - 40 - 30;
  w -= ui.MeasureText(T("同步到"), 13);
  w -= 32 + ui.MeasureText(T("选择目录"), 13) + 2;
  if (loading) w -= ui.MeasureText(T("正在读取云端目录…"), 13);
  return std::max(w, 0.0f);
}

}  // namespace

void Model::TargetBar(Ui& ui) {
  const Palette& p = ui.palette();
  ui.Row({.width = Fill(), .gap = 10, .align = Align::kCenter}, [&] {
    ui.Text(T("同步到"), {.size = 13, .color = p.TextMuted, .shrink = 0});
    std::string path = target.Label();
    Node label = ui.Text(path, {.size = 13, .color = p.BrandText, .mode = TextMode::kEllipsis, .grow = 1, .basis = 0});
    if (ui.MeasureText(path, 13) > TargetBarAvailWidth(ui, target.loading)) {
      label.Area(T("同步到") + " " + path, ClickKind::kHoverOnly).Tooltip(path);
    }
    if (target.loading) ui.Text(T("正在读取云端目录…"), {.size = 13, .color = p.TextFaint, .shrink = 0});
    OutlineButtonSize(ui, T("选择目录"), 38, 0, [this] { OpenTargetPicker(); });
  });
}

}  // namespace qb::workbench
