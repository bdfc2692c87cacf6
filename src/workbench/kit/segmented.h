// A segmented choice: one pill per option in a row, the chosen one raised.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "workbench/kit/ui.h"

namespace qb::workbench::kit {

// Bound to an index into `options`; a click on another option sets `*value` and calls
// `changed`. Each option is a click area named by its text.
Node Segmented(Ui& ui, int* value, const std::vector<std::string>& options, const std::function<void()>& changed = {});

}  // namespace qb::workbench::kit
