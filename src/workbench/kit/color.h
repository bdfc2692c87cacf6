// Colours as the kit draws them: four floating-point components in 0–1, straight alpha.
#pragma once

#include <cstdint>

namespace qb::workbench::kit {

struct Color {
  float r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

// An opaque colour from a 0xRRGGBB value.
Color Hex(uint32_t rgb);
// The same colour with another alpha.
Color WithAlpha(Color c, float alpha);
// The alpha-weighted mix of `from` toward `to` by `t` (0 gives `from`, 1 gives `to`): the
// result's alpha is a1 + t (a2 − a1) and each channel (a1 c1 + t (a2 c2 − a1 c1)) / alpha.
Color Mix(Color from, Color to, float t);
// Relative luminance 0.2126 R + 0.7152 G + 0.0722 B of the straight components.
float Luminance(Color c);
bool IsZero(Color c);
// Packed 0xAABBGGRR, the byte order the renderer takes.
uint32_t PackABGR(Color c);

}  // namespace qb::workbench::kit
