#include "quillbridge/window.h"

#include "i18n/i18n.h"
#include "quillbridge/console.h"

namespace qb::quillbridge {

int RunGUI(const CliOptions& /*options*/) {
  PrintError(i18n::T("cli.windowUnavailable"));
  return 1;
}

}  // namespace qb::quillbridge
