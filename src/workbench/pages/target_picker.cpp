// The target folder picker: the workspace's folder tree, a new sub-folder under the picked one,
// and the choice confirmed with "确定".
#include <algorithm>

#include "appsvc/folder_tree.h"
#include "i18n/i18n.h"
#include "workbench/frame/model.h"
#include "workbench/kit/buttons.h"
#include "workbench/kit/containers.h"
#include "workbench/kit/controls.h"
#include "workbench/kit/text_rows.h"

namespace qb::workbench {

using i18n::T;
using namespace kit;

namespace {

constexpr float kFolderRowHeight = 32;

// Draws one folder of the tree. Colours and the dot follow target.pendingID, so the highlight
// shows the pick in the open dialog and not the target in use, which ApplyTarget alone moves here.
void FolderRow(Ui& ui, Model& m, const appsvc::FolderView& f) {
  const Theme& t = ui.theme();
  const bool pending = f.ID == m.target.pendingID;
  const float depth = static_cast<float>(f.Depth);
  // The last padding value indents by 18 per level: a folder at depth 2 gets 4 + 18 * 2 = 40.
  Node row = ui.Row({.width = Fill(), .height = Fill(), .padding = {4, 8, 4, 4 + 18 * depth}, .gap = 8, .align = Align::kCenter,
                     .background = pending ? WithAlpha(t.primary, 0.12f) : Color{}, .hover_background = pending ? WithAlpha(t.primary, 0.12f) : t.muted,
                     .radius = t.control_radius},
                    [&] {
                      // The root gets no caret, nor does a folder missing from branch; both take
                      // the blank of fixed width below.
                      if (f.Depth > 0 && m.target.branch.contains(f.ID)) {
                        // Looked up with find so that drawing adds no entry; a folder without one
                        // counts as closed.
                        auto it = m.target.open.find(f.ID);
                        const bool open = it != m.target.open.end() && it->second;
                        // The id is copied into the handler because f refers to an element of
                        // target.rows, which may have been rebuilt by the time of the click.
                        CaretToggle(ui, open, (open ? T("收起 ") : T("展开 ")) + f.Name, [&m, id = f.ID] {
                          m.target.ToggleFolder(id);
                          m.Invalidate();
                        });
                      } else {
                        ui.Row({.width = Fixed(14), .shrink = 0});
                      }
                      RadioDot(ui, pending);
                      ui.Text(f.Name, {.size = t.medium_text, .color = t.foreground, .mode = TextMode::kEllipsis, .grow = 1, .basis = 0});
                      if (f.Depth == 0) Chip(ui, T("根目录"), t.muted_text, t.muted);
                    });
  row.OnClick(T("目标目录 ") + f.Name, [&m, id = f.ID] {
    // The same id is the parent that CreateTargetFolder uses, so a click also moves where a new
    // sub-folder goes.
    m.target.pendingID = id;
    m.Invalidate();
  });
  // Estimated width left for the name: the root gives up space to its chip, the others to their
  // indent, so at depth 3 it is 416 - 54 = 362. Change it together with the row's padding or the
  // dialog's width, or tooltips appear at the wrong length.
  const float room = f.Depth == 0 ? 356 : 416 - 18 * depth;
  if (ui.MeasureText(f.Name, t.medium_text) > room) row.Tooltip(f.Name);
}

// Scrolls the pending folder into view once the list holds it.
void Reveal(TargetFolders& target) {
  // While the pending folder is not listed yet, as after a folder was just created, the request
  // stays set and a later frame tries again. Id 0 skips the check and goes on to the search.
  if (!target.revealPending || (target.pendingID != 0 && !target.Has(target.pendingID))) return;
  // Spent before the search, whether or not a row is found: left set, it would pull the list back
  // on each frame and the user could not scroll away.
  target.revealPending = false;
  auto it = std::find_if(target.rows.begin(), target.rows.end(), [&](const appsvc::FolderView& f) { return f.ID == target.pendingID; });
  if (it != target.rows.end()) target.list.scroll_to_row = static_cast<int>(it - target.rows.begin());
}

}  // namespace

// Called for each frame and draws nothing while the picker is closed. The handlers only change the
// model; the next frame shows the result.
void Model::TargetPickerDialog(Ui& ui, const appsvc::State&) {
  if (!target.pickerOpen) return;
  // Must come before Reveal and the list, since both use positions in target.rows.
  if (target.rowsDirty) target.RebuildRows();
  const Theme& t = ui.theme();
  ui.Modal({.id = "target-picker", .title = T("选择同步目标目录"), .width = 520, .height = 560, .open = &target.pickerOpen}, [&] {
    ui.Column({.width = Fill(), .grow = 1, .basis = 0, .padding = Edges::All(kDialogPadding), .gap = 10}, [&] {
      ui.Text(T("从 Zotero 选中的文献将同步到该云端目录下，目录结构按 Zotero 集合树保留。"),
              {.size = t.small_text, .color = t.muted_text, .mode = TextMode::kWrap, .width = Fill()});
      ui.Row({.width = Fill(), .gap = 8, .align = Align::kCenter}, [&] {
        Button(ui, T("刷新"), ButtonLook::kOutline, ButtonSize::kSmall, [this] {
          targetErr.clear();
          LoadTargetFolders();
        });
        ui.Spacer();
        const std::string prefix = T("新建子目录于：");
        ui.Text(prefix, {.size = t.small_text, .color = t.muted_text, .shrink = 0});
        // Recomputed from pendingID on each draw, so the path shown is the parent the next new
        // folder gets.
        std::string path = appsvc::FolderPath(target.folders, target.pendingID);
        Node shown = ui.Text(path, {.size = t.small_text, .color = t.foreground, .mode = TextMode::kEllipsis});
        // Prefix and path share 396: with a prefix 100 wide, a path wider than 296 gets the
        // tooltip.
        if (ui.MeasureText(path, t.small_text) > 396 - ui.MeasureText(prefix, t.small_text)) {
          shown.Area(path, ClickKind::kHoverOnly).Tooltip(path);
        }
      });
      ui.Row({.width = Fill(), .gap = 8, .align = Align::kCenter}, [&] {
        // The field edits target.newName in place. Submitting from it is not disabled during a
        // creation as the button is; CreateTargetFolder itself returns early then.
        ui.TextField({.label = T("新目录名称"), .placeholder = T("输入名称，最长 64 字"), .value = &target.newName,
                      .on_submit = [this] { CreateTargetFolder(); }},
                     {.height = Fixed(34), .grow = 1, .basis = 0});
        Button(ui, T("新建"), ButtonLook::kOutline, ButtonSize::kSmall, [this] { CreateTargetFolder(); }, !target.creating);
      });
      if (!targetNewErr.empty()) ui.Text(targetNewErr, {.size = t.small_text, .color = t.danger, .mode = TextMode::kWrap, .width = Fill()});
      ui.Row({.width = Fill(), .height = Fixed(1), .shrink = 0, .background = t.border});
      // Up to 300 high: what the dialog's height leaves below the form.
      ui.Column({.width = Fill(), .grow = 1, .basis = 0, .max_height = 300}, [&] {
        const BoxStyle centred{.width = Fill(), .grow = 1, .basis = 0, .gap = 8, .align = Align::kCenter, .justify = Align::kCenter};
        // Loading is tested before the error, and a silent refresh sets refreshing instead, so the
        // tree stays on screen while it runs and also when it fails.
        if (target.loading) {
          ui.Row(centred, [&] {
            ui.Spinner(16, t.primary);
            ui.Text(T("正在读取云端目录…"), {.size = t.small_text, .color = t.muted_text});
          });
        } else if (!targetErr.empty()) {
          ui.Column(centred, [&] {
            ui.Text(targetErr, {.size = t.small_text, .color = t.danger, .mode = TextMode::kWrap, .align = Align::kCenter,
                                .width = Fixed(420)});
            OutlineButton(ui, T("重新加载"), [this] {
              targetErr.clear();
              LoadTargetFolders();
            });
          });
        } else {
          // Runs only when the tree is drawn, so a request made during a load waits for it, and
          // before the list, so that the list has the scroll position in the same frame.
          Reveal(target);
          ui.List(target.list, T("云端目录"), static_cast<int>(target.rows.size()), kFolderRowHeight,
                  {.width = Fill(), .grow = 1, .basis = 0},
                  [ui = &ui, m = this](int k) { FolderRow(*ui, *m, m->target.rows[static_cast<size_t>(k)]); });
        }
      });
      // What the folder area leaves once it is 300 high keeps the buttons at the bottom.
      ui.Spacer(0.001f);
      ui.Row({.width = Fill(), .gap = 8, .justify = Align::kEnd}, [&] {
        // Closing is enough to drop the pick: target.id was not touched, and OpenTargetPicker
        // copies it into pendingID again.
        Button(ui, T("取消"), ButtonLook::kOutline, ButtonSize::kDefault, [this] { target.pickerOpen = false; });
        Button(ui, T("确定"), ButtonLook::kPrimary, ButtonSize::kDefault, [this] { ApplyTarget(); });
      });
    });
  });
}

}  // namespace qb::workbench
