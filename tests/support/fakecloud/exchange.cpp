#include "fakecloud/exchange.h"

#include "fakecloud/close_connection.h"

namespace qb::fakecloud {
namespace {

struct InFlight {
  explicit InFlight(std::atomic<int>& n) : count(n) { ++count; }
  ~InFlight() { --count; }
  std::atomic<int>& count;
};

// Answers below this size go out uncompressed whatever the client accepts, as web servers
// commonly send them: compressing a few hundred bytes costs both sides more than it saves.
constexpr size_t kCompressFrom = 1024;

void Write(const Answer& answer, httplib::Response& res) {
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  if (answer.body.empty()) return;
  if (answer.body.size() >= kCompressFrom) {
    res.set_content(answer.body, answer.content_type.c_str());
    return;
  }
  // The server library compresses a body set as content; one of a fixed length given through a
  // provider goes out as it is.
  res.set_content_provider(answer.body.size(), answer.content_type.c_str(),
                           [body = answer.body](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(body.data() + offset, length);
                           });
}

}  // namespace

std::string TargetPath(const httplib::Request& req) {
  size_t q = req.target.find('?');
  return q == std::string::npos ? req.target : req.target.substr(0, q);
}

std::string JournalText(const httplib::Request& req) {
  constexpr size_t kMaxKept = 64 * 1024;
  return req.body.size() <= kMaxKept ? req.body : JournalSize(req);
}

std::string JournalSize(const httplib::Request& req) { return "<" + std::to_string(req.body.size()) + " bytes>"; }

void Serve(ServerContext& ctx, const httplib::Request& req, httplib::Response& res, const std::string& route,
           std::string journal_body, const ExchangeHandler& handler) {
  InFlight in_flight(ctx.in_flight);
  if (auto latency = ctx.faults.Latency(route); latency.count() > 0) ctx.stop.WaitFor(latency);

  std::optional<Fault> fault = ctx.faults.Take(route, req.body);
  Exchange ex{req, route, "", ctx.options.ids_as_text, std::move(journal_body)};
  JournalEntry entry;
  entry.route = route;
  entry.method = req.method;
  entry.path = TargetPath(req);
  entry.accept_language = req.get_header_value("Accept-Language");
  entry.fault = fault ? FaultKindName(fault->kind) : "";

  // The journal entry is written before the connection is closed, so a client that sees the
  // close can already find the request in the journal.
  auto finish = [&](std::optional<Answer> answer) {
    if (answer) Write(*answer, res);
    entry.status = answer ? answer->status : 0;
    entry.body = ex.journal_body;
    ctx.journal.Add(std::move(entry));
    if (!answer) CloseConnection(req);
  };
  auto fault_answer = [&]() {
    return Answer{fault->status, fault->body, fault->content_type, {}};
  };
  // A stopped service is gone: a request that waited through the stop, or that comes after it
  // on a connection the server still holds, is not applied if it was not yet, and is not
  // answered; its connection is closed.
  auto stopped = [&] { return ctx.stop.Stopped(); };

  if (stopped()) return finish(std::nullopt);
  if (fault) {
    switch (fault->kind) {
      case FaultKind::kStatus:
        return finish(fault_answer());
      case FaultKind::kClose:
        return finish(std::nullopt);
      case FaultKind::kDelay:
        ctx.stop.WaitFor(fault->delay);
        break;
      case FaultKind::kShape:
        ex.shape = fault->shape;
        if (ex.shape == "ids_as_text") ex.ids_as_text = true;
        break;
      default:
        break;
    }
  }
  ctx.holds.Pass(route, HoldPoint::kBeforeEffect);
  if (stopped()) return finish(std::nullopt);
  Answer answer = handler(ex);
  ctx.holds.Pass(route, HoldPoint::kAfterEffect);
  if (stopped()) return finish(std::nullopt);
  if (fault) {
    switch (fault->kind) {
      case FaultKind::kStatusAfterEffect:
        return finish(fault_answer());
      case FaultKind::kStallAfterEffect:
        if (!ctx.stop.WaitFor(fault->delay)) return finish(std::nullopt);
        break;
      case FaultKind::kCloseAfterEffect:
        return finish(std::nullopt);
      default:
        break;
    }
  }
  finish(std::move(answer));
}

}  // namespace qb::fakecloud
