// The account's avatar as the account area and the sign-in pages show it.
#pragma once

#include <string>
#include <string_view>

#include "workbench/kit/ui.h"

namespace qb::workbench::kit {

struct AvatarInfo {
  std::string_view reference;  // the avatar reference whose image `bytes` holds
  std::string_view bytes;      // the encoded image, empty when none was fetched
  std::string_view nickname, account, username;
};

// The avatar image in a circle; without one, the first character of the nickname, the account
// or the user name on the brand colour; without a name, the default avatar.
void AvatarView(Ui& ui, float size, const AvatarInfo& info);

// The first character (one code point) of `name`, case unchanged.
std::string Initial(std::string_view name);

}  // namespace qb::workbench::kit
