/*
 * Builds the icon paths from three one-letter command helpers and a few shared shapes. Each
 * accessor keeps its path in a function-local static, so the path is built on the first call,
 * lives until the program ends and is returned by reference without copying. Icons made of several
 * shapes are concatenated, and each shape opens with its own move.
 */
#include "workbench/kit/icons.h"

#include <initializer_list>

namespace qb::workbench::kit {
namespace {

using Op = PathCmd::Op;

// The two unused points stay zero, so the defaulted equality of two commands depends only on their
// op and real point.
PathCmd M(float x, float y) { return {Op::kMove, {{x, y}, {}, {}}}; }
PathCmd L(float x, float y) { return {Op::kLine, {{x, y}, {}, {}}}; }
// The end point sits in the third slot, while a move or line keeps its point in the first; code
// that tracks the current point must look at the op.
PathCmd C(float x1, float y1, float x2, float y2, float x, float y) { return {Op::kCubic, {{x1, y1}, {x2, y2}, {x, y}}}; }

// Nothing is inserted between parts, so a part that did not begin with a move would be joined by a
// stroke to the end of the one before.
IconPath Join(std::initializer_list<IconPath> parts) {
  IconPath out;
  for (const IconPath& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A closed square from (x0, y0) to (x1, y1): a move and four lines back to the start.
IconPath Square(float x0, float y0, float x1, float y1) { return {M(x0, y0), L(x1, y0), L(x1, y1), L(x0, y1), L(x0, y0)}; }

// Both curves share the corners (2, 12) and (22, 12). With control points at y 6.4 the upper one
// peaks at 12 - 0.75 × 5.6 = 7.8, which leaves room for a pupil of radius 3 (top at 9).
IconPath EyeOutline() { return {M(2, 12), C(5.5f, 6.4f, 18.5f, 6.4f, 22, 12), C(18.5f, 17.6f, 5.5f, 17.6f, 2, 12)}; }

}  // namespace

IconPath CircleArcs(float x, float y, float r) {
  const float k = 0.5523f * r;
  return {M(x + r, y),
          C(x + r, y + k, x + k, y + r, x, y + r),
          C(x - k, y + r, x - r, y + k, x - r, y),
          C(x - r, y - k, x - k, y - r, x, y - r),
          C(x + k, y - r, x + r, y - k, x + r, y)};
}

const IconPath& SyncIcon() {
  // The second corner mark is the first turned half round the centre: each (x, y) becomes (24 - x,
  // 24 - y), so (3, 8.5) gives (21, 15.5).
  static const IconPath p = Join({CircleArcs(12, 12, 9), {M(3, 3.5f), L(3, 8.5f), L(8.5f, 8.5f), M(21, 20.5f), L(21, 15.5f), L(15.5f, 15.5f)}});
  return p;
}
const IconPath& HistoryIcon() {
  static const IconPath p = Join({CircleArcs(12, 12, 9), {M(12, 7), L(12, 12), L(15.5f, 14)}});
  return p;
}
const IconPath& OverviewIcon() {
  static const IconPath p = Join({Square(3, 3, 10, 10), Square(14, 3, 21, 10), Square(3, 14, 10, 21), Square(14, 14, 21, 21)});
  return p;
}
const IconPath& SettingsIcon() {
  // The diagonal spokes match the straight ones in length: 5.3 lies 6.7 from the centre on each
  // axis, about 9.5 along the diagonal, and 7.1 gives about 6.9 against 7.
  static const IconPath p =
      Join({CircleArcs(12, 12, 3.2f),
            {M(12, 2.5f), L(12, 5), M(12, 19), L(12, 21.5f), M(2.5f, 12), L(5, 12), M(19, 12), L(21.5f, 12),
             M(5.3f, 5.3f), L(7.1f, 7.1f), M(16.9f, 16.9f), L(18.7f, 18.7f), M(18.7f, 5.3f), L(16.9f, 7.1f),
             M(7.1f, 16.9f), L(5.3f, 18.7f)}});
  return p;
}
const IconPath& QuotaIcon() {
  static const IconPath p = {M(6, 2.5f), L(14, 2.5f), L(19, 7.5f), L(19, 21.5f), L(6, 21.5f), L(6, 2.5f),
                             M(14, 2.5f), L(14, 7.5f), L(19, 7.5f), M(9, 12), L(16, 12), M(9, 16.5f), L(16, 16.5f)};
  return p;
}
const IconPath& SuccessIcon() {
  static const IconPath p = Join({CircleArcs(12, 12, 9), {M(8, 12.2f), L(11, 15.2f), L(16, 9.4f)}});
  return p;
}
const IconPath& LibraryIcon() {
  static const IconPath p = {M(3.5f, 5.5f), C(3.5f, 3.8f, 20.5f, 3.8f, 20.5f, 5.5f), C(20.5f, 7.2f, 3.5f, 7.2f, 3.5f, 5.5f),
                             M(3.5f, 5.5f), L(3.5f, 18.5f), C(3.5f, 20.2f, 20.5f, 20.2f, 20.5f, 18.5f), L(20.5f, 5.5f),
                             M(3.5f, 12), C(3.5f, 13.7f, 20.5f, 13.7f, 20.5f, 12)};
  return p;
}
const IconPath& SearchIcon() {
  // The handle starts about 6.65 from the lens centre, just beyond its radius of 6.5, so the
  // strokes meet.
  static const IconPath p = Join({CircleArcs(10.5f, 10.5f, 6.5f), {M(15.2f, 15.2f), L(20.5f, 20.5f)}});
  return p;
}
const IconPath& ChevronIcon() {
  static const IconPath p = {M(6, 14.5f), L(12, 8.5f), L(18, 14.5f)};
  return p;
}
const IconPath& HelpIcon() {
  // The last circle is the dot: its radius of 0.7 is less than half the stroke width, so the
  // stroke alone covers its middle without a fill.
  static const IconPath p = Join({CircleArcs(12, 12, 9),
                                  {M(9.2f, 9.4f), C(9.2f, 6.9f, 14.8f, 6.9f, 14.8f, 9.8f), C(14.8f, 12.4f, 12, 12.6f, 12, 14.2f)},
                                  CircleArcs(12, 17.2f, 0.7f)});
  return p;
}
const IconPath& BackIcon() {
  static const IconPath p = {M(14.5f, 6), L(8.5f, 12), L(14.5f, 18)};
  return p;
}
const IconPath& CaretIcon(bool open) {
  // Both paths are built on the first call, whichever is asked for; the open one is the closed one
  // with x and y swapped.
  static const IconPath closed = {M(9.5f, 6), L(15.5f, 12), L(9.5f, 18)};
  static const IconPath opened = {M(6, 9.5f), L(12, 15.5f), L(18, 9.5f)};
  return open ? opened : closed;
}
const IconPath& EyeIcon() {
  static const IconPath p = Join({EyeOutline(), CircleArcs(12, 12, 3)});
  return p;
}
const IconPath& EyeOffIcon() {
  // Copies the finished eye path, so a change to that icon shows here too.
  static const IconPath p = Join({EyeIcon(), {M(3, 3), L(21, 21)}});
  return p;
}

}  // namespace qb::workbench::kit
