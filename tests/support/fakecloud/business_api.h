// The business API of the gateway: its routes, the checks every call passes, and the
// operations over the model.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fakecloud/body_schema.h"
#include "fakecloud/exchange.h"

namespace qb::fakecloud {

struct BusinessCall;
using BusinessHandler = Answer (*)(BusinessCall& call);

struct BusinessRoute {
  std::string_view name;
  std::string_view method;
  // Path below the gateway's base path; "{id}" matches a base-10 integer, "{suffix}" and
  // "{md5}" any non-empty segment.
  std::string_view pattern;
  bool has_body;
  std::span<const MemberSpec> members;
  std::span<const std::string_view> shapes;  // lenient answer forms besides "ids_as_text"
  BusinessHandler handler;
};

const std::vector<BusinessRoute>& BusinessRoutes();

struct RouteMatch {
  const BusinessRoute* route = nullptr;
  bool method_allowed = false;
  std::map<std::string, std::string, std::less<>> params;
};

// The route whose pattern matches `path` (preferring one whose method also matches).
std::optional<RouteMatch> MatchBusinessRoute(std::string_view method, std::string_view path);

// Checks the request as the gateway does, then performs the operation.
Answer HandleBusiness(ServerContext& ctx, Exchange& ex, const RouteMatch& match);

}  // namespace qb::fakecloud
