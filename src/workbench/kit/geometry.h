// Points, sizes and boxes in the window's logical pixels (y grows downward).
#pragma once

namespace qb::workbench::kit {

struct Vec2 {
  float x = 0, y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  float Right() const { return x + w; }
  float Bottom() const { return y + h; }
  Vec2 Center() const { return {x + w / 2, y + h / 2}; }
  bool Contains(Vec2 p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Edges {
  float top = 0, right = 0, bottom = 0, left = 0;
  static constexpr Edges All(float v) { return {v, v, v, v}; }
  // Top and bottom `v`, left and right `h`.
  static constexpr Edges Sym(float v, float h) { return {v, h, v, h}; }
  float Horizontal() const { return left + right; }
  float Vertical() const { return top + bottom; }
};

}  // namespace qb::workbench::kit
