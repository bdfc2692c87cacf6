// Label-and-value rows, chips, statistic cards, dots, help tips and the progress row.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "workbench/kit/icons.h"
#include "workbench/kit/ui.h"

namespace qb::workbench::kit {

// A label 88 wide and a one-line value in `Text` (or `color`).
void Kv(Ui& ui, const std::string& label, const std::string& value);
void KvTone(Ui& ui, const std::string& label, const std::string& value, Color color);
// The width a Kv row needs to show its label and value whole.
float KvWidth(Ui& ui, const std::string& label, const std::string& value);
// A label and a value at the right end; a value wider than 240 is cut and shows itself whole
// as a tooltip.
void KvRight(Ui& ui, const std::string& label, const std::string& value);

Node Chip(Ui& ui, const std::string& text, Color text_color, Color background);
Node StatusChip(Ui& ui, std::string_view run_status);
Node TaskStatusChip(Ui& ui, std::string_view task_status);

// The tag of a file extension ("PDF" in its kind's colour); an empty extension is only a spacer.
void AttachmentTag(Ui& ui, std::string_view ext);

// One of a row of equally wide statistic cards: label, optional help tip, icon tile, value and
// caption. A card is never narrower than StatCardWidth: its label and value show whole (a long
// caption wraps).
void StatCard(Ui& ui, const IconPath& icon, const std::string& label, const std::string& value, Color value_color,
              const std::string& caption, const std::string& help = {});
float StatCardWidth(Ui& ui, const std::string& label, const std::string& value, bool help);
void EnvDot(Ui& ui, const std::string& label, Color color);
// An 8 × 8 dot in the colour of an item status.
void StatusDot(Ui& ui, std::string_view item_status);
// An 18 × 18 question mark that shows `tip` while hovered.
Node HelpTip(Ui& ui, const std::string& label, const std::string& tip);
// A bar of done / total with the percentage beside it; indeterminate while the total is
// unknown and `indeterminate` is set.
void ProgressRow(Ui& ui, int64_t done, int64_t total, bool indeterminate);

}  // namespace qb::workbench::kit
