/*
 * Collects the route names once, from the business route table and three fixed names, and checks a
 * fault's route and answer shape against what is declared.
 */
#include "fakecloud/routes.h"

#include <algorithm>

#include "fakecloud/business_api.h"
#include "fakecloud/fake_cloud.h"
#include "fakecloud/token_endpoint.h"

namespace qb::fakecloud {

const std::vector<std::string>& RouteNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out{"Token"};
    for (const BusinessRoute& r : BusinessRoutes()) out.emplace_back(r.name);
    out.emplace_back("OssPut");
    out.emplace_back("OssGet");
    return out;
  }();
  return names;
}

Result<> CheckFault(std::string_view route, const Fault& fault) {
  const auto& names = RouteNames();
  // Comes first, so an unknown route fails for every kind of fault.
  if (std::find(names.begin(), names.end(), route) == names.end()) {
    return Fail(Errorf("fakecloud: unknown route %q", route));
  }
  // Other kinds of fault carry no shape to check, and "ids_as_text" is accepted on each known
  // route without being listed.
  if (fault.kind != FaultKind::kShape || fault.shape == "ids_as_text") return {};
  bool known = false;
  if (route == "Token") {
    for (std::string_view s : kTokenShapes) known = known || s == fault.shape;
  }
  for (const BusinessRoute& r : BusinessRoutes()) {
    if (r.name != route) continue;
    for (std::string_view s : r.shapes) known = known || s == fault.shape;
  }
  if (!known) return Fail(Errorf("fakecloud: route %s knows no answer shape %q", route, fault.shape));
  return {};
}

}  // namespace qb::fakecloud
