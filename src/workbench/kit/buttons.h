// Buttons and links of the widget kit. Each takes the action its click runs (after the frame);
// an empty action makes a button that does nothing when clicked.
#pragma once

#include <functional>
#include <string>

#include "workbench/kit/icons.h"
#include "workbench/kit/ui.h"

namespace qb::workbench::kit {

using Action = std::function<void()>;

enum class ButtonLook { kOutline, kPrimary, kDestructive, kGhost, kLink };
enum class ButtonSize { kDefault, kSmall, kExtraSmall };

// The standard button in one of its looks and sizes.
Node Button(Ui& ui, const std::string& label, ButtonLook look, ButtonSize size, Action action, bool enabled = true);
// 120 × 42 in the brand colour; grey and deaf to clicks when not enabled.
Node PrimaryButton(Ui& ui, const std::string& label, bool enabled, Action action);
// An outline button `height` high; a `width` above 0 fixes the width and centres the label.
Node OutlineButtonSize(Ui& ui, const std::string& label, float height, float width, Action action);
Node OutlineButton(Ui& ui, const std::string& label, Action action);        // 38 high
Node HeaderOutlineButton(Ui& ui, const std::string& label, Action action);  // 42 × 120
// An outline-shaped button with a spinner that never reacts to clicks (work under way).
Node BusyButton(Ui& ui, const std::string& label, float height, float width);
Node SoftButton(Ui& ui, const std::string& label, Action action);
Node BackButton(Ui& ui, const std::string& label, Action action);
Node TextLink(Ui& ui, const std::string& text, Action action, Color color);
Node LinkButton(Ui& ui, const std::string& text, Action action);      // in BrandText
Node DarkLinkButton(Ui& ui, const std::string& text, Action action);  // in Text
// A sidebar entry: icon and label, highlighted when active.
Node NavItem(Ui& ui, const IconPath& icon, const std::string& label, bool active, Action action);

}  // namespace qb::workbench::kit
