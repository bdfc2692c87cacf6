// The object storage: signed PUTs of objects into the fake's bucket and plain GETs of public
// objects, answered with the storage service's XML errors.
#pragma once

#include <string>

#include "fakecloud/exchange.h"

namespace qb::fakecloud {

// "OssPut", "OssGet" or "Unknown" for a request of this method.
std::string OssRouteName(const std::string& method);

Answer HandleOss(ServerContext& ctx, Exchange& ex);

}  // namespace qb::fakecloud
