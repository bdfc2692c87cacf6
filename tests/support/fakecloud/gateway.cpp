/*
 * Routes each HTTP request of both servers to its handler. Catch-all handlers pass every request
 * they get to one dispatch function per server, so path matching happens here and not in the
 * server library. Gateway and storage requests run through Serve, which applies faults, holds and
 * the journal; control requests under "/__fake/" are answered directly and bypass all of that.
 */
#include "fakecloud/gateway.h"

#include "base/crypto.h"
#include "base/strings.h"
#include "fakecloud/api_answer.h"
#include "fakecloud/business_api.h"
#include "fakecloud/dump.h"
#include "fakecloud/exchange.h"
#include "fakecloud/oss_api.h"
#include "fakecloud/routes.h"
#include "fakecloud/token_endpoint.h"

namespace qb::fakecloud {
namespace {

// Relative to the configured base path, which DispatchGateway strips before comparing.
constexpr std::string_view kTokenPath = "/kelvaron-server-auth/oauth2/token";

void Reply(httplib::Response& res, int status, const json::Json& body) {
  res.status = status;
  res.set_content(json::Dump(body, 2), "application/json");
}

// Adds every fault of `doc` (one object or a list, each with its "route"), or none when one of
// them is invalid.
Result<size_t> AddFaults(ServerContext& ctx, const json::Json& doc) {
  // Collected first and queued only after the whole list has passed, so an error in the third
  // fault leaves the first two unqueued as well.
  std::vector<std::pair<std::string, Fault>> parsed;
  const json::Json list = doc.is_array() ? doc : json::Json::array({doc});
  for (const json::Json& item : list) {
    auto fault = FaultFromJson(item);
    if (!fault) return Fail(fault.error());
    auto route = json::StringMember(item, "route");
    if (!route) return Fail(Error("fault: route is required"));
    if (auto ok = CheckFault(*route, *fault); !ok) return Fail(ok.error());
    parsed.emplace_back(*route, *fault);
  }
  for (auto& [route, fault] : parsed) ctx.faults.Add(route, fault);
  return parsed.size();
}

// The control routes of a running fake, for scripts and end-to-end tests. They need the control
// key, which only the address file (owner-only) and the library API hand out.
void HandleControl(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  // The header must be there exactly once; a request that repeats it gets 403 even when one of the
  // values is right.
  if (req.get_header_value_count("X-Fake-Control") != 1 ||
      !ConstantTimeEqual(req.get_header_value("X-Fake-Control"), ctx.control_key)) {
    return Reply(res, 403, {{"error", "control key required in X-Fake-Control"}});
  }
  if (req.method == "GET" && req.path == "/__fake/state") return Reply(res, 200, DumpState(ctx));
  if (req.method == "GET" && req.path == "/__fake/journal") return Reply(res, 200, ctx.journal.ToJson());
  if (req.method == "POST" && req.path == "/__fake/faults") {
    auto doc = json::Parse(req.body);
    if (!doc) return Reply(res, 400, {{"error", doc.error().Text()}});
    auto added = AddFaults(ctx, *doc);
    if (!added) return Reply(res, 400, {{"error", added.error().Text()}});
    return Reply(res, 200, {{"added", *added}});
  }
  if (req.method == "POST" && req.path == "/__fake/dump") {
    auto written = WriteDumpFile(ctx);
    // The request itself is well formed, so a dump that cannot be written, for instance because no
    // file is configured, is reported as a conflict.
    if (!written) return Reply(res, 409, {{"error", written.error().Text()}});
    return Reply(res, 200, {{"file", ctx.options.dump_file}});
  }
  Reply(res, 404, {{"error", "no such control route"}});
}

void DispatchGateway(ServerContext& ctx, const httplib::Request& req, httplib::Response& res) {
  // Tested before the base path is stripped, so the control routes stay at the root whatever base
  // path is set.
  if (HasPrefix(req.path, "/__fake/")) return HandleControl(ctx, req, res);
  const std::string& base = ctx.options.base_path;
  std::string rel;
  // The added slash keeps "/apix/a" from matching the base "/api". The slash stays in rel:
  // "/api/a" gives "/a". A path outside the base leaves rel empty and ends as "Unknown".
  if (HasPrefix(req.path, base + "/")) rel = req.path.substr(base.size());
  if (rel == kTokenPath) {
    // Only the size is journalled because this body carries credentials, and a fault may answer
    // before the handler can replace the text.
    return Serve(ctx, req, res, "Token", JournalSize(req), [&](Exchange& ex) { return HandleToken(ctx, ex); });
  }
  if (auto match = rel.empty() ? std::nullopt : MatchBusinessRoute(req.method, rel)) {
    return Serve(ctx, req, res, std::string(match->route->name), JournalText(req),
                 [&](Exchange& ex) { return HandleBusiness(ctx, ex, *match); });
  }
  // Unmatched requests pass through Serve too, so a test can find them in the journal.
  Serve(ctx, req, res, "Unknown", JournalSize(req), [](Exchange&) { return Refusal(404, 404, "资源不存在"); });
}

template <class F>
void InstallAll(httplib::Server& server, F dispatch) {
  auto handler = [dispatch](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
  // A POST, PUT or PATCH without Content-Length or Transfer-Encoding has an empty body; the
  // server library would refuse it before any handler sees it, so it is dispatched here.
  server.set_pre_routing_handler([dispatch](const httplib::Request& req, httplib::Response& res) {
    bool has_body_method = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    if (!has_body_method || req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
      // Lets the library read the body and go on to the catch-all handlers below.
      return httplib::Server::HandlerResponse::Unhandled;
    }
    dispatch(req, res);
    // Ends the routing, so the request is not dispatched a second time.
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Patch(".*", handler);
  server.Options(".*", handler);
}

}  // namespace

// The handlers keep a reference to ctx, so it must outlive the server.
void InstallGatewayRoutes(httplib::Server& server, ServerContext& ctx) {
  InstallAll(server, [&ctx](const httplib::Request& req, httplib::Response& res) { DispatchGateway(ctx, req, res); });
}

void InstallOssRoutes(httplib::Server& server, ServerContext& ctx) {
  InstallAll(server, [&ctx](const httplib::Request& req, httplib::Response& res) {
    // Every storage request goes through Serve, and the journal starts with the body's size
    // because the body may be file content.
    Serve(ctx, req, res, OssRouteName(req.method), JournalSize(req), [&](Exchange& ex) { return HandleOss(ctx, ex); });
  });
}

}  // namespace qb::fakecloud
