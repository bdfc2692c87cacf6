// The window's line icons: paths of moves, lines and cubic Bézier segments in a 24 × 24 unit
// box, stroked with width 2, round caps and joins and no fill. The widget that shows an icon
// sets its size and colour.
#pragma once

#include <vector>

#include "workbench/kit/geometry.h"

namespace qb::workbench::kit {

struct PathCmd {
  enum class Op { kMove, kLine, kCubic };
  Op op = Op::kMove;
  Vec2 p[3];  // the point; for a cubic segment two control points, then the end point
  friend bool operator==(const PathCmd&, const PathCmd&) = default;
};
using IconPath = std::vector<PathCmd>;

inline constexpr float kIconUnits = 24;

// A circle as a move to (x + r, y) and four cubic segments, clockwise with y downward; the
// control points lie on the tangents at k·r from the ends, k = 0.5523.
IconPath CircleArcs(float x, float y, float r);

const IconPath& SyncIcon();
const IconPath& HistoryIcon();
const IconPath& OverviewIcon();
const IconPath& SettingsIcon();
const IconPath& QuotaIcon();
const IconPath& SuccessIcon();
const IconPath& LibraryIcon();
const IconPath& SearchIcon();
const IconPath& ChevronIcon();  // pointing up
const IconPath& HelpIcon();
const IconPath& BackIcon();
const IconPath& CaretIcon(bool open);  // down when open, right when closed
const IconPath& EyeIcon();
const IconPath& EyeOffIcon();

}  // namespace qb::workbench::kit
