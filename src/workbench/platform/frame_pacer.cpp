/*
 * Counts down the owed frames and turns the last frame's start and request into a wait for events.
 */
#include "workbench/platform/frame_pacer.h"

#include <algorithm>

namespace qb::workbench::platform {

void FramePacer::Drawn(Clock::time_point started, Redraw next) {
  if (owed_ > 0) --owed_;
  next_ = next;
  last_frame_ = started;
}

std::chrono::milliseconds FramePacer::WaitFor(Clock::time_point now) const {
  if (!ShouldDraw()) return kForever;
  auto interval = owed_ > 0 || next_ == Redraw::kSettle ? kInputFrameInterval : kAnimationFrameInterval;
  auto due = last_frame_ + interval;
  if (now >= due) return std::chrono::milliseconds(0);
  // Rounded up: 0.4 ms left gives 1, where truncation would give 0, meaning due now.
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(due - now));
}

}  // namespace qb::workbench::platform
