// The modal host and the three confirmations, and what follows a sign-out.
#include "i18n/i18n.h"
#include "workbench/frame/model.h"
#include "workbench/kit/buttons.h"
#include "workbench/kit/containers.h"
#include "workbench/kit/display_texts.h"
#include "workbench/pages/navigation.h"

namespace qb::workbench {

using i18n::T;
using namespace kit;

namespace {

struct Confirmation {
  const char* id;
  std::string title;
  std::string body;
  std::string note;  // a second, smaller paragraph; may be empty
  std::string back;  // the outline button: closes the dialog
  std::string commit;
  ButtonLook commit_look;
};

// A dialog bound to `open`: the toolkit's dismissal only clears the flag; both buttons clear it
// first, and the committing one then runs `action`.
void ConfirmDialog(Ui& ui, bool* open, const Confirmation& c, std::function<void()> action) {
  ui.Modal({.id = c.id, .title = c.title, .width = 440, .open = open}, [&] {
    const Theme& t = ui.theme();
    ui.Column({.width = Fill(), .padding = Edges::All(kDialogPadding), .gap = 14}, [&] {
      ui.Text(c.body, {.size = t.medium_text, .mode = TextMode::kWrap, .width = Fill()});
      if (!c.note.empty()) {
        ui.Text(c.note, {.size = t.small_text, .color = t.muted_text, .mode = TextMode::kWrap, .width = Fill()});
      }
      ui.Row({.width = Fill(), .gap = 8, .justify = Align::kEnd}, [&] {
        Button(ui, c.back, ButtonLook::kOutline, ButtonSize::kDefault, [open] { *open = false; }).DefaultFocus();
        Button(ui, c.commit, c.commit_look, ButtonSize::kDefault, [open, action = std::move(action)] {
          *open = false;
          action();
        });
      });
    });
  });
}

}  // namespace

void Model::Dialogs(Ui& ui, const appsvc::State& st) {
  TargetPickerDialog(ui, st);
  WorkspacePickerDialog(ui, st);
  ConfirmDialog(ui, &confirmFull,
                {"confirm-full", T("开始全量同步？"),
                 T("全量同步会重新扫描整个本地库。已同步过的条目会按映射跳过，不会在云端重复创建，但耗时明显更长。"),
                 T("建议只在首次同步、或 Zotero 数据库更换后使用。"), T("返回"), T("继续全量同步"), ButtonLook::kPrimary},
                [this] { StartSync(true); });
  ConfirmDialog(ui, &confirmCancel,
                {"confirm-cancel", T("取消本次同步？"), T("已经完成的条目不会回滚，下次同步会按映射跳过它们。"),
                 T("取消后可以在同步页重新开始，未成功的条目会重新处理。"), T("继续同步"), T("取消任务"),
                 ButtonLook::kDestructive},
                [this] { svc.Cancel(); });
  // Signing out stops a run under way first; the dialog says so while one is. A sign-out that
  // waits for that is not offered a second time.
  if (loggingOut) confirmLogout = false;
  ConfirmDialog(ui, &confirmLogout,
                {"confirm-logout", T("退出登录？"), T("退出后需要重新输入账号密码。本地同步记录与断点信息会保留，不会丢失。"),
                 IsActiveRunStatus(st.Run.Status) ? T("当前有同步任务正在进行，退出前会先停止它。") : std::string(),
                 T("返回"), T("退出登录"), ButtonLook::kDestructive},
                [this] { Logout(); });
}

void Model::AskLogout() {
  if (loggingOut) return;
  confirmLogout = true;
  Invalidate();
}

void Model::Logout() {
  if (loggingOut) return;
  loggingOut = true;
  tasks_.Start([svc = &svc, post = Poster()](std::stop_token) {
    (void)svc->Logout();
    post([](Model& m) {
      m.loggingOut = false;
      m.ApplyLoggedOut();
    });
  });
}

void Model::ApplyLoggedOut() {
  ResetTargetCache();
  ResetWorkspaceCache();
  route = std::string(route::kOverview);
  login.loginPass.clear();
  Invalidate();
}

}  // namespace qb::workbench
