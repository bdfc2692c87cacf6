// The window icon from the built-in logo.
#pragma once

#include "workbench/platform/window.h"

namespace qb::workbench {

// Puts the logo into `settings` as the window icon; a logo that cannot be read leaves the
// window without one.
void SetWindowIcon(platform::WindowSettings& settings);

}  // namespace qb::workbench
