// The shell of the signed-in window: the sidebar (brand, navigation, language, account) and the
// main panel with the notice bar above the page of the current route.
#include "i18n/i18n.h"
#include "workbench/frame/model.h"
#include "workbench/kit/avatar.h"
#include "workbench/kit/buttons.h"
#include "workbench/kit/containers.h"
#include "workbench/kit/display_texts.h"
#include "workbench/kit/images.h"
#include "workbench/pages/navigation.h"

namespace qb::workbench {

using i18n::T;
using namespace kit;

namespace {

// Texts wider than this show their whole text as a tooltip.
constexpr float kAccountTextWidth = 100;

// `icon` is a function rather than an icon, so the icon is fetched only when the row is drawn.
// `label` is the untranslated key: T runs on it at each drawing, so the table itself holds nothing
// that depends on the language.
struct NavRow {
  NavEntry entry;
  const IconPath& (*icon)();
  const char* label;
};

// The order here is the order in the sidebar, from top to bottom.
constexpr NavRow kNavRows[] = {
    {NavEntry::kOverview, OverviewIcon, "概览"},
    {NavEntry::kSync, SyncIcon, "同步"},
    {NavEntry::kHistory, HistoryIcon, "历史"},
    {NavEntry::kSettings, SettingsIcon, "设置"},
};

// A one-line text that is a click area of its own, named by the text; a wide one shows itself
// whole as a tooltip.
void AccountLine(Ui& ui, const std::string& text, const TextStyle& style, const std::function<void()>& toggle) {
  Node n = ui.Text(text, style);
  // The caller passes the same toggle as for the whole account row, so a click on the text works
  // the menu just like one beside it.
  n.OnClick(text, toggle);
  // Measured with the size and weight the text is drawn in; a bold name measured as regular could
  // be cut and still get no tooltip.
  if (ui.MeasureText(text, style.size, style.bold) > kAccountTextWidth) n.Tooltip(text);
}

}  // namespace

void Model::Shell(Ui& ui, const appsvc::State& st) {
  const Palette& p = ui.palette();
  ui.Row({.width = Fill(), .height = Fill(), .padding = Edges::All(12), .gap = 8, .background = p.Page}, [&] {
    Sidebar(ui, st);
    // TargetBarAvailWidth counts this frame again: 24 for the row's padding, 8 for the gap, 200
    // for the sidebar and 2 for this border. A change here has to be made there too, or the target
    // path gets its tooltip at the wrong width.
    ui.Column({.height = Fill(), .grow = 1, .basis = 0, .background = p.Surface, .border = p.Border, .radius = 16, .clip = true},
              [&] { MainPanel(ui, st); });
  });
}

void Model::MainPanel(Ui& ui, const appsvc::State& st) {
  if (!st.Notice.empty()) {
    ui.Column({.width = Fill(), .padding = {16, 24, 0, 24}},
              [&] { NoticeBar(ui, st.Notice, st.NoticeErr, [this] { svc.ClearNotice(); }); });
  }
  // The preparation page stays out of the scroll area below: it takes the height that the header
  // and SyncBar leave, which keeps the start button in view however long the page is. The early
  // return keeps the scrolled pages from being drawn after it.
  if (route == route::kPrepare) {
    ui.Column({.width = Fill(), .grow = 1, .basis = 0, .padding = {20, 24, 16, 24}, .gap = 16}, [&] {
      PageHeader(ui, T("同步"), "");
      ui.Column({.width = Fill(), .grow = 1, .basis = 0}, [&] { PreparePage(ui, st); });
      SyncBar(ui, st);
    });
    return;
  }
  // Each route scrolls on its own and keeps its offset when the user comes back to it.
  ui.Scope(route, [&] {
    ui.Scroll(pageScroll, {.width = Fill(), .grow = 1, .basis = 0}, {}, [&] {
      ui.Column({.width = Fill(), .padding = Edges::All(24), .gap = 18}, [&] {
        if (route == route::kRun) {
          RunPage(ui, st);
        } else if (route == route::kHistory) {
          HistoryPage(ui, st);
        } else if (route == route::kSettings) {
          SettingsPage(ui, st);
        } else {
          // Also the fallback: a route that matches none of the names above shows the overview
          // instead of an empty panel.
          OverviewPage(ui, st);
        }
      });
    });
  });
}

void Model::Sidebar(Ui& ui, const appsvc::State& st) {
  const Palette& p = ui.palette();
  ui.Column({.width = Fixed(200), .height = Fill(), .shrink = 0, .padding = {4, 8, 4, 8}, .gap = 2}, [&] {
    ui.Row({.width = Fill(), .height = Fixed(56), .padding = {0, 8, 0, 8}, .gap = 10, .align = Align::kCenter}, [&] {
      ui.Image(Images().Logo(30), 30, 30, 9);
      ui.Column({}, [&] {
        ui.Text("FolioScribe", {.size = 13, .bold = true, .color = p.Text});
        ui.Text(T("文献同步"), {.size = 10, .color = p.TextFaint});
      });
    });
    ui.Column({.width = Fill(), .padding = {10, 0, 0, 0}, .gap = 2}, [&] {
      for (const NavRow& row : kNavRows) {
        // The click runs after this drawing, so it takes copies of the entry and the run status;
        // Go then decides from the status the sidebar was last drawn with.
        NavItem(ui, row.icon(), T(row.label), NavActive(row.entry, route), [this, entry = row.entry, status = st.Run.Status] { Go(entry, status); });
      }
    });
    ui.Spacer();
    LanguageSwitch(ui);
    AccountArea(ui, st);
  });
}

void Model::Go(NavEntry entry, std::string_view run_status) {
  // Navigate gets plain values and answers with a step; the loads it asks for are carried out
  // here, after the route is set.
  NavStep step = Navigate(entry, {.run_status = run_status, .library_loaded = lib != nullptr,
                                  .scanning = scanning, .refreshing = refreshing});
  route = step.route;
  if (step.refresh_env) RefreshEnv();
  if (step.scan) Scan();
  if (step.load_history) LoadHistory();
  if (step.load_settings) {
    LoadSettings();
    // The message belongs to the form as it was before; left in place, it would stand above
    // freshly loaded values as if they had just been saved.
    setSaveMsg.clear();
  }
}

void Model::AccountArea(Ui& ui, const appsvc::State& st) {
  const Palette& p = ui.palette();
  const std::string name = DisplayName(st);
  const std::string workspace = EmptyDash(st.Cloud.Workspace);
  auto toggle = [this] { accountMenuOpen = !accountMenuOpen; };
  // The two lines get 103 of the sidebar's 200: less 16 for its padding, 20 for this row's, 30 for
  // the avatar, 13 for the chevron and 18 for two gaps. kAccountTextWidth lies just below that, so
  // a text about to be cut already has its tooltip.
  Node row = ui.Row({.width = Fill(), .height = Fixed(56), .padding = {0, 10, 0, 10}, .gap = 9, .align = Align::kCenter,
                     .background = p.SurfaceAlt, .hover_background = p.SurfaceDim, .radius = 12},
                    [&] {
                      AvatarView(ui, 30, {.reference = st.Cloud.AvatarKey,
                                          .bytes = st.Cloud.Avatar ? std::string_view(*st.Cloud.Avatar) : std::string_view(),
                                          .nickname = st.Cloud.Nickname, .account = st.Cloud.Account, .username = st.Username});
                      ui.Column({.grow = 1, .basis = 0}, [&] {
                        AccountLine(ui, name, {.size = 12, .bold = true, .color = p.Text, .mode = TextMode::kEllipsis, .width = Fill()},
                                    toggle);
                        AccountLine(ui, workspace, {.size = 10, .color = p.TextFaint, .mode = TextMode::kEllipsis, .width = Fill()},
                                    toggle);
                      });
                      ui.Icon(ChevronIcon(), 13, p.TextFaint);
                    });
  row.OnClick(T("账户菜单"), toggle);

  ui.Menu(row, "account-menu", &accountMenuOpen, 196, [&] {
    // An item without an action is shown faint and answers no click.
    auto item = [&](const std::string& label, Color color, std::function<void()> action) {
      Node entry = ui.Row({.width = Fill(), .height = Fixed(34), .padding = {0, 12, 0, 12}, .align = Align::kCenter,
                           .hover_background = action ? p.SurfaceDim : Color{}, .radius = 8},
                          [&] { ui.Text(label, {.size = 13, .color = action ? color : p.TextFaint}); });
      if (!action) return;
      // The menu closes before the action runs, so it does not stay open over the page or dialog
      // the action brings up.
      entry.OnClick(label, [this, action = std::move(action)] {
        accountMenuOpen = false;
        action();
      });
    };
    auto separator = [&] { ui.Row({.width = Fill(), .height = Fixed(1), .background = p.Border}); };
    ui.Column({.width = Fill(), .padding = Edges::All(6), .gap = 2}, [&] {
      ui.Row({.width = Fill(), .height = Fixed(30), .padding = {0, 12, 0, 12}, .align = Align::kCenter},
             [&] { ui.Text(AccountText(st), {.size = 12, .color = p.TextFaint, .mode = TextMode::kEllipsis, .width = Fill()}); });
      separator();
      item(T("切换工作空间"), p.Text, [this] { OpenWorkspacePicker(); });
      // Takes the same way as the sidebar entry, so the loads and the clearing of the save message
      // apply here too.
      item(T("设置"), p.Text, [this, status = st.Run.Status] { Go(NavEntry::kSettings, status); });
      separator();
      // While a sign-out is under way the action is empty, which makes the item inert. The
      // explicit std::function gives both branches one type, which a bare lambda would not.
      item(T("退出登录"), p.Danger, loggingOut ? std::function<void()>() : [this] { AskLogout(); });
    });
  });
}

}  // namespace qb::workbench
