#include "workbench/kit/registry.h"

namespace qb::workbench::kit {

bool Registry::Recording() {
#ifdef QB_TEST_HOOKS
  return true;
#else
  return false;
#endif
}

void Registry::Clear() {
  controls_.clear();
  texts_.clear();
}

void Registry::AddControl(Control c) { controls_.push_back(std::move(c)); }
void Registry::AddText(ShownText t) { texts_.push_back(std::move(t)); }

std::optional<Control> Registry::FindControl(std::string_view label, int nth) const {
  for (const Control& c : controls_) {
    if (c.label == label && nth-- == 0) return c;
  }
  return std::nullopt;
}

bool Registry::ShowsText(std::string_view part) const {
  for (const ShownText& t : texts_) {
    if (t.text.find(part) != std::string::npos) return true;
  }
  for (const Control& c : controls_) {
    if (c.label.find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qb::workbench::kit
