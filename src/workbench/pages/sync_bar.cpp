// The sync bar below the preparation page: the target folder, the error row, the mode, the
// selection summary and the start button.
#include "i18n/i18n.h"
#include "workbench/frame/model.h"
#include "workbench/kit/buttons.h"
#include "workbench/kit/display_texts.h"
#include "workbench/kit/segmented.h"
#include "workbench/kit/text_rows.h"
#include "workbench/pages/start_decision.h"

namespace qb::workbench {

using i18n::T;
using i18n::Tf;
using namespace kit;

void Model::SyncBar(Ui& ui, const appsvc::State& st) {
  const Palette& p = ui.palette();
  ui.Column({.width = Fill(), .shrink = 0, .padding = {14, 20, 14, 20}, .gap = 12, .background = p.Surface, .border = p.Border,
             .radius = 14},
            [&] {
              TargetBar(ui);
              if (const std::string& err = SyncBarErr(); !err.empty()) {
                ui.Row({.width = Fill(), .gap = 20, .align = Align::kCenter}, [&] {
                  ui.Text(err, {.size = 13, .color = p.Danger, .mode = TextMode::kEllipsis});
                  // With a target error this loads the folder list again; otherwise it only clears
                  // the start error, and the user has to press the start button once more.
                  DarkLinkButton(ui, T("重试"), [this] { RetrySyncBar(); });
                });
              }
              ui.Row({.width = Fill(), .gap = 16, .align = Align::kCenter}, [&] {
                ui.Row({.shrink = 0, .gap = 8, .align = Align::kCenter}, [&] {
                  ui.Text(T("同步模式"), {.size = 13, .color = p.TextMuted});
                  // Writes the position of the choice into modeIdx: 0 is incremental and 1 full,
                  // as DecideStart and RunMode read it, so the order of the two labels matters.
                  Segmented(ui, &modeIdx, {T("增量"), T("全量")}, [this] { Invalidate(); });
                  HelpTip(ui, T("同步模式说明"),
                          T("增量：只同步上次同步后新增或修改的文献，速度更快。全量：重新拉取整个本地库逐条比对，补齐漏同步的文献；已同步过的不会在云端重复创建，但更耗时。"));
                });
                ui.Column({.grow = 1, .basis = 0, .align = Align::kEnd}, [&] {
                  std::string summary = SelectedItemsText(scope.selCount) + " · " + CollectionCountText(scope.SelectedCount(lib));
                  ui.Text(summary, {.size = 13, .bold = true, .color = p.Text, .mode = TextMode::kEllipsis, .align = Align::kEnd,
                                    .width = Fill()})
                      .Area(summary, ClickKind::kHoverOnly)
                      .Tooltip(scope.ScopeTip(lib));
                });
                // `starting` counts as an active run because StartInBackground sets it at once,
                // while the service may not yet report a new status.
                const StartInputs in{.has_scope = scope.HasScope(), .run_active = appsvc::IsActive(st.Run.Status) || starting,
                                     .target_ready = target.Ready(), .mode_idx = modeIdx};
                // The button is grey only for kDisabled. With items chosen, no run and folder 7 as
                // a target whose list is not loaded, it stays live, and the click explains the
                // refusal. The handler keeps its own copy of `in`, so it decides from the values
                // the button was drawn with.
                PrimaryButton(ui, T("开始同步"), DecideStart(in).step != StartStep::kDisabled, [this, in] {
                  StartDecision d = DecideStart(in);
                  switch (d.step) {
                    case StartStep::kDisabled: break;
                    case StartStep::kRefuse:
                      startErr = d.error;
                      Invalidate();
                      break;
                    case StartStep::kConfirmFull:
                      confirmFull = true;
                      Invalidate();
                      break;
                    // False means a full run is not forced, so the mode follows modeIdx. StartSync
                    // checks the target again itself, since the confirmed full sync does not pass
                    // through this switch.
                    case StartStep::kStart: StartSync(false); break;
                  }
                });
              });
            });
}

}  // namespace qb::workbench
