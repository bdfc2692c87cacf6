// The process entry: parses the command line and runs the headless or the windowed start-up.
#include <span>
#include <string_view>
#include <vector>

#include "datasource/zotero/source.h"
#include "i18n/i18n.h"
#include "quillbridge/build_info.h"
#include "quillbridge/console.h"
#include "quillbridge/headless.h"
#include "quillbridge/options.h"
#include "quillbridge/window.h"

int main(int argc, char** argv) {
  using namespace qb::quillbridge;
  // The help texts are always the built-in Chinese ones: no data directory, no override pack.
  (void)qb::i18n::Load("", qb::i18n::kZhCN);

  std::span<char*> raw(argv + (argc > 0 ? 1 : 0), argc > 0 ? static_cast<size_t>(argc - 1) : 0);
  std::vector<std::string_view> args(raw.begin(), raw.end());
  ParsedCommandLine parsed = ParseCommandLine(args);
  args.clear();
  WipeSecrets(raw, parsed.secrets);

  switch (parsed.status) {
    case ParsedCommandLine::Status::kHelp:
      WriteText(1, Usage());
      return 0;
    case ParsedCommandLine::Status::kError:
      WriteText(2, TerminalText(parsed.error) + "\n" + Usage());
      return 2;
    case ParsedCommandLine::Status::kRun:
      break;
  }
  if (parsed.version) {
    PrintOut(std::string(kProgramName) + " " + std::string(kAppVersion));
    return 0;
  }
  // Data sources are registered by hand: a static registration would be dropped by the linker.
  if (auto registered = qb::datasource::zotero::Register(); !registered) {
    PrintError(registered.error().Text());
    return 1;
  }
  if (parsed.options.headless) return Run(parsed.options);
  return RunGUI(parsed.options);
}
