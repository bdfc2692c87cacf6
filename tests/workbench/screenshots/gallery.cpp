/*
 * Draws one page out of the widget kit's parts, filled with fixed sample data, so that their look
 * can be judged without a service behind them. GalleryPage lays out the sidebar and a scrolling
 * panel, then declares a dialog on top; the other functions each draw one block of it. What can
 * change between frames lives in the caller's GalleryState, which fields, switches, scroll area
 * and dialog reach by pointer or reference. Nearly all handlers are empty, and the dialog's
 * buttons merely close it.
 */
#include "gallery.h"

#include "i18n/i18n.h"
#include "workbench/kit/avatar.h"
#include "workbench/kit/buttons.h"
#include "workbench/kit/containers.h"
#include "workbench/kit/controls.h"
#include "workbench/kit/display_texts.h"
#include "workbench/kit/images.h"
#include "workbench/kit/text_rows.h"

namespace qb::workbench::screenshots {

using namespace kit;
using i18n::T;
using i18n::Tf;

namespace {

void Sidebar(Ui& ui, GalleryState& s) {
  const Palette& p = ui.palette();
  // With no shrinking allowed the sidebar keeps its 200 units, and the panel beside it gives way
  // when the window narrows.
  ui.Column({.width = Fixed(200), .height = Fill(), .shrink = 0, .padding = {4, 8, 4, 8}, .gap = 2}, [&] {
    ui.Row({.width = Fill(), .height = Fixed(56), .padding = {0, 8, 0, 8}, .gap = 10, .align = Align::kCenter}, [&] {
      ui.Image(Images().Logo(30), 30, 30, 9);
      ui.Column({}, [&] {
        ui.Text("FolioScribe", {.size = 13, .bold = true, .color = p.Text});
        ui.Text(T("文献同步"), {.size = 10, .color = p.TextFaint});
      });
    });
    ui.Column({.width = Fill(), .padding = {10, 0, 0, 0}, .gap = 2}, [&] {
      NavItem(ui, OverviewIcon(), T("概览"), true, {});
      NavItem(ui, SyncIcon(), T("同步"), false, {});
      NavItem(ui, HistoryIcon(), T("历史"), false, {});
      NavItem(ui, SettingsIcon(), T("设置"), false, {});
    });
    // Takes up the free height, which pushes the language switch and the account row to the
    // bottom.
    ui.Spacer();
    LanguageSwitch(ui, &s.lang, {});
    ui.Row({.width = Fill(), .height = Fixed(56), .padding = {0, 10, 0, 10}, .gap = 9, .align = Align::kCenter,
            .background = p.SurfaceAlt, .hover_background = p.SurfaceDim, .radius = 12},
           [&] {
             AvatarView(ui, 30, {.nickname = "林知远"});
             // Growing from a zero basis gives the names the width left between avatar and
             // chevron, so a long name ends in an ellipsis instead of pushing the chevron out.
             ui.Column({.grow = 1, .basis = 0}, [&] {
               ui.Text("林知远", {.size = 12, .bold = true, .color = p.Text, .mode = TextMode::kEllipsis, .width = Fill()});
               ui.Text(T("个人空间"), {.size = 10, .color = p.TextFaint, .mode = TextMode::kEllipsis, .width = Fill()});
             });
             ui.Icon(ChevronIcon(), 13, p.TextFaint);
           })
        .OnClick(T("账户菜单"), {});
  });
}

void Statistics(Ui& ui) {
  const Palette& p = ui.palette();
  // Stretching gives the cards one common height, whichever of them has the longest caption.
  ui.Row({.width = Fill(), .gap = 12, .align = Align::kStretch}, [&] {
    StatCard(ui, LibraryIcon(), T("本地条目"), "1,284", p.Text, Tf("%s · %d 个集合", "只读快照", 36));
    StatCard(ui, SuccessIcon(), T("上传成功"), "1,102", p.Success, T("本地映射记录数"), T("历次同步任务累计完全成功（含标签/元数据后处理）的条目数；同一条目在重试或换目录的轮次再次成功会重复计入。"));
    StatCard(ui, QuotaIcon(), T("文献配额"), "1,102 / 5,000", p.Text, T("云端文献数"));
    // The timestamp is fixed but is formatted against the current time, so the text shown can
    // depend on the day the page is drawn.
    StatCard(ui, HistoryIcon(), T("上次同步"), FormatTS("2026-03-14 09:05:00", ui.Now()), p.Text, T("本次运行"));
  });
}

void RunSection(Ui& ui) {
  const Palette& p = ui.palette();
  // The numbers fill the placeholders in order: 12 rounds, 1102 uploaded, 3 failed. They are
  // literals and are not added up from anything on the page.
  Section(ui, T("同步统计"), Tf("来自本地任务记录：累计 %d 轮，上传 %d 条，失败 %d 条。", 12, 1102, 3), [&] {
    ui.Row({.width = Fill(), .gap = 8, .align = Align::kCenter}, [&] {
      // The chips take raw status strings rather than translated labels, and several states stand
      // side by side here to compare their colours.
      StatusChip(ui, "running");
      StatusChip(ui, "completed");
      StatusChip(ui, "partial-failed");
      StatusChip(ui, "paused");
      TaskStatusChip(ui, "failed");
      StatusChip(ui, "idle");
      ui.Spacer();
      for (const char* ext : {"pdf", "docx", "epub", "pptx", "zip"}) AttachmentTag(ui, ext);
    });
    ProgressRow(ui, 534, 1284, false);
    Kv(ui, T("数据目录"), "/home/researcher/Zotero");
    KvTone(ui, T("读取通道"), ChannelText("api"), p.Success);
    KvRight(ui, T("目录来源"), "/home/researcher/.zotero/zotero/3q8xk2.default/prefs.js · " + T("识别自 Zotero 首选项"));
    ui.Row({.width = Fill(), .gap = 12, .align = Align::kCenter}, [&] {
      EnvDot(ui, T("运行正常"), ui.theme().success);
      EnvDot(ui, T("本地 API 未开启"), p.Warning);
      StatusDot(ui, "uploaded");
      StatusDot(ui, "failed");
      StatusDot(ui, "skipped");
    });
  });
}

void Controls(Ui& ui, GalleryState& s) {
  const Palette& p = ui.palette();
  Card(ui, [&] {
    CardHead(ui, T("云端账号"), [&] { HelpTip(ui, T("指标说明"), T("同步模式说明")); });
    ui.Row({.width = Fill(), .gap = 10, .align = Align::kCenter}, [&] {
      PrimaryButton(ui, T("开始同步"), true, {});
      PrimaryButton(ui, T("立即同步"), false, {});
      HeaderOutlineButton(ui, T("重新检测"), {});
      SoftButton(ui, T("打开目录"), {});
      // Left out altogether when the flag is off, so the buttons after it move up.
      if (s.busy) BusyButton(ui, T("检测中…"), 38, 0);
      BackButton(ui, T("返回"), {});
      LinkButton(ui, T("打开设置"), {});
    });
    ui.Row({.width = Fill(), .gap = 10, .align = Align::kCenter}, [&] {
      Button(ui, T("取消任务"), ButtonLook::kDestructive, ButtonSize::kDefault, {});
      Button(ui, T("继续同步"), ButtonLook::kPrimary, ButtonSize::kSmall, {});
      Button(ui, T("刷新"), ButtonLook::kOutline, ButtonSize::kSmall, {});
      Button(ui, T("关闭"), ButtonLook::kGhost, ButtonSize::kExtraSmall, {});
      // The three combinations of flags in use are drawn next to each other, followed by the
      // disabled look, so a change to one can be held against the rest.
      CheckMarkState(ui, true, false);
      CheckMarkState(ui, false, true);
      CheckMarkState(ui, false, false);
      CheckMarkStateDisabled(ui);
      RadioDot(ui, true);
      RadioDot(ui, false);
      CaretToggle(ui, true, T("收起 "), {});
      CaretToggle(ui, false, T("展开 "), {});
    });
    ui.Row({.width = Fill(), .gap = 10, .align = Align::kCenter}, [&] {
      // The field edits the string in the state directly, so the state has to outlive the frame
      // and stay at the same address.
      ui.TextField({.label = T("账号"), .placeholder = T("手机号 / 邮箱"), .value = &s.account}, {.height = Fixed(40), .grow = 1, .basis = 0});
      ui.TextField({.label = T("搜索"), .placeholder = T("标题、作者或年份"), .value = &s.search, .leading_icon = &SearchIcon()},
                   {.height = Fixed(40), .grow = 1, .basis = 0});
      LanguageSelect(ui, &s.lang, 130, {});
    });
    // The first bar is given a callable that does nothing and the second an empty default, which
    // shows the bar both with and without a handler.
    NoticeBar(ui, Tf("目录不存在：%s。未安装 Zotero 时请先安装并运行一次；若你在 Zotero 里改过数据目录，重启本工具即可跟随，也可在设置里直接回填。", "/home/researcher/Zotero"), true, [] {});
    NoticeBar(ui, Tf("已切换到工作空间：%s", T("个人空间")), false, {});
    ui.Row({.width = Fill(), .gap = 12}, [&] {
      ui.Column({.grow = 1, .basis = 0, .background = p.SurfaceAlt, .radius = 12},
                [&] { EmptyState(ui, T("这里没有匹配的文献"), T("换个关键词，或在左侧换一个集合。"), T("重新扫描"), {}); });
      // The wrapper does not shrink, so the picture keeps its size and the empty state beside it
      // absorbs any change in width.
      ui.Row({.shrink = 0, .align = Align::kCenter}, [&] { ui.Image(Images().LoginArt(), 160, 151.5f, 0); });
    });
  });
}

}  // namespace

void GalleryPage(Ui& ui, GalleryState& s) {
  const Palette& p = ui.palette();
  ui.Row({.width = Fill(), .height = Fill(), .padding = Edges::All(12), .gap = 8, .background = p.Page}, [&] {
    Sidebar(ui, s);
    // Takes the width the sidebar leaves: in a window 1180 wide that is 1180 - 24 of padding - 200
    // - 8 of gap = 948. Clipping keeps scrolled content inside the rounded corners.
    ui.Column({.height = Fill(), .grow = 1, .basis = 0, .background = p.Surface, .border = p.Border, .radius = 16, .clip = true}, [&] {
      // The scroll state belongs to the caller, so the position survives from one frame to the
      // next while the content is rebuilt.
      ui.Scroll(s.list, {.width = Fill(), .grow = 1}, {}, [&] {
        ui.Column({.width = Fill(), .padding = Edges::All(24), .gap = 18}, [&] {
          PageHeader(ui, T("概览"), T("本地 Zotero 库与云端文献的状态，一屏看完再决定是否同步。"));
          Statistics(ui);
          RunSection(ui);
          Controls(ui, s);
        });
      });
    });
  });
  // Declared on each frame, outside the page's row, and shown according to the flag it points to.
  // Setting that flag before the first frame opens the page with the dialog up.
  ui.Modal({.id = "gallery-confirm", .title = T("开始全量同步？"), .width = 440, .open = &s.dialog}, [&] {
    ui.Column({.width = Fill(), .padding = Edges::All(kDialogPadding), .gap = 14}, [&] {
      ui.Text(T("全量同步会重新扫描整个本地库。已同步过的条目会按映射跳过，不会在云端重复创建，但耗时明显更长。"),
              {.size = ui.theme().medium_text, .mode = TextMode::kWrap, .width = Fill()});
      ui.Text(T("建议只在首次同步、或 Zotero 数据库更换后使用。"),
              {.size = ui.theme().small_text, .color = ui.theme().muted_text, .mode = TextMode::kWrap, .width = Fill()});
      ui.Row({.width = Fill(), .gap = 8, .justify = Align::kEnd}, [&] {
        // The focus starts on the button that backs out, not on the one that commits. Both
        // handlers clear the same flag, so no sync starts from here.
        Button(ui, T("返回"), ButtonLook::kOutline, ButtonSize::kDefault, [&] { s.dialog = false; }).DefaultFocus();
        Button(ui, T("继续全量同步"), ButtonLook::kPrimary, ButtonSize::kDefault, [&] { s.dialog = false; });
      });
    });
  });
}

}  // namespace qb::workbench::screenshots
