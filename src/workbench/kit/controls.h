// Small controls of the widget kit: the caret of a tree row, tri-state check marks, radio
// dots, and the two language controls bound to the chosen language index.
#pragma once

#include <functional>
#include <string>

#include "workbench/kit/ui.h"

namespace qb::workbench::kit {

// 14 × 22, a caret pointing down when open and right when closed; a click runs `action`.
Node CaretToggle(Ui& ui, bool open, const std::string& label, std::function<void()> action);
// A 22 × 22 box around a 16 × 16 check box: partial (a bar) wins over on (a check mark).
// The caller makes it a click area.
Node CheckMarkState(Ui& ui, bool on, bool partial);
Node CheckMarkStateDisabled(Ui& ui);
void RadioDot(Ui& ui, bool chosen);

// Language controls: 0 Simplified Chinese, 1 English. A new choice sets `*lang_index` and
// calls `changed` (which wakes the window; the language is applied by the next frame).
void LanguageSelect(Ui& ui, int* lang_index, float width, const std::function<void()>& changed);
void LanguageSwitch(Ui& ui, int* lang_index, const std::function<void()>& changed);

}  // namespace qb::workbench::kit
