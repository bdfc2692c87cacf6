// The flex layout of rows and columns: pure logic, no drawing.
//
// A tree of boxes, each with a direction for its children, a width and a height (natural, fixed
// or filling), grow, shrink and basis along its parent's main axis, minimum and maximum sizes,
// padding, a gap between children and the alignment of its children on both axes. Leaves
// report their natural size for an available width (a wrapping paragraph grows taller when
// narrower). `Compute` gives every box its rectangle inside the bounds of the root.
//
// The rules follow CSS flexbox closely enough for the window's pages:
//  - the main-axis size starts from the basis (explicit, else a fixed size, else the natural
//    size; a box that fills its parent's main axis starts from 0 and grows);
//  - free space goes to growing children by their grow factors, a shortfall is taken from
//    shrinking children in proportion to shrink × basis; minimum and maximum sizes hold;
//  - on the cross axis a box is fixed, fills the parent's content, or takes its natural size,
//    and is placed by the parent's (or its own) alignment;
//  - a scrolling box lays its children out at their natural main size, however tall.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "workbench/kit/geometry.h"

namespace qb::workbench::kit {

enum class Axis : uint8_t { kRow, kColumn };
enum class Align : uint8_t { kAuto, kStart, kCenter, kEnd, kStretch };

struct Length {
  enum class Kind : uint8_t { kNatural, kFixed, kFill };
  Kind kind = Kind::kNatural;
  float value = 0;
};
constexpr Length Natural() { return {}; }
constexpr Length Fixed(float v) { return {Length::Kind::kFixed, v}; }
constexpr Length Fill() { return {Length::Kind::kFill, 0}; }

inline constexpr float kUnbounded = std::numeric_limits<float>::infinity();

struct FlexStyle {
  Axis axis = Axis::kColumn;
  Length width, height;
  float grow = 0;
  float shrink = 1;
  float basis = -1;  // below 0: from the size
  float min_width = 0, min_height = 0;
  float max_width = kUnbounded, max_height = kUnbounded;
  Edges padding;
  float gap = 0;
  Align align = Align::kStart;    // children on the cross axis
  Align justify = Align::kStart;  // children on the main axis, when nothing grows
  Align self = Align::kAuto;      // this box on its parent's cross axis
  bool scroll = false;            // children keep their natural main size (a scroll area)
  // A scroll area's bar: once the children overflow, they are laid out this much narrower.
  float scrollbar = 0;
  // A row whose children go on further lines, `gap` apart, when they do not fit side by side
  // at their bases (their least widths, for children that grow from nothing).
  bool wrap = false;
};

// A leaf's natural size for an available width.
using MeasureFn = std::function<Vec2(float avail_width)>;

class FlexTree {
 public:
  static constexpr int kNone = -1;

  // Adds a box as the last child of `parent` (kNone for a root) and gives its index.
  int Add(int parent, const FlexStyle& style, MeasureFn measure = {});
  void Clear();
  size_t size() const { return nodes_.size(); }

  const FlexStyle& Style(int node) const { return nodes_[node].style; }
  const Rect& Box(int node) const { return nodes_[node].rect; }
  int FirstChild(int node) const { return nodes_[node].first_child; }
  int NextSibling(int node) const { return nodes_[node].next_sibling; }
  int Parent(int node) const { return nodes_[node].parent; }

  // The natural outer size of a box for an available width.
  Vec2 Measure(int node, float avail_width) const;
  // Lays out `root` and everything under it inside `bounds`.
  void Compute(int root, Rect bounds);
  // The height the children of a scrolling box take (its content height).
  float ContentHeight(int node) const { return nodes_[node].content_height; }

 private:
  struct Node {
    FlexStyle style;
    MeasureFn measure;
    int parent = kNone, first_child = kNone, last_child = kNone, next_sibling = kNone;
    Rect rect;
    float content_height = 0;
  };
  struct Line;

  // Main-axis sizes of the children of `node` (or of those in `only`, in that order) inside a
  // content box of `main` × `cross`.
  void ResolveMain(int node, float main, float cross, std::vector<float>& sizes, float& used,
                   const std::vector<int>* only = nullptr) const;
  // A child's flex basis along `axis` before its limits: its basis, fixed length, 0 when it
  // fills, else its measured content.
  float Basis(int child, Axis axis, float main, float cross) const;
  // A child's size along its parent's main axis before growing or shrinking, within its limits.
  float Hypothetical(int child, Axis axis, float main, float cross) const;
  // The children of a wrapping row, line by line, for a content width of `main`; one line for
  // any other box.
  std::vector<std::vector<int>> Lines(int node, float main) const;
  float CrossSize(int child, Axis axis, float main_size, float content_cross) const;
  void Place(int node, Rect rect);
  // Places the children of a wrapping row that takes more than one line.
  void PlaceLines(int node, const Rect& content, const std::vector<std::vector<int>>& lines);

  std::vector<Node> nodes_;
};

}  // namespace qb::workbench::kit
