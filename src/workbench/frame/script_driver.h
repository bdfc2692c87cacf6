// The scripted driver of the real window, in test builds only: the environment variable
// QB_WINDOW_SCRIPT names a file of steps that are fed into the window's input between frames,
// so that end-to-end tests drive the real program as a user would. One step a line ('#' starts
// a comment):
//   click <label>            clicks the control labelled <label> (waiting for it to show)
//   click-nth <n> <label>    the same for its n-th occurrence (0 the first)
//   wheel <lines> <text>     turns the wheel by <lines> (negative: down) over the first text or
//                            control label containing <text> (waiting for it to show), to
//                            bring what lies below the fold of a page into view
//   type <text>              types the text into the focused field
//   paste <text>             puts the text on the clipboard and pastes it (Ctrl+V)
//   key enter|escape|tab|backspace
//   wait <text>              waits until a text or a control label containing <text> shows
//   wait-gone <text>         waits until none shows
//   wait-file <path>         waits until the file exists (a test's go-ahead from outside)
//   shot <name>              writes the frame to <name>.png in QB_WINDOW_SCRIPT_SHOTS (default:
//                            the script's folder)
//   controls <path>          writes the controls of the frame to <path>, one a line:
//                            "<x> <y> <width> <height> <layer> <label>", the box in window
//                            coordinates, the layer 0 for the page and above for dialogs and menus
//   hands-off <path>         lets go of the window until the file exists: no input of the
//                            script's own and no frames beyond those the window draws for a
//                            person's input, so that a test can drive it through the display
//   close                    closes the window (the end of the script closes it too)
// A click holds the button as a hand does (SyntheticInput::kClickHold). A wait gives up after
// 30 s (QB_WINDOW_SCRIPT_TIMEOUT_MS); a step that fails closes the window, and the window's
// run gives the failure as its error.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "workbench/kit/registry.h"
#include "workbench/platform/synthetic_input.h"
#include "workbench/platform/window.h"

namespace qb::workbench {

class ScriptDriver {
 public:
  // The driver of the script QB_WINDOW_SCRIPT names; none when it is not set. A script that
  // cannot be read fails at the first frame.
  static std::unique_ptr<ScriptDriver> FromEnvironment();
  // A driver of the steps in `text`; shots go to `shots_dir`.
  static std::unique_ptr<ScriptDriver> FromText(std::string_view text, std::string shots_dir,
                                                std::chrono::milliseconds timeout);

  // After a frame was declared: the next step, from what that frame showed.
  void AfterFrame(const kit::Registry& shown, platform::SyntheticInput& input, platform::Window& window);
  // After the frame was drawn: writes a requested shot.
  void Rendered(platform::Window& window);
  const std::optional<Error>& Failure() const { return failure_; }
  bool Done() const { return done_; }
  // Whether the script drives the window now (and keeps frames coming), rather than waiting
  // with its hands off.
  bool Driving() const { return !done_ && !hands_off_; }

 private:
  struct Step {
    std::string verb;
    std::string arg;
    int nth = 0;  // click: which occurrence; wheel: the lines
    int line = 0;
  };
  ScriptDriver() = default;
  void Fail(platform::Window& window, Error err);
  // Starts a hands-off step: a watcher wakes the window once `path` exists or the step's time
  // is up, so that the next step runs without the script drawing frames meanwhile.
  void LetGo(const std::string& path, platform::SyntheticInput& input, platform::Window& window);

  std::vector<Step> steps_;
  size_t next_ = 0;
  std::string shots_dir_;
  std::chrono::milliseconds timeout_{30000};
  std::chrono::steady_clock::time_point step_started_{};
  bool step_timing_ = false;
  int settle_ = 0;
  std::string pending_shot_;
  std::optional<Error> failure_;
  bool done_ = false;
  bool hands_off_ = false;
  std::jthread watcher_;  // during a hands-off step
};

}  // namespace qb::workbench
