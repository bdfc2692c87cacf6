// The names of every route, and which lenient answer forms each one knows.
#pragma once

#include <string_view>

#include "base/error.h"
#include "fakecloud/fault.h"

namespace qb::fakecloud {

// An error when `route` is not a route name or `fault` asks for a form the route does not know.
Result<> CheckFault(std::string_view route, const Fault& fault);

}  // namespace qb::fakecloud
