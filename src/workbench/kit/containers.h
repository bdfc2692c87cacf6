// Containers and headings of the widget kit: cards, sections, page and card headers, the
// empty state, the notice bar and the settings sections.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "workbench/kit/ui.h"

namespace qb::workbench::kit {

using Content = std::function<void()>;

// The padding inside a card, and around the body of a dialog under its title bar.
inline constexpr float kCardPadding = 20;
inline constexpr float kDialogPadding = kCardPadding;

// A column filling the width: surface look, padding 20, gap 14.
Node Card(Ui& ui, const Content& content);
// A card that also fills the height, gap 12.
Node CardFill(Ui& ui, const Content& content);
// A card headed by a title (15, bold) and, when not empty, a one-line subtitle (12).
Node Section(Ui& ui, const std::string& title, const std::string& subtitle, const Content& content);
// A page title (22, bold) over an optional one-line subtitle (12).
void PageHeader(Ui& ui, const std::string& title, const std::string& subtitle);
// A card's title row (17, bold) with optional content at its right end.
void CardHead(Ui& ui, const std::string& title, const Content& trailing = {});
// A centred title, an optional subtitle and an optional outline button.
void EmptyState(Ui& ui, const std::string& title, const std::string& subtitle, const std::string& action_label,
                const std::function<void()>& action);
// A banner whose text wraps: in the danger tone for an error, else in the brand's informational
// tone; a close button when `close` is given.
void NoticeBar(Ui& ui, const std::string& text, bool error, const std::function<void()>& close);

struct SettingRow {
  std::string label;
  std::string hint;  // may be empty
  Color hint_color;  // zero: TextFaint
  Content content;   // under the label and hint
  Content control;   // at the right end
};
// A titled group of setting rows in one bordered box, rows divided by lines.
void SettingSection(Ui& ui, const std::string& title, const std::string& subtitle, const std::vector<SettingRow>& rows);
void SettingRowView(Ui& ui, const SettingRow& row);

}  // namespace qb::workbench::kit
