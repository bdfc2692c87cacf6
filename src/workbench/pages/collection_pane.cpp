// The collection pane: the library's channel and counts, the collection search, all or
// nothing, and the tri-state tree as a virtual list.
#include <algorithm>

#include "i18n/i18n.h"
#include "workbench/kit/buttons.h"
#include "workbench/kit/controls.h"
#include "workbench/kit/display_texts.h"
#include "workbench/kit/text_rows.h"
#include "workbench/pages/prepare_panes.h"

namespace qb::workbench {

using i18n::T;
using i18n::Tf;
using namespace kit;

namespace {

constexpr float kTreeRowHeight = 36;

// Indent steps stop at depth 5, so that a deep tree keeps room for its names.
float IndentSteps(int depth) { return static_cast<float>(std::min(depth, 5)); }

// Draws one row: caret, check mark, label and count. The click handlers run after this call has
// returned, so they copy the keys they need and do not hold `row`.
void TreeRow(Ui& ui, Model& m, const ScopeRow& row) {
  const Palette& p = ui.palette();
  const bool focused = row.FocusKey == m.scope.focus;
  // The left padding carries the indent: 4 at depth 0, 52 at depth 3, and 84 at depth 5 and
  // deeper.
  ui.Row({.width = Fill(), .height = Fill(), .padding = {0, 4, 0, 4 + 16 * IndentSteps(row.Depth)}, .gap = 4,
          .align = Align::kCenter, .background = focused ? p.BrandSoft : Color{}, .hover_background = focused ? p.BrandSoft : p.SurfaceDim,
          .radius = 8},
         [&] {
           if (row.Branch) {
             CaretToggle(ui, row.Open, (row.Open ? T("收起 ") : T("展开 ")) + row.Label, [&m, key = row.Key] {
               m.scope.ToggleCollection(m.lib, key);
               m.Invalidate();
             });
           } else {
             // An empty box as wide as the caret keeps the names of leaves and branches at one
             // depth aligned.
             ui.Row({.width = Fixed(14), .shrink = 0});
           }
           if (row.Pseudo) {
             ui.Row({.width = Fixed(22), .shrink = 0});
           } else {
             // A click on a partly chosen row chooses the whole of it; just a row that is fully on
             // is cleared. With On and Partial both set, `choose` is true.
             const bool choose = !row.On || row.Partial;
             CheckMarkState(ui, row.On, row.Partial).OnClick(T("勾选 ") + row.Label, [&m, key = row.Key, unfiled = row.Unfiled, choose] {
               // The unfiled row has a setter of its own and its key is not used.
               if (unfiled) {
                 m.scope.SetUnfiled(m.lib, choose);
               } else {
                 m.scope.SetCollection(m.lib, key, choose);
               }
               m.Invalidate();
             });
           }
           Node label = ui.Row({.grow = 1, .basis = 0, .align = Align::kCenter}, [&] {
             ui.Text(row.Label, {.size = 13, .bold = focused, .color = focused ? p.BrandText : p.Text, .mode = TextMode::kEllipsis,
                                 .grow = 1, .basis = 0});
           });
           // The label moves the focus and leaves the selection as it is; choosing is left to the
           // check mark.
           label.OnClick(T("浏览 ") + row.Label, [&m, focus = row.FocusKey] {
             m.scope.focus = focus;
             m.Invalidate();
           });
           // The label's room is estimated, not measured: 104 at depth 0, less 16 for each indent
           // step, so 56 at depth 3 and 24 from depth 5 on. A focused label is measured in bold,
           // as it is drawn.
           if (ui.MeasureText(row.Label, 13, focused) > 104 - 16 * IndentSteps(row.Depth)) label.Tooltip(row.Label);
           ui.Text(std::to_string(row.Count), {.size = 13, .color = p.TextMuted, .shrink = 0});
         });
}

}  // namespace

void CollectionPane(Ui& ui, Model& m) {
  const Palette& p = ui.palette();
  // The library must be loaded before this pane is drawn: `m.lib` is dereferenced without a test.
  const auto& lib = *m.lib;
  const std::string channel = ChannelText(lib.Channel);
  const std::string rescan = T("重新扫描");
  constexpr float kPad = 16, kGap = 8;
  // The pane is 240 wide and gives way down to 224 when the page is narrow.
  ui.Column({.width = Fixed(240), .shrink = 1, .min_width = 224, .background = p.Surface, .border = p.Border, .radius = 14}, [&] {
    ui.Column({.width = Fill(), .grow = 1, .basis = 0, .padding = Edges::All(kPad), .gap = 10}, [&] {
      // Where the channel's chip is long (the read-only snapshot's, in English), the link goes
      // on to a line of its own instead of widening the pane.
      ui.Row({.width = Fill(), .gap = kGap, .align = Align::kCenter, .wrap = true}, [&] {
        ui.Text("Zotero", {.size = 18, .bold = true, .color = p.Text, .shrink = 0});
        const bool down = ApiServiceDown(lib.Channel);
        Chip(ui, channel, down ? p.Danger : p.BrandText, down ? WithAlpha(p.Danger, 0.12f) : p.BrandSoft);
        ui.Spacer();
        LinkButton(ui, rescan, [&m] { m.Scan(); });
      });
      ui.Text(ItemCountText(lib.TotalItems) + " · " + CollectionCountText(static_cast<int64_t>(lib.Collections.size())),
              {.size = 15, .color = p.TextMuted, .mode = TextMode::kEllipsis, .width = Fill()});
      ui.TextField({.label = T("搜索集合"), .placeholder = T("搜索集合"), .value = &m.scope.collQuery, .text_size = 13,
                    .leading_icon = &SearchIcon()},
                   {.width = Fill(), .height = Fixed(36)});
      ui.Row({.width = Fill(), .gap = 4, .align = Align::kCenter}, [&] {
        ui.Text(T("同步范围"), {.size = 13, .bold = true, .color = p.Text});
        ui.Spacer();
        LinkButton(ui, T("全选"), [&m] {
          m.scope.SetAllCollections(m.lib, true);
          m.Invalidate();
        });
        ui.Row({.width = Fixed(1), .height = Fixed(12), .shrink = 0, .background = p.Border});
        LinkButton(ui, T("清空"), [&m] {
          m.scope.SetAllCollections(m.lib, false);
          m.Invalidate();
        });
      });
      // The row callback keeps a pointer to the model's own rows, not a copy. The vector must stay
      // in place while the list asks for rows, and its size must remain the count passed here,
      // since `k` indexes it unchecked.
      const std::vector<ScopeRow>* rows = &m.scope.EnsureScopeRows(m.lib);
      ui.List(m.collList, T("集合"), static_cast<int>(rows->size()), kTreeRowHeight, {.width = Fill(), .grow = 1, .basis = 0},
              [ui = &ui, m = &m, rows](int k) { TreeRow(*ui, *m, (*rows)[static_cast<size_t>(k)]); });
    });
  });
}

}  // namespace qb::workbench
