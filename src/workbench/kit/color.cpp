/*
 * Converts colours between packed integers and the float components of `Color`, and blends and
 * tests them. Components stay straight rather than premultiplied, and clamping to 0–1 happens only
 * on packing.
 */
#include "workbench/kit/color.h"

#include <algorithm>
#include <cmath>

namespace qb::workbench::kit {

Color Hex(uint32_t rgb) {
  return {static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
          static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f};
}

Color WithAlpha(Color c, float alpha) {
  c.a = alpha;
  return c;
}

// Weighting by alpha keeps a transparent end from tinting the mix: {0, 0, 0, 0} toward opaque red
// at 0.5 gives pure red at alpha 0.5.
Color Mix(Color from, Color to, float t) {
  float a = from.a + t * (to.a - from.a);
  // A fully transparent result has no colour to recover, and `channel` would divide by zero.
  if (a <= 0) return {0, 0, 0, 0};
  auto channel = [&](float c1, float c2) { return (from.a * c1 + t * (to.a * c2 - from.a * c1)) / a; };
  return {channel(from.r, to.r), channel(from.g, to.g), channel(from.b, to.b), a};
}

float Luminance(Color c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

bool IsZero(Color c) { return c.r == 0 && c.g == 0 && c.b == 0 && c.a == 0; }

uint32_t PackABGR(Color c) {
  auto byte = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return byte(c.r) | (byte(c.g) << 8) | (byte(c.b) << 16) | (byte(c.a) << 24);
}

}  // namespace qb::workbench::kit
