// The workspace picker: the account's workspaces, the current one, a pick that switches only
// when confirmed.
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

constexpr float kWorkspaceRowHeight = 40;

// Draws one workspace with its type and status. Two ids matter: pendingID gives the highlight and
// the dot, selectedID the mark of the current one, and they differ until a switch succeeds.
void WorkspaceRow(Ui& ui, Model& m, const appsvc::WorkspaceView& w) {
  const Theme& t = ui.theme();
  const bool pending = w.ID == m.ws.pendingID;
  Node row = ui.Row({.width = Fill(), .height = Fill(), .padding = {4, 10, 4, 10}, .gap = 8, .align = Align::kCenter,
                     .background = pending ? WithAlpha(t.primary, 0.12f) : Color{},
                     .hover_background = pending ? WithAlpha(t.primary, 0.12f) : t.muted, .radius = t.control_radius},
                    [&] {
                      RadioDot(ui, pending);
                      // Disbanded wins over pending, so an unusable workspace stays muted even
                      // when it is the pending one.
                      Color name = w.Disbanded ? t.muted_text : pending ? t.primary : t.foreground;
                      ui.Text(w.Name, {.size = t.medium_text, .bold = true, .color = name, .mode = TextMode::kEllipsis, .grow = 1, .basis = 0});
                      Chip(ui, WorkspaceTypeText(w.Personal), t.muted_text, t.muted);
                      if (w.Disbanded) Chip(ui, T("不可用"), t.danger, t.muted);
                      // During a switch from 3 to 7, row 7 shows the switching text while row 3 is
                      // still marked current, because selectedID moves only once the switch has
                      // succeeded.
                      std::string status = m.ws.switching == w.ID ? T("切换中…") : w.ID == m.ws.selectedID ? T("当前") : std::string();
                      if (!status.empty()) ui.Text(status, {.size = t.small_text, .color = t.primary, .shrink = 0});
                    });
  const std::string label = T("工作空间 ") + w.Name;
  // A disbanded row takes the pointer but has no click; PickWorkspace would refuse its id as well.
  if (w.Disbanded) {
    row.Area(label, ClickKind::kHoverOnly);
  } else {
    // Only moves the pick, and PickWorkspace ignores it while a switch runs. The id is copied
    // since a reload replaces the list that w refers into.
    row.OnClick(label, [&m, id = w.ID] { m.PickWorkspace(id); });
  }
  // Measured in bold, as the name is drawn; a regular measure would come out too narrow and miss
  // some cut names.
  if (ui.MeasureText(w.Name, t.medium_text, true) > 240) row.Tooltip(w.Name);
}

}  // namespace

void Model::WorkspacePickerDialog(Ui& ui, const appsvc::State& st) {
  if (!ws.open) return;
  const Theme& t = ui.theme();
  ui.Modal({.id = "workspace-picker", .title = T("切换工作空间"), .width = 480, .height = 560, .open = &ws.open}, [&] {
    ui.Column({.width = Fill(), .grow = 1, .basis = 0, .padding = Edges::All(kDialogPadding), .gap = 10}, [&] {
      ui.Text(T("选择要同步到的团队空间或个人空间；选中后需点击确定才会切换，切换后概览、目录与同步落点都会随之更新。"),
              {.size = t.small_text, .color = t.muted_text, .mode = TextMode::kWrap, .width = Fill()});
      ui.Row({.width = Fill(), .gap = 8, .align = Align::kCenter}, [&] {
        ui.Text(T("当前："), {.size = t.small_text, .color = t.muted_text, .shrink = 0});
        // Before the first list arrives no row is found, and the name from the cloud state is
        // shown instead.
        std::string current = ws.CurrentName(st.Cloud.Workspace);
        ui.Text(current, {.size = t.medium_text, .bold = true, .color = t.foreground, .mode = TextMode::kEllipsis});
        ui.Spacer();
        // Not silent: a failure is reported even with a list on screen, whereas the silent load on
        // opening reports one only when the list is empty.
        Button(ui, T("刷新"), ButtonLook::kOutline, ButtonSize::kSmall, [this] { LoadWorkspaces(false); });
      });
      // The error sits above the list and does not replace it, so after a failed reload or switch
      // the rows can still be picked.
      if (!ws.err.empty()) {
        ui.Row({.width = Fill(), .gap = 8, .align = Align::kCenter}, [&] {
          ui.Text(ws.err, {.size = t.small_text, .color = t.danger, .mode = TextMode::kEllipsis, .grow = 1, .basis = 0});
          // Reloads the list, also when it was a switch that failed. The pick survives such a
          // failure, so the switch itself is repeated with the confirm button.
          Button(ui, T("重试"), ButtonLook::kOutline, ButtonSize::kExtraSmall, [this] {
            ws.err.clear();
            LoadWorkspaces(false);
          });
        });
      }
      ui.Row({.width = Fill(), .height = Fixed(1), .shrink = 0, .background = t.border});
      ui.Column({.width = Fill(), .grow = 1, .basis = 0}, [&] {
        const BoxStyle centred{.width = Fill(), .grow = 1, .basis = 0, .gap = 8, .align = Align::kCenter, .justify = Align::kCenter};
        // The spinner is for the first load only; a reload keeps the old rows visible. The empty
        // text at the end also shows under the error row when a first load failed.
        if (ws.loading && ws.workspaces.empty()) {
          ui.Row(centred, [&] {
            ui.Spinner(16, t.primary);
            ui.Text(T("正在读取工作空间…"), {.size = t.small_text, .color = t.muted_text});
          });
        } else if (!ws.workspaces.empty()) {
          ui.List(ws.list, T("我的工作空间"), static_cast<int>(ws.workspaces.size()), kWorkspaceRowHeight,
                  {.width = Fill(), .grow = 1, .basis = 0},
                  [ui = &ui, m = this](int k) { WorkspaceRow(*ui, *m, m->ws.workspaces[static_cast<size_t>(k)]); });
        } else {
          ui.Row(centred, [&] { ui.Text(T("暂无可切换的工作空间"), {.size = t.small_text, .color = t.muted_text}); });
        }
      });
      // A switch during a run is refused by the service; the button is disabled and says why.
      const bool run_blocks = ws.pendingID != ws.selectedID && appsvc::IsActive(st.Run.Status);
      ui.Row({.width = Fill(), .gap = 8, .justify = Align::kEnd}, [&] {
        // Off while a switch runs, so the picker stays open to show its outcome:
        // ApplyWorkspaceSwitch closes it on success or leaves it with the error.
        Button(ui, T("取消"), ButtonLook::kOutline, ButtonSize::kDefault, [this] { CancelWorkspacePicker(); }, ws.switching == 0);
        // The wrapping row gives the explanation a hover area of its own around the disabled
        // button.
        Node ok = ui.Row({.shrink = 0}, [&] {
          // Evaluated when drawn; ConfirmWorkspaceSwitch checks the pick and the run again at the
          // click, as either may have changed since.
          Button(ui, T("确定"), ButtonLook::kPrimary, ButtonSize::kDefault, [this] { ConfirmWorkspaceSwitch(); },
                 ws.CanConfirm() && !run_blocks);
        });
        if (run_blocks) ok.Area(T("同步进行中，结束后才能切换工作空间"), ClickKind::kHoverOnly).Tooltip(T("同步进行中，结束后才能切换工作空间"));
      });
    });
  });
}

}  // namespace qb::workbench
