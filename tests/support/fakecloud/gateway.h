// The gateway's request dispatch: the token endpoint and the business API below the base path,
// and the control routes under "/__fake/".
#pragma once

#include <httplib.h>

#include "fakecloud/server_context.h"

namespace qb::fakecloud {

void InstallGatewayRoutes(httplib::Server& server, ServerContext& ctx);
void InstallOssRoutes(httplib::Server& server, ServerContext& ctx);

}  // namespace qb::fakecloud
