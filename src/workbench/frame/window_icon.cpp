#include "workbench/frame/window_icon.h"

#include "workbench/kit/images.h"

namespace qb::workbench {

void SetWindowIcon(platform::WindowSettings& settings) {
  const kit::Image& logo = kit::Images().LogoImage();
  // The icon is square and at most 1024 pixels a side.
  if (logo.width != logo.height || logo.width <= 1 || logo.width > 1024) return;
  settings.icon_size = logo.width;
  settings.icon_rgba.resize(logo.rgba.size());
  for (size_t i = 0; i < logo.rgba.size(); ++i) settings.icon_rgba[i] = static_cast<uint8_t>(logo.rgba[i] / 257);
}

}  // namespace qb::workbench
