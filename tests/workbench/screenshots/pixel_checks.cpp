/*
 * Reads RGBA pictures, four bytes a pixel in rows without padding, to count colours, sample a
 * point or save a PNG. PixelsNear clips its box to the picture, then puts each pixel through
 * ColourAt and Near.
 */
#include "pixel_checks.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace qb::workbench::screenshots {

size_t DistinctColours(const platform::Pixels& p) {
  std::unordered_set<uint32_t> seen;
  // Alpha is left out of the key, and an incomplete last pixel is skipped.
  for (size_t i = 0; i + 3 < p.rgba.size(); i += 4) {
    seen.insert(static_cast<uint32_t>(p.rgba[i]) | (static_cast<uint32_t>(p.rgba[i + 1]) << 8) |
                (static_cast<uint32_t>(p.rgba[i + 2]) << 16));
  }
  return seen.size();
}

kit::Color ColourAt(const platform::Pixels& p, int x, int y) {
  // A point outside the picture yields a default Color instead of an out-of-range read.
  if (x < 0 || y < 0 || x >= p.width || y >= p.height) return {};
  size_t o = (static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 4;
  return {p.rgba[o] / 255.0f, p.rgba[o + 1] / 255.0f, p.rgba[o + 2] / 255.0f, 1};
}

bool Near(kit::Color a, kit::Color b, int tolerance) {
  // Rounding to 0–255 steps undoes the division in ColourAt: 128/255 compares as 128.
  auto d = [](float x, float y) { return std::abs(std::lround(x * 255) - std::lround(y * 255)); };
  return d(a.r, b.r) <= tolerance && d(a.g, b.g) <= tolerance && d(a.b, b.b) <= tolerance;
}

size_t PixelsNear(const platform::Pixels& p, const kit::Rect& box, kit::Color colour, int tolerance) {
  size_t n = 0;
  // The casts drop fractions: x 10.6 with w 5 covers columns 10 to 14.
  int x0 = std::max(0, static_cast<int>(box.x)), y0 = std::max(0, static_cast<int>(box.y));
  int x1 = std::min(p.width, static_cast<int>(box.x + box.w)), y1 = std::min(p.height, static_cast<int>(box.y + box.h));
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) n += Near(ColourAt(p, x, y), colour, tolerance);
  }
  return n;
}

bool WritePng(const std::string& path, const platform::Pixels& p) {
  return stbi_write_png(path.c_str(), p.width, p.height, 4, p.rgba.data(), p.width * 4) != 0;
}

}  // namespace qb::workbench::screenshots
