/*
 * Draws the avatar by falling back from the fetched image to an initial and then to the default
 * picture, each branch returning once it has drawn. A corner radius of half the size makes each a
 * circle.
 */
#include "workbench/kit/avatar.h"

#include <cmath>

#include "base/strings.h"
#include "workbench/kit/images.h"

namespace qb::workbench::kit {

std::string Initial(std::string_view name) {
  if (name.empty()) return "";
  size_t n = 0;
  DecodeRune(name, 0, &n);
  return std::string(name.substr(0, n));
}

void AvatarView(Ui& ui, float size, const AvatarInfo& info) {
  int px = static_cast<int>(std::lround(size));
  if (auto bitmap = Images().Avatar(info.reference, info.bytes, px)) {
    ui.Image(bitmap, size, size, size / 2);
    return;
  }
  // The first non-empty name wins: no nickname and the account "mia" give "m".
  std::string_view name = !info.nickname.empty() ? info.nickname : !info.account.empty() ? info.account : info.username;
  if (!name.empty()) {
    const Theme& t = ui.theme();
    ui.Row({.width = Fixed(size), .height = Fixed(size), .shrink = 0, .align = Align::kCenter, .justify = Align::kCenter,
            .background = t.primary, .radius = size / 2},
           [&] { ui.Text(Initial(name), {.size = 13, .bold = true, .color = t.on_primary}); });
    return;
  }
  ui.Image(Images().DefaultAvatar(px), size, size, size / 2);
}

}  // namespace qb::workbench::kit
