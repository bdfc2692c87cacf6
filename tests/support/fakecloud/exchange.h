// The path of one request through the fake: latency, the route's next scripted fault, the holds
// before the handler, the handler, the holds after it, the after-effect faults, the answer and
// the journal entry. Once the fake is stopped, the path ends at the next step with the
// connection closed and no answer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

#include "fakecloud/server_context.h"

namespace qb::fakecloud {

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

// One request being handled.
struct Exchange {
  const httplib::Request& req;
  std::string route;
  // Lenient answer form requested by a shape fault ("" for the normal form).
  std::string shape;
  bool ids_as_text = false;
  // What the journal keeps of the request body; the handler replaces it where the body holds
  // secrets or file content.
  std::string journal_body;
};

using ExchangeHandler = std::function<Answer(Exchange&)>;

// Runs `handler` for `req` as `route` and writes the answer into `res`. `journal_body` is what
// the journal keeps of the body unless the handler replaces it; it must hold no secret, since a
// scripted fault may answer before the handler runs.
void Serve(ServerContext& ctx, const httplib::Request& req, httplib::Response& res, const std::string& route,
           std::string journal_body, const ExchangeHandler& handler);

// The body as the journal keeps it for routes whose bodies hold no secret: whole when small,
// else only its size.
std::string JournalText(const httplib::Request& req);
// Only the size of the body.
std::string JournalSize(const httplib::Request& req);

// The path of a request target without its query.
std::string TargetPath(const httplib::Request& req);

}  // namespace qb::fakecloud
