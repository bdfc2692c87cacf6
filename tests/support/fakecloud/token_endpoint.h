// The OAuth2 token endpoint: grants "password" (with the captcha result) and "refresh_token".
#pragma once

#include "fakecloud/exchange.h"

namespace qb::fakecloud {

// Answer shapes a shape fault may ask of the token endpoint.
inline constexpr const char* kTokenShapes[] = {"data_camel", "no_refresh_token"};

Answer HandleToken(ServerContext& ctx, Exchange& ex);

}  // namespace qb::fakecloud
