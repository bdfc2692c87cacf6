/*
 * Lays out a tree of boxes in rows and columns, much like CSS flexbox. Nodes live in one vector
 * and are linked by index; Add builds the tree and Compute places it from the root down. For each
 * box, Place shares out the main axis with ResolveMain, finds cross sizes with CrossSize and then
 * descends into the children. Sizes that depend on content come from Measure, which recurses
 * through the same helpers without changing the tree. Only placing writes `rect` and
 * `content_height`.
 */
#include "workbench/kit/flex.h"

#include <algorithm>
#include <cmath>

namespace qb::workbench::kit {
namespace {

using Kind = Length::Kind;

const Length& MainLength(const FlexStyle& s, Axis axis) { return axis == Axis::kRow ? s.width : s.height; }
const Length& CrossLength(const FlexStyle& s, Axis axis) { return axis == Axis::kRow ? s.height : s.width; }
float MinOn(const FlexStyle& s, Axis axis) { return axis == Axis::kRow ? s.min_width : s.min_height; }
float MaxOn(const FlexStyle& s, Axis axis) { return axis == Axis::kRow ? s.max_width : s.max_height; }
Axis Other(Axis axis) { return axis == Axis::kRow ? Axis::kColumn : Axis::kRow; }

// The lower limit is applied last and wins when it exceeds the upper one, a case in which
// std::clamp would be undefined.
float Clamp(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

// The parent must already be in the tree. Children keep the order in which they were added, and
// the returned index stays valid until Clear.
int FlexTree::Add(int parent, const FlexStyle& style, MeasureFn measure) {
  int index = static_cast<int>(nodes_.size());
  Node node;
  node.style = style;
  node.measure = std::move(measure);
  node.parent = parent;
  nodes_.push_back(std::move(node));
  if (parent != kNone) {
    // Taken only after the push_back, which may move the vector's storage and would leave an
    // earlier reference dangling.
    Node& p = nodes_[parent];
    if (p.last_child == kNone) {
      p.first_child = index;
    } else {
      nodes_[p.last_child].next_sibling = index;
    }
    p.last_child = index;
  }
  return index;
}

void FlexTree::Clear() { nodes_.clear(); }

// Gives the outer size, padding included, for an offered width; the height is not limited by the
// parent. No result is cached, and a child may be measured several times in one pass, so a measure
// function should be cheap and give the same answer each time.
Vec2 FlexTree::Measure(int index, float avail_width) const {
  const Node& n = nodes_[index];
  const FlexStyle& s = n.style;
  float width_avail = s.width.kind == Kind::kFixed ? s.width.value : avail_width;
  // The limits come first, so that text is wrapped at the width the box will really have.
  width_avail = Clamp(width_avail, s.min_width, s.max_width);
  Vec2 size;
  if (n.measure) {
    // The measure function sees only the content width. Offered 100 with 20 of horizontal padding,
    // it gets 80; if it answers 50, a natural box is 70 wide and a filling one 100.
    size = n.measure(std::max(0.0f, width_avail - s.padding.Horizontal()));
    size.x += s.padding.Horizontal();
    size.y += s.padding.Vertical();
    if (s.width.kind != Kind::kNatural) size.x = width_avail;
  } else {
    float content_w = std::max(0.0f, width_avail - s.padding.Horizontal());
    int count = 0;
    float natural_main = 0, natural_cross = 0;
    for (int c = n.first_child; c != kNone; c = nodes_[c].next_sibling, ++count) {
      if (s.axis == Axis::kColumn) {
        // The width is settled before the height, because wrapped text grows taller as it gets
        // narrower.
        float cw = CrossSize(c, Axis::kColumn, 0, content_w);
        const FlexStyle& cs = nodes_[c].style;
        float ch = cs.height.kind == Kind::kFixed ? cs.height.value : Measure(c, cw).y;
        ch = Clamp(ch, cs.min_height, cs.max_height);
        natural_main += ch;
        // Uses the child's own width and not `cw`, since a stretched child's `cw` is the full
        // width on offer and would make every natural column that wide.
        float natural_w = cs.width.kind == Kind::kFixed ? cs.width.value : std::min(Measure(c, content_w).x, content_w);
        natural_cross = std::max(natural_cross, natural_w);
      } else {
        const FlexStyle& cs = nodes_[c].style;
        // Follows the order of Basis: a given basis, then a fixed width, then 0 for a filling
        // child, which therefore adds nothing to the row's natural width.
        float w = cs.basis >= 0 ? cs.basis
                  : cs.width.kind == Kind::kFixed ? cs.width.value
                  : cs.width.kind == Kind::kFill   ? 0
                                                   : Measure(c, content_w).x;
        natural_main += Clamp(w, cs.min_width, cs.max_width);
      }
    }
    float gaps = count > 1 ? s.gap * static_cast<float>(count - 1) : 0;
    if (s.axis == Axis::kColumn) {
      size = {natural_cross, natural_main + gaps};
    } else if (auto lines = s.wrap ? Lines(index, content_w) : std::vector<std::vector<int>>{}; lines.size() > 1) {
      // Line after line, each as wide as its children want.
      float h = 0, w = 0;
      for (const std::vector<int>& line : lines) {
        float line_main = s.gap * static_cast<float>(line.size() - 1);
        for (int c : line) line_main += Hypothetical(c, Axis::kRow, content_w, kUnbounded);
        std::vector<float> sizes;
        float used = 0;
        // A natural row is resolved at the width its line wants and others at the full content
        // width, so growing children are measured as wide as they will be placed.
        ResolveMain(index, s.width.kind == Kind::kNatural ? std::min(line_main, content_w) : content_w, kUnbounded, sizes, used, &line);
        float line_h = 0;
        for (size_t i = 0; i < line.size(); ++i) line_h = std::max(line_h, CrossSize(line[i], Axis::kRow, sizes[i], kUnbounded));
        h += line_h;
        w = std::max(w, std::min(line_main, content_w));
      }
      size = {w, h + s.gap * static_cast<float>(lines.size() - 1)};
    } else {
      // Children are resolved at the row's own width before any height is taken, since a child
      // that shrinks may wrap onto more lines and raise the row.
      float row_main = s.width.kind == Kind::kNatural ? std::min(natural_main + gaps, content_w) : content_w;
      std::vector<float> sizes;
      float used = 0;
      ResolveMain(index, row_main, kUnbounded, sizes, used);
      float h = 0;
      int i = 0;
      for (int c = n.first_child; c != kNone; c = nodes_[c].next_sibling, ++i) {
        h = std::max(h, CrossSize(c, Axis::kRow, sizes[i], kUnbounded));
      }
      size = {std::min(natural_main + gaps, content_w), h};
    }
    size.x += s.padding.Horizontal();
    size.y += s.padding.Vertical();
    if (s.width.kind != Kind::kNatural) size.x = width_avail;
  }
  if (s.height.kind == Kind::kFixed) size.y = s.height.value;
  size.x = Clamp(size.x, s.min_width, s.max_width);
  size.y = Clamp(size.y, s.min_height, s.max_height);
  return size;
}

// The child must have a parent, whose alignment applies unless the child sets its own. `main_size`
// matters only in a row, where height depends on width; callers with a column may pass 0.
float FlexTree::CrossSize(int child, Axis axis, float main_size, float content_cross) const {
  const FlexStyle& cs = nodes_[child].style;
  const Length& cross = CrossLength(cs, axis);
  Axis cross_axis = Other(axis);
  float lo = MinOn(cs, cross_axis), hi = MaxOn(cs, cross_axis);
  if (cross.kind == Kind::kFixed) return Clamp(cross.value, lo, hi);
  const Node& parent = nodes_[nodes_[child].parent];
  Align align = cs.self != Align::kAuto ? cs.self : parent.style.align;
  // Without a finite cross size there is nothing to fill or stretch to, so such a child falls back
  // to its natural size.
  if ((cross.kind == Kind::kFill || align == Align::kStretch) && std::isfinite(content_cross)) {
    return Clamp(content_cross, lo, hi);
  }
  float natural = axis == Axis::kRow ? Measure(child, main_size).y : Measure(child, content_cross).x;
  if (std::isfinite(content_cross)) natural = std::min(natural, content_cross);
  return Clamp(natural, lo, hi);
}

// The size before growing or shrinking, with no limits applied. A given basis beats a fixed
// length, and a filling child starts at 0 so that its size comes from the free space alone.
float FlexTree::Basis(int c, Axis axis, float main, float cross) const {
  const FlexStyle& cs = nodes_[c].style;
  const Length& len = MainLength(cs, axis);
  if (cs.basis >= 0) return cs.basis;
  if (len.kind == Kind::kFixed) return len.value;
  if (len.kind == Kind::kFill) return 0;
  if (axis == Axis::kRow) return Measure(c, std::isfinite(main) ? main : kUnbounded).x;
  // A column child's height is measured at the width it will get across the column.
  return Measure(c, CrossSize(c, Axis::kColumn, 0, cross)).y;
}

float FlexTree::Hypothetical(int c, Axis axis, float main, float cross) const {
  const FlexStyle& cs = nodes_[c].style;
  return Clamp(Basis(c, axis, main, cross), MinOn(cs, axis), MaxOn(cs, axis));
}

// With a main size of 100, a gap of 10 and children of 40, 40 and 30, the first two take 90 and
// the third would need 130, so it opens a second line. A child wider than the line still gets one,
// because an empty line accepts anything. There is always at least one line, even without
// children.
std::vector<std::vector<int>> FlexTree::Lines(int index, float main) const {
  const Node& n = nodes_[index];
  std::vector<std::vector<int>> lines(1);
  const bool wraps = n.style.wrap && n.style.axis == Axis::kRow && std::isfinite(main);
  float taken = 0;
  for (int c = n.first_child; c != kNone; c = nodes_[c].next_sibling) {
    if (wraps && !lines.back().empty()) {
      float want = Hypothetical(c, Axis::kRow, main, kUnbounded);
      // Half a unit of tolerance keeps rounding errors from breaking a line that fits.
      if (taken + n.style.gap + want > main + 0.5f) {
        lines.emplace_back();
        taken = 0;
      } else {
        taken += n.style.gap;
      }
      taken += want;
    } else if (wraps) {
      taken = Hypothetical(c, Axis::kRow, main, kUnbounded);
    }
    lines.back().push_back(c);
  }
  return lines;
}

// Fills `sizes` in the order of the children, or of `only` when one line is resolved, and sets
// `used` to their sum plus the gaps. If `main` is not finite, children just keep their basis
// within their limits.
void FlexTree::ResolveMain(int index, float main, float cross, std::vector<float>& sizes, float& used,
                           const std::vector<int>* only) const {
  const Node& n = nodes_[index];
  const Axis axis = n.style.axis;
  struct Item {
    float base, grow, shrink, lo, hi;
    bool frozen = false;
  };
  std::vector<Item> items;
  auto add = [&](int c) {
    const FlexStyle& cs = nodes_[c].style;
    const Length& len = MainLength(cs, axis);
    const float base = Basis(c, axis, main, cross);
    // A box that fills its parent grows, unless its basis was given.
    const float grow = cs.basis < 0 && len.kind == Kind::kFill ? std::max(cs.grow, 1.0f) : cs.grow;
    // Children of a scrolling box keep their size and overflow, which is what gives it something
    // to scroll.
    float shrink = n.style.scroll ? 0 : cs.shrink;
    items.push_back({base, grow, shrink, MinOn(cs, axis), MaxOn(cs, axis)});
  };
  if (only) {
    for (int c : *only) add(c);
  } else {
    for (int c = n.first_child; c != kNone; c = nodes_[c].next_sibling) add(c);
  }
  size_t count = items.size();
  float gaps = count > 1 ? n.style.gap * static_cast<float>(count - 1) : 0;
  sizes.assign(count, 0);
  for (size_t i = 0; i < count; ++i) sizes[i] = Clamp(items[i].base, items[i].lo, items[i].hi);
  if (std::isfinite(main)) {
    // Distribute the free space; children that hit a limit are frozen and the rest shared again.
    for (size_t round = 0; round <= count; ++round) {
      float taken = 0, open_base = 0;
      for (size_t i = 0; i < count; ++i) {
        if (items[i].frozen) {
          taken += sizes[i];
        } else {
          open_base += items[i].base;
        }
      }
      // Frozen children count with their final size and open ones with their basis, so each round
      // shares out only what is still undecided.
      float free = main - gaps - taken - open_base;
      float total = 0;
      for (const Item& it : items) {
        // Shrinking is weighted by basis, so a larger child gives up more. For 80 and 60 in a
        // space of 110, the missing 30 is split into about 17 and 13.
        if (!it.frozen) total += free >= 0 ? it.grow : it.shrink * it.base;
      }
      // No open child can grow or shrink, so the rest of the space stays free or is overrun.
      if (total <= 0) {
        for (size_t i = 0; i < count; ++i) {
          if (!items[i].frozen) sizes[i] = Clamp(items[i].base, items[i].lo, items[i].hi);
        }
        break;
      }
      bool violated = false;
      for (size_t i = 0; i < count; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        float weight = free >= 0 ? it.grow : it.shrink * it.base;
        float want = it.base + free * weight / total;
        float got = Clamp(std::max(want, 0.0f), it.lo, it.hi);
        sizes[i] = got;
        // In a space of 100, two filling children want 50 each; if the first may be at most 30, it
        // is frozen there and the next round gives the second 70. A negative size raised to 0
        // freezes as well. Each further round has frozen at least one more child, so the rounds
        // cannot run out before all are settled.
        if (got != want) {
          it.frozen = true;
          violated = true;
        }
      }
      if (!violated) break;
    }
  }
  used = gaps;
  for (float v : sizes) used += v;
}

void FlexTree::Compute(int root, Rect bounds) { Place(root, bounds); }

// Stacks the lines from the top, each as tall as its tallest child, with the same gap between
// lines as between children. Growing, shrinking and justifying happen within each line separately.
void FlexTree::PlaceLines(int index, const Rect& content, const std::vector<std::vector<int>>& lines) {
  const FlexStyle& s = nodes_[index].style;
  float y = content.y;
  for (const std::vector<int>& line : lines) {
    std::vector<float> sizes;
    float used = 0;
    ResolveMain(index, content.w, kUnbounded, sizes, used, &line);
    float line_h = 0;
    for (size_t i = 0; i < line.size(); ++i) line_h = std::max(line_h, CrossSize(line[i], Axis::kRow, sizes[i], kUnbounded));
    float leftover = std::max(0.0f, content.w - used);
    float x = s.justify == Align::kCenter ? leftover / 2 : s.justify == Align::kEnd ? leftover : 0;
    for (size_t i = 0; i < line.size(); ++i) {
      const int c = line[i];
      // Measured again against the finished line height, so stretched children fill their line and
      // not the whole box.
      float cs = CrossSize(c, Axis::kRow, sizes[i], line_h);
      const FlexStyle& child_style = nodes_[c].style;
      Align align = child_style.self != Align::kAuto ? child_style.self : s.align;
      float offset = align == Align::kCenter ? (line_h - cs) / 2 : align == Align::kEnd ? line_h - cs : 0;
      Place(c, {content.x + x, y + offset, sizes[i], cs});
      x += sizes[i] + s.gap;
    }
    y += line_h + s.gap;
  }
  nodes_[index].content_height = nodes_[index].rect.h;
}

void FlexTree::Place(int index, Rect rect) {
  Node& n = nodes_[index];
  n.rect = rect;
  n.content_height = 0;
  if (n.first_child == kNone) return;
  const FlexStyle& s = n.style;
  Rect content{rect.x + s.padding.left, rect.y + s.padding.top, std::max(0.0f, rect.w - s.padding.Horizontal()),
               std::max(0.0f, rect.h - s.padding.Vertical())};
  const bool row = s.axis == Axis::kRow;
  // A row that fits on one line goes on below, where its children can stretch over the full
  // content height.
  if (row && s.wrap) {
    if (auto lines = Lines(index, content.w); lines.size() > 1) {
      PlaceLines(index, content, lines);
      return;
    }
  }
  float main = row ? content.w : content.h;
  float cross = row ? content.h : content.w;
  std::vector<float> sizes;
  float used = 0;
  ResolveMain(index, main, cross, sizes, used);
  if (s.scroll && used > main) {
    if (!row && s.scrollbar > 0) {
      // The bar takes its width at the right; the children are measured again beside it.
      content.w = std::max(0.0f, content.w - s.scrollbar);
      // The narrower width can make text wrap onto more lines, so the heights are resolved again
      // before the overflow is used.
      cross = content.w;
      ResolveMain(index, main, cross, sizes, used);
    }
    // Raising `main` to what the children need leaves no space missing, so they keep their sizes
    // and nothing is left over to justify.
    main = std::max(main, used);
    ResolveMain(index, main, cross, sizes, used);
  }
  // Space is left over only where no child could take it; centring 40 of it starts the first child
  // at 20.
  float leftover = std::max(0.0f, main - used);
  float pos = s.justify == Align::kCenter ? leftover / 2 : s.justify == Align::kEnd ? leftover : 0;
  int i = 0;
  for (int c = n.first_child; c != kNone; c = nodes_[c].next_sibling, ++i) {
    float cs = CrossSize(c, s.axis, sizes[i], cross);
    const FlexStyle& child_style = nodes_[c].style;
    Align align = child_style.self != Align::kAuto ? child_style.self : s.align;
    float offset = align == Align::kCenter ? (cross - cs) / 2 : align == Align::kEnd ? cross - cs : 0;
    Rect r = row ? Rect{content.x + pos, content.y + offset, sizes[i], cs}
                 : Rect{content.x + offset, content.y + pos, cs, sizes[i]};
    Place(c, r);
    pos += sizes[i] + s.gap;
  }
  // For a column this is the full height of its children with padding, which can exceed the box
  // and so gives the scroll range. A row reports its own height.
  nodes_[index].content_height = row ? rect.h : used + s.padding.Vertical();
}

}  // namespace qb::workbench::kit
