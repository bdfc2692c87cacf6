// The start-failure window: a heading naming the step that failed, the error, the logs folder
// and a quit button, in a small window of its own.
#pragma once

#include <functional>
#include <string>

#include "workbench/kit/ui.h"

namespace qb::workbench {

enum class FatalOutcome {
  kClosed,     // the user closed the window
  kQuit,       // the quit button was used
  kNoDisplay,  // no window could be opened; the texts went to standard error
};

// Declares the window's content: the heading (untranslated) and the message, the logs folder
// when `logs_dir` is not empty, and the quit button.
void FatalPage(kit::Ui& ui, const std::string& title, const std::string& message, const std::string& logs_dir,
               const std::function<void()>& quit);

// Shows the start-failure window until it is closed. Without a display the heading, the message
// and the logs folder are written to standard error instead.
FatalOutcome RunFatal(const std::string& title, const std::string& message, const std::string& logs_dir);

}  // namespace qb::workbench
