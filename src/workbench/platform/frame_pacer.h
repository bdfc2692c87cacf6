// When the window draws: after input a few frames (hover looks, popups and clicks settle over
// two or three frames), continuously while something animates (spinners, indeterminate bars),
// and otherwise not at all: the loop blocks on the event queue, so an idle window uses no CPU.
#pragma once

#include <chrono>

namespace qb::workbench::platform {

class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFramesAfterInput = 3;
  static constexpr std::chrono::milliseconds kInputFrameInterval{16};
  static constexpr std::chrono::milliseconds kAnimationFrameInterval{33};

  // Input or a wake-up arrived: draw the next few frames.
  void OnInput() { Owe(kFramesAfterInput); }
  // Something asks for `n` more frames (a rebuilt atlas, a layout that changed).
  void Owe(int n) {
    if (n > owed_) owed_ = n;
  }
  bool ShouldDraw() const { return owed_ > 0 || animating_; }
  // A frame was drawn at `now`; `animating` says whether it showed something that moves.
  void Drawn(Clock::time_point now, bool animating);

  // How long to wait for events before the next step: forever (nullopt-like −1) when nothing
  // is owed, else the time left until the next frame is due (0 when due now).
  std::chrono::milliseconds WaitFor(Clock::time_point now) const;
  static constexpr std::chrono::milliseconds kForever{-1};

 private:
  int owed_ = 1;  // the first frame
  bool animating_ = false;
  Clock::time_point last_frame_{};
};

}  // namespace qb::workbench::platform
