// Structural checks of a screenshot: it is not blank, and colours appear where the layout puts
// them. Golden images would break on every font or spacing change; these do not.
#pragma once

#include <string>

#include "workbench/kit/color.h"
#include "workbench/kit/geometry.h"
#include "workbench/platform/window.h"

namespace qb::workbench::screenshots {

// How many distinct colours the picture holds (a blank or single-colour frame has one).
size_t DistinctColours(const platform::Pixels& p);
// The colour at (x, y), opaque.
kit::Color ColourAt(const platform::Pixels& p, int x, int y);
// Whether two colours differ by at most `tolerance` (0–255) in every channel.
bool Near(kit::Color a, kit::Color b, int tolerance = 3);
// How many pixels inside `box` are near `colour`.
size_t PixelsNear(const platform::Pixels& p, const kit::Rect& box, kit::Color colour, int tolerance = 24);
// Writes the picture as a PNG file.
bool WritePng(const std::string& path, const platform::Pixels& p);

}  // namespace qb::workbench::screenshots
