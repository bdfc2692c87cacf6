/*
 * Decides whether and how a run starts, from the passed values alone; the first matching check
 * wins, so an unloaded target is refused before the full-sync confirmation can open.
 */
#include "workbench/pages/start_decision.h"

#include "i18n/i18n.h"

namespace qb::workbench {

using i18n::T;

StartDecision DecideStart(const StartInputs& in) {
  if (!in.has_scope || in.run_active) return {};
  if (!in.target_ready) return {StartStep::kRefuse, T("云端目录尚未读取成功，请在上方「选择目录」里刷新后重试。")};
  if (in.mode_idx == 1) return {StartStep::kConfirmFull, {}};
  return {StartStep::kStart, {}};
}

std::string StartRefusal(bool target_loaded, int64_t target_id) {
  if (!target_loaded && target_id != 0) return T("云端目录尚未读取成功，请在「选择目录」里刷新后重试。");
  return {};
}

std::string RunMode(bool full, int mode_idx) { return full || mode_idx == 1 ? "full" : "incremental"; }

}  // namespace qb::workbench
