/*
 * Turns a script into a list of steps and performs them one at a time against the frames the
 * window declares. Parsing stops at a bad line and stores a failure, and the first AfterFrame then
 * ends the run before any step is performed. AfterFrame holds back while the synthetic input is
 * busy or settling, and a step whose condition is not met yet leaves next_ alone, so the following
 * call tries it again. A shot takes two calls: AfterFrame stores its name and Rendered, once the
 * frame is drawn, writes the file.
 */
#include "workbench/frame/script_driver.h"

#include <stb_image_write.h>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"

namespace qb::workbench {

namespace {

// Where the first text or control label containing `part` was drawn.
std::optional<kit::Rect> ShownBox(const kit::Registry& shown, std::string_view part) {
  // Texts are searched before controls, so a control's label counts only when no text contains
  // `part`.
  for (const kit::ShownText& t : shown.texts()) {
    if (t.text.find(part) != std::string::npos) return t.box;
  }
  for (const kit::Control& c : shown.controls()) {
    if (c.label.find(part) != std::string::npos) return c.box;
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<ScriptDriver> ScriptDriver::FromEnvironment() {
  std::string path = Getenv("QB_WINDOW_SCRIPT");
  if (path.empty()) return nullptr;
  std::string shots = Getenv("QB_WINDOW_SCRIPT_SHOTS");
  if (shots.empty()) shots = DirName(path);
  std::chrono::milliseconds timeout{30000};
  // A missing, unreadable or non-positive number leaves the 30 s default in place.
  if (auto ms = Atoi(Getenv("QB_WINDOW_SCRIPT_TIMEOUT_MS")); ms && *ms > 0) timeout = std::chrono::milliseconds(*ms);
  auto text = ReadFile(path);
  if (!text) {
    // Plain new, because make_unique cannot reach the private constructor. The error travels
    // inside a driver, since a null result means that no script is set.
    auto driver = std::unique_ptr<ScriptDriver>(new ScriptDriver());
    driver->failure_ = Errorf("workbench script: %w", text.error());
    return driver;
  }
  return FromText(*text, shots, timeout);
}

std::unique_ptr<ScriptDriver> ScriptDriver::FromText(std::string_view text, std::string shots_dir,
                                                     std::chrono::milliseconds timeout) {
  auto driver = std::unique_ptr<ScriptDriver>(new ScriptDriver());
  driver->shots_dir_ = std::move(shots_dir);
  driver->timeout_ = timeout;
  int line_no = 0;
  for (const std::string& raw : Split(text, "\n")) {
    // Counted before blank lines and comments are skipped, so that errors give the line's place in
    // the file.
    ++line_no;
    std::string line = TrimSpaceCopy(raw);
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    Step step{line.substr(0, space), space == std::string::npos ? "" : TrimSpaceCopy(line.substr(space + 1)), 0, line_no};
    if (step.verb == "click-nth" || step.verb == "wheel") {
      // "click-nth 2 Save" arrives here with the argument "2 Save": gap is 1, nth becomes 2, arg
      // becomes "Save" and the verb turns into "click". For "wheel 3" the number parses but gap is
      // npos, so the second test below catches the missing label.
      size_t gap = step.arg.find(' ');
      auto n = Atoi(step.arg.substr(0, gap));
      if (!n || gap == std::string::npos) {
        driver->failure_ = Errorf("workbench script: line %d: %s needs a number and a label", line_no, step.verb);
        break;
      }
      step.nth = static_cast<int>(*n);
      step.arg = TrimSpaceCopy(step.arg.substr(gap + 1));
      if (step.verb == "click-nth") step.verb = "click";
    }
    static const char* kVerbs[] = {"click", "wheel",     "type", "paste",    "key",       "wait",
                                   "wait-gone", "wait-file", "shot", "controls", "hands-off", "close"};
    bool known = false;
    for (const char* v : kVerbs) known |= step.verb == v;
    if (!known) {
      driver->failure_ = Errorf("workbench script: line %d: unknown step %q", line_no, step.verb);
      break;
    }
    driver->steps_.push_back(std::move(step));
  }
  return driver;
}

void ScriptDriver::Fail(platform::Window& window, Error err) {
  // The first failure is kept. A stored parse failure also comes through here, and then only the
  // closing is new.
  if (!failure_) failure_ = std::move(err);
  done_ = true;
  window.RequestClose();
}

void ScriptDriver::LetGo(const std::string& path, platform::SyntheticInput& input, platform::Window& window) {
  hands_off_ = true;
  input.SetActive(false);
  auto deadline = step_started_ + timeout_;
  // The thread works on its own copies and does not touch the driver. It wakes the window however
  // the loop ends, because a timeout too is noticed only in AfterFrame, and the script asks for no
  // frames meanwhile.
  watcher_ = std::jthread([path, deadline, waker = window.waker()](std::stop_token stop) {
    while (!stop.stop_requested() && !PathExists(path) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    waker->Wake();
  });
}

void ScriptDriver::AfterFrame(const kit::Registry& shown, platform::SyntheticInput& input, platform::Window& window) {
  if (done_) return;
  if (failure_) return Fail(window, *failure_);
  if (!input.Idle()) return;
  // After a step that sent input, one more call passes once the input is idle, so that the next
  // step judges a frame declared after the input took effect.
  if (settle_ > 0) {
    --settle_;
    return;
  }
  if (next_ >= steps_.size()) {
    done_ = true;
    window.RequestClose();
    return;
  }
  const Step& s = steps_[next_];
  auto now = std::chrono::steady_clock::now();
  // The clock starts at a step's first attempt, so time spent on earlier steps does not count
  // against it.
  if (!step_timing_) {
    step_started_ = now;
    step_timing_ = true;
  }
  auto advance = [&] {
    ++next_;
    step_timing_ = false;
  };
  // Gives true once the timeout has passed, and has then already failed the run; before that it
  // gives false and the step is simply tried again.
  auto waiting_too_long = [&](std::string_view what) {
    if (now - step_started_ < timeout_) return false;
    Fail(window, Errorf("workbench script: line %d: %s %q did not happen within %d ms", s.line, std::string(what), s.arg,
                        static_cast<int64_t>(timeout_.count())));
    return true;
  };
  if (s.verb == "click") {
    auto c = shown.FindControl(s.arg, s.nth);
    if (!c) {
      waiting_too_long("a control");
      return;
    }
    input.Click(c->box.x + c->box.w / 2, c->box.y + c->box.h / 2);
    settle_ = 1;
    advance();
  } else if (s.verb == "wheel") {
    auto box = ShownBox(shown, s.arg);
    if (!box) {
      waiting_too_long("a text");
      return;
    }
    const float x = box->x + box->w / 2, y = box->y + box->h / 2;
    input.Hover(x, y);
    input.Wheel(x, y, static_cast<float>(s.nth));
    settle_ = 1;
    advance();
  } else if (s.verb == "type") {
    input.Type(s.arg);
    settle_ = 1;
    advance();
  } else if (s.verb == "paste") {
    input.Paste(s.arg);
    settle_ = 1;
    advance();
  } else if (s.verb == "key") {
    static const std::pair<const char*, platform::Key> kKeys[] = {
        {"enter", platform::Key::kEnter}, {"escape", platform::Key::kEscape},
        {"tab", platform::Key::kTab},     {"backspace", platform::Key::kBackspace}};
    for (const auto& [name, key] : kKeys) {
      if (s.arg == name) {
        input.Press(key);
        settle_ = 1;
        advance();
        return;
      }
    }
    // Reached only when no name matched, since a match returns from inside the loop. Key names are
    // checked here and not while parsing, so a wrong one fails after the steps before it have run.
    Fail(window, Errorf("workbench script: line %d: unknown key %q", s.line, s.arg));
  } else if (s.verb == "wait") {
    if (shown.ShowsText(s.arg)) return advance();
    waiting_too_long("the text");
  } else if (s.verb == "wait-gone") {
    // Text that never appeared counts as gone, so a script that wants to see it vanish has to wait
    // for it to show first.
    if (!shown.ShowsText(s.arg)) return advance();
    waiting_too_long("the end of the text");
  } else if (s.verb == "wait-file") {
    if (PathExists(s.arg)) return advance();
    waiting_too_long("the file");
  } else if (s.verb == "controls") {
    std::string lines;
    for (const kit::Control& c : shown.controls()) {
      lines += Sprintf("%.1f %.1f %.1f %.1f %d %s\n", c.box.x, c.box.y, c.box.w, c.box.h, c.layer, c.label);
    }
    // A hand acts as soon as the file is there, and its first event may come before another
    // frame: the hand's turn that follows begins before the file is written, so that the
    // synthetic input no longer holds the pointer and the buttons when that event arrives.
    const Step* hand = next_ + 1 < steps_.size() && steps_[next_ + 1].verb == "hands-off" ? &steps_[next_ + 1] : nullptr;
    if (hand != nullptr && !PathExists(hand->arg)) {
      // Set before the call because LetGo derives the watcher's deadline from it.
      step_started_ = now;
      LetGo(hand->arg, input, window);
    }
    if (auto written = WriteFileAtomic(s.arg, lines); !written) {
      return Fail(window, Errorf("workbench script: line %d: %w", s.line, written.error()));
    }
    advance();
    // The hand's turn is timed from the moment the window let go.
    if (hands_off_) step_timing_ = true;
  } else if (s.verb == "hands-off") {
    if (PathExists(s.arg)) {
      hands_off_ = false;
      // Assigning an empty jthread asks the old watcher to stop and joins it.
      watcher_ = {};
      return advance();
    }
    if (!hands_off_) return LetGo(s.arg, input, window);
    if (waiting_too_long("the file")) hands_off_ = false;
  } else if (s.verb == "shot") {
    pending_shot_ = s.arg;
    advance();
  } else if (s.verb == "close") {
    done_ = true;
    window.RequestClose();
  }
}

void ScriptDriver::Rendered(platform::Window& window) {
  if (pending_shot_.empty()) return;
  std::string path = JoinPath(shots_dir_, pending_shot_ + ".png");
  // Cleared before the write, so that a shot that fails is not tried again at the next frame.
  pending_shot_.clear();
  platform::Pixels p = window.ReadPixels();
  if (stbi_write_png(path.c_str(), p.width, p.height, 4, p.rgba.data(), p.width * 4) == 0) {
    Fail(window, Errorf("workbench script: cannot write %s", path));
  }
}

}  // namespace qb::workbench
