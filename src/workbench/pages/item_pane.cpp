// The item pane: the item search, the table header with the tri-state box of the list as
// shown, and the items of the focused tree row as a virtual list.
#include <algorithm>
#include <cmath>

#include "appsvc/library_rules.h"
#include "i18n/i18n.h"
#include "workbench/kit/containers.h"
#include "workbench/kit/controls.h"
#include "workbench/kit/text_rows.h"
#include "workbench/pages/prepare_panes.h"

namespace qb::workbench {

using i18n::T;
using i18n::Tf;
using namespace kit;

namespace {

constexpr float kItemRowHeight = 38;
constexpr float kHeaderHeight = 38;

// The table's columns. Title and creators share what the others leave, never less than their
// least widths; where that leaves the type column less than its 148, it narrows (to its least
// width), so that at the window's least size every column shows with its year whole. Only a
// pane narrower than that would scroll the table sideways.
constexpr float kPadding = 16, kGap = 10;
constexpr float kCheckWidth = 30, kTagWidth = 40, kYearWidth = 60, kTypeWidth = 148;
constexpr float kTitleMinWidth = 80, kCreatorsMinWidth = 40, kTypeMinWidth = 72;
constexpr BoxStyle kTypeColumn{.shrink = 1, .basis = kTypeWidth, .min_width = kTypeMinWidth};

// The creators column keeps its heading whole.
float CreatorsMinWidth(Ui& ui) { return std::max(kCreatorsMinWidth, std::ceil(ui.MeasureText(T("作者"), 13))); }

float TableMinWidth(Ui& ui) {
  return 2 * kPadding + kCheckWidth + kTagWidth + kTitleMinWidth + CreatorsMinWidth(ui) + kYearWidth + kTypeMinWidth + 5 * kGap;
}

// A text cell of an item row: its own hit area, the text on one line cut with an ellipsis, the
// whole text as a tooltip when it is wider than `tip_over` at `measure_size`.
Node Cell(Ui& ui, const std::string& text, const std::string& label, const BoxStyle& box, Color color, float measure_size,
          float tip_over, const std::function<void()>& toggle) {
  Node cell = ui.Row(box, [&] { ui.Text(text, {.size = 13, .color = color, .mode = TextMode::kEllipsis, .grow = 1, .basis = 0}); });
  if (toggle) {
    cell.OnClick(label, toggle);
  } else {
    cell.Area(label, ClickKind::kHoverOnly);
  }
  if (ui.MeasureText(text, measure_size) > tip_over) cell.Tooltip(text);
  return cell;
}

void ItemRow(Ui& ui, Model& m, int index) {
  const Palette& p = ui.palette();
  const appsvc::ItemBrief& item = m.lib->Items[static_cast<size_t>(index)];
  const bool selectable = item.Syncable;
  const Color color = selectable ? p.Text : p.TextMuted;
  std::function<void()> toggle;
  if (selectable) {
    toggle = [&m, index] {
      m.scope.ToggleItem(m.lib, index);
      m.Invalidate();
    };
  }
  const std::string title = item.Title.empty() ? T("（无标题）") : item.Title;
  // The hover look covers the row and its cells; an item that cannot be chosen says why.
  Node outer = ui.Row({.width = Fill(), .height = Fill(), .hover_background = selectable ? p.SurfaceDim : Color{}}, [&] {
    Node row = ui.Row({.width = Fill(), .height = Fill(), .padding = {0, kPadding, 0, kPadding}, .gap = kGap, .align = Align::kCenter}, [&] {
      ui.Row({.width = Fixed(kCheckWidth), .shrink = 0, .align = Align::kCenter}, [&] {
        if (selectable) {
          CheckMarkState(ui, m.scope.ItemOn(m.lib, index), false);
        } else {
          CheckMarkStateDisabled(ui);
        }
      });
      ui.Row({.width = Fixed(kTagWidth), .shrink = 0, .align = Align::kCenter},
             [&] { AttachmentTag(ui, item.AttachmentExts.empty() ? std::string_view() : item.AttachmentExts.front()); });
      const BoxStyle cell{.height = Fixed(kItemRowHeight), .align = Align::kCenter};
      BoxStyle title_box = cell;
      title_box.grow = 2, title_box.basis = 0, title_box.min_width = kTitleMinWidth;
      Cell(ui, title, title, title_box, color, 12, 240, toggle);
      BoxStyle creators_box = cell;
      creators_box.grow = 1, creators_box.basis = 0, creators_box.min_width = CreatorsMinWidth(ui);
      Cell(ui, item.Creators, item.Creators.empty() ? T("作者") : item.Creators, creators_box, color, 13, 110, toggle);
      ui.Text(item.Year, {.size = 13, .color = color, .width = Fixed(kYearWidth), .shrink = 0});
      std::string type = appsvc::FolioTypeText(item.TypeCode, item.TypeFallback);
      BoxStyle type_box = kTypeColumn;
      type_box.height = cell.height, type_box.align = cell.align;
      // The column may be narrower than 148: a type it may cut shows whole as a tooltip.
      Cell(ui, type, type.empty() ? T("文献类型") : type, type_box, color, 13, kTypeMinWidth, toggle);
    });
    if (toggle) {
      row.OnClick(T("选择 ") + title, toggle);
    } else {
      row.Area(T("选择 ") + title, ClickKind::kHoverOnly);
    }
  });
  if (!selectable) outer.Tooltip(UnsyncHint(item));
}

void TableHeader(Ui& ui, Model& m) {
  const Palette& p = ui.palette();
  ui.Row({.width = Fill(), .height = Fixed(kHeaderHeight), .shrink = 0, .padding = {0, kPadding, 0, kPadding}, .gap = kGap,
          .align = Align::kCenter, .background = p.SurfaceAlt},
         [&] {
           ui.Row({.width = Fixed(kCheckWidth), .shrink = 0, .align = Align::kCenter}, [&] {
             if (m.scope.ViewSelectable(m.lib) > 0) {
               ScopeModel::AllState state = m.scope.ViewAllState(m.lib);
               CheckMarkState(ui, state.all, state.partial).OnClick(T("全选本范围"), [&m, all = state.all] {
                 m.scope.SetView(m.lib, !all);
                 m.Invalidate();
               });
             } else {
               CheckMarkStateDisabled(ui);
             }
           });
           ui.Row({.width = Fixed(kTagWidth), .shrink = 0});
           // Each heading sits in a box as wide as its column, rows' least widths included.
           auto heading = [&](const char* key, BoxStyle box) {
             box.align = Align::kCenter;
             ui.Row(box, [&] { ui.Text(T(key), {.size = 13, .color = p.Text, .mode = TextMode::kEllipsis, .grow = 1, .basis = 0}); });
           };
           heading("标题", {.grow = 2, .basis = 0, .min_width = kTitleMinWidth});
           heading("作者", {.grow = 1, .basis = 0, .min_width = CreatorsMinWidth(ui)});
           heading("年份", {.width = Fixed(kYearWidth), .shrink = 0});
           heading("文献类型", kTypeColumn);
         });
}

}  // namespace

void ItemPane(Ui& ui, Model& m) {
  const Palette& p = ui.palette();
  const std::vector<int>* view = &m.scope.EnsureView(m.lib);
  ui.Column({.height = Fill(), .grow = 1, .basis = 0, .background = p.Surface, .border = p.Border, .radius = 14, .clip = true}, [&] {
    ui.Row({.width = Fill(), .padding = {14, 16, 12, 16}, .gap = 12, .align = Align::kCenter}, [&] {
      ui.TextField({.label = T("搜索"), .placeholder = T("标题、作者或年份"), .value = &m.scope.itemQuery, .text_size = 13,
                    .leading_icon = &SearchIcon()},
                   {.height = Fixed(36), .grow = 1, .basis = 0});
      ui.Text(Tf("已选 %d 条", m.scope.ViewSelected(m.lib)), {.size = 13, .color = p.Text, .shrink = 0});
    });
    const ListOptions table{.header = [ui = &ui, m = &m] { TableHeader(*ui, *m); }, .header_height = kHeaderHeight,
                            .min_row_width = TableMinWidth(ui)};
    if (view->empty()) {
      // The headings stay above the empty state.
      ui.List(m.itemsList, T("文献清单"), 0, kItemRowHeight, {.width = Fill(), .height = Fixed(kHeaderHeight), .shrink = 0}, {}, table);
      ui.Column({.width = Fill(), .grow = 1, .basis = 0, .justify = Align::kCenter},
                [&] { EmptyState(ui, T("这里没有匹配的文献"), T("换个关键词，或在左侧换一个集合。"), "", {}); });
      return;
    }
    ui.List(m.itemsList, T("文献清单"), static_cast<int>(view->size()), kItemRowHeight, {.width = Fill(), .grow = 1, .basis = 0},
            [ui = &ui, m = &m, view](int k) { ItemRow(*ui, *m, (*view)[static_cast<size_t>(k)]); }, table);
  });
}

}  // namespace qb::workbench
