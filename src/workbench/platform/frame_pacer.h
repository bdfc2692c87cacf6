// When the window draws: a few frames after input (hover looks settle over two or three
// frames), at once again while what a frame shows is still settling (a click's result, a popup
// in its first hidden frame, a dialog's dimming), at the animation rate while something moves
// (spinners, indeterminate bars), and otherwise not at all: the loop blocks on the event queue,
// so an idle window uses no CPU.
#pragma once

#include <chrono>

#include "workbench/platform/redraw.h"

namespace qb::workbench::platform {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFramesAfterInput = 3;
  static constexpr std::chrono::milliseconds kInputFrameInterval{16};
  // 12.5 frames a second: smooth enough for a spinner, a fraction of the cost of redrawing
  // the whole window at the input rate.
  static constexpr std::chrono::milliseconds kAnimationFrameInterval{80};

  // Input or a wake-up arrived: draw the next few frames.
  void OnInput() { Owe(kFramesAfterInput); }
  // Something asks for `n` more frames (a rebuilt atlas, a wake-up).
  void Owe(int n) {
    if (n > owed_) owed_ = n;
  }
  bool ShouldDraw() const { return owed_ > 0 || next_ != Redraw::kIdle; }
  // A frame that started at `started` was drawn and asked for `next`. Frames are paced from
  // start to start, so the time a frame takes counts toward the wait for the next.
  void Drawn(Clock::time_point started, Redraw next);

  // How long to wait for events before the next step: kForever when nothing is owed, else
  // the time left until the next frame is due (0 when due now).
  std::chrono::milliseconds WaitFor(Clock::time_point now) const;
  static constexpr std::chrono::milliseconds kForever{-1};

 private:
  int owed_ = 1;  // the first frame
  Redraw next_ = Redraw::kIdle;
  Clock::time_point last_frame_{};
};

}  // namespace qb::workbench::platform
