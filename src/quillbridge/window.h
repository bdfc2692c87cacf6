// The windowed start-up.
#pragma once

#include "quillbridge/options.h"

namespace qb::quillbridge {

// This build has no window: says so on standard error and gives 1.
int RunGUI(const CliOptions& options);

}  // namespace qb::quillbridge
