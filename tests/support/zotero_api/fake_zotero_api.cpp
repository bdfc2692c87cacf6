/*
 * Serves a Zotero library over HTTP on loopback, and offers a second server that answers with
 * bytes that are not HTTP. Each request first passes PreRoute, which logs it, lets a test's
 * intercept answer in its place and refuses it while the API is off. What remains goes to a Serve
 * method, which checks the parameters, opens a LibraryView of its own and writes the answer. The
 * log and the intercept are shared between the test and the server's threads under mu; Gate lets
 * one thread wait for another.
 */
#include "zotero_api/fake_zotero_api.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>

#include "base/json.h"
#include "base/strings.h"
#include "zotero_api/library_view.h"

namespace qb::zotero_api {
namespace {

// With the charset, the server library leaves the answer uncompressed, as Zotero does.
constexpr const char* kJsonType = "application/json; charset=utf-8";
// Zotero takes at most this many keys in one "itemKey" parameter.
constexpr size_t kMaxItemKeys = 50;

}  // namespace

// Handlers hold a raw pointer to this object, so it lives on the heap and keeps its address when
// ownership moves into FakeZoteroApi. The options and port are set before the server listens and
// are read without a lock afterwards.
struct FakeZoteroApi::Impl {
  Options options;
  httplib::Server server;
  std::jthread thread;
  int port = 0;
  // Atomic because a test may switch it while server threads read it.
  std::atomic<bool> enabled{true};
  mutable std::mutex mu;
  Intercept intercept;
  std::vector<std::string> requests;

  std::string BaseURL() const { return Sprintf("http://127.0.0.1:%d/api/", port); }

  // Opened per request, so pool threads share no view and each request opens the data folder
  // afresh.
  Result<std::unique_ptr<LibraryView>> View() const { return LibraryView::Open(options.data_dir, BaseURL()); }

  // The server ID is the configured one if set, else the one stored in the library, else a fixed
  // text. With send_server_id off, the version header still goes out.
  void Headers(httplib::Response& res, LibraryView& view) const {
    res.set_header("Zotero-API-Version", options.api_version);
    if (!options.send_server_id) return;
    std::string id = options.server_id;
    if (id.empty()) {
      auto stored = view.StoredServerID();
      if (stored && *stored) id = **stored;
    }
    res.set_header("Zotero-Server-ID", id.empty() ? "fakeserverid" : id);
  }

  static void Text(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "text/plain");
  }

  // A non-negative integer parameter; false (after answering 400) when it is not one.
  static bool IntParam(const httplib::Request& req, httplib::Response& res, const char* name,
                       std::optional<int64_t>& out) {
    // An absent parameter is fine and leaves out empty, so the caller picks the default.
    if (!req.has_param(name)) return true;
    auto v = Atoi(req.get_param_value(name));
    // "since=0" passes, while "since=-1" is answered with 400.
    if (!v || *v < 0) {
      Text(res, 400, Sprintf("Invalid '%s' value", name));
      return false;
    }
    out = *v;
    return true;
  }

  static bool FormatOK(const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("format") || req.get_param_value("format") == "json") return true;
    Text(res, 400, "Invalid 'format' value");
    return false;
  }

  // Parameters are checked before the library is opened. The chain stops at the first bad one,
  // which has already written its 400, so the handler just returns.
  void ServeItems(const httplib::Request& req, httplib::Response& res, bool top_only) const {
    std::optional<int64_t> since, start, limit;
    if (!FormatOK(req, res) || !IntParam(req, res, "since", since) || !IntParam(req, res, "start", start) ||
        !IntParam(req, res, "limit", limit))
      return;
    ItemQuery query;
    query.top_only = top_only;
    query.since = since.value_or(0);
    query.start = start.value_or(0);
    // Stays optional, so that no limit remains distinct from a limit of 0.
    query.limit = limit;
    if (req.has_param("itemKey")) {
      // Empty pieces are dropped: "A,,B" asks for A and B, and "," leaves no key and gets a 400
      // below. Repeated keys each count towards the maximum, so 50 pass and 51 do not.
      for (const std::string& key : Split(req.get_param_value("itemKey"), ","))
        if (!key.empty()) query.keys.push_back(key);
      if (query.keys.size() > kMaxItemKeys)
        return Text(res, 400, Sprintf("Too many keys in 'itemKey' (at most %d)", static_cast<int>(kMaxItemKeys)));
      if (query.keys.empty()) return Text(res, 400, "Invalid 'itemKey' value");
    }
    if (req.has_param("itemType")) {
      std::string type = req.get_param_value("itemType");
      // A leading minus turns the filter round: "-note" excludes the type "note", and "note" asks
      // for it.
      query.exclude_type = HasPrefix(type, "-");
      query.item_type = query.exclude_type ? type.substr(1) : type;
    }
    auto view = View();
    if (!view) return Text(res, 500, view.error().Text());
    auto listing = (*view)->Items(query);
    if (!listing) return Text(res, 500, listing.error().Text());
    Headers(res, **view);
    res.set_header("Total-Results", std::to_string(listing->total));
    res.status = 200;
    res.set_content(json::Dump(listing->records), kJsonType);
  }

  void ServeCollections(const httplib::Request& req, httplib::Response& res) const {
    std::optional<int64_t> start, limit;
    if (!FormatOK(req, res) || !IntParam(req, res, "start", start) || !IntParam(req, res, "limit", limit)) return;
    auto view = View();
    if (!view) return Text(res, 500, view.error().Text());
    auto listing = (*view)->Collections(start.value_or(0), limit);
    if (!listing) return Text(res, 500, listing.error().Text());
    Headers(res, **view);
    res.set_header("Total-Results", std::to_string(listing->total));
    res.status = 200;
    res.set_content(json::Dump(listing->records), kJsonType);
  }

  void ServeFileURL(const httplib::Request& req, httplib::Response& res) const {
    auto view = View();
    if (!view) return Text(res, 500, view.error().Text());
    // matches[1] is the item key captured by the route's pattern. A failed lookup gives 500, a
    // lookup without a URL 404, and a found one is sent as the plain text body.
    auto url = (*view)->FileURL(req.matches[1].str());
    if (!url) return Text(res, 500, url.error().Text());
    Headers(res, **view);
    if (!*url) return Text(res, 404, "Not found");
    Text(res, 200, **url);
  }

  // Runs before routing, so requests to unknown paths and refused ones are logged as well. Handled
  // ends the request here; Unhandled passes it on to the routes.
  httplib::Server::HandlerResponse PreRoute(const httplib::Request& req, httplib::Response& res) {
    SeenRequest seen{req.method, req.path, req.target};
    Intercept hook;
    {
      std::lock_guard lock(mu);
      requests.push_back(req.target);
      // Copied so that it runs without the lock. A hook may block for long or call Requests(),
      // which would deadlock if mu were still held.
      hook = intercept;
    }
    // Asked before the enabled check, so a hook can answer even while the API is off. A hook that
    // gives no answer lets the request continue.
    if (hook) {
      if (auto answer = hook(seen)) {
        res.status = answer->status;
        for (const auto& [name, value] : answer->headers) res.set_header(name, value);
        res.set_content(answer->body, answer->content_type);
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (!enabled.load()) {
      Text(res, 403, "Local API is not enabled");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }
};

FakeZoteroApi::FakeZoteroApi(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// stop() makes the listening thread return, and the join must finish before impl_ goes, since the
// handlers use it.
FakeZoteroApi::~FakeZoteroApi() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<FakeZoteroApi>> FakeZoteroApi::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->enabled = impl->options.api_enabled;
  Impl* self = impl.get();
  httplib::Server& server = impl->server;
  // Four workers, so a request held up in an intercept leaves others to be served. The server
  // takes ownership of the queue.
  server.new_task_queue = [] { return new httplib::ThreadPool(4); };
  server.set_tcp_nodelay(true);  // headers and body go out in separate writes
  server.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) { return self->PreRoute(req, res); });
  // Patterns must match the whole path, so this route does not catch "/items/top".
  server.Get("/api/users/0/items",
             [self](const httplib::Request& req, httplib::Response& res) { self->ServeItems(req, res, false); });
  server.Get("/api/users/0/items/top",
             [self](const httplib::Request& req, httplib::Response& res) { self->ServeItems(req, res, true); });
  server.Get("/api/users/0/collections",
             [self](const httplib::Request& req, httplib::Response& res) { self->ServeCollections(req, res); });
  // For ".../items/ABCD2345/file/view/url" the group captures "ABCD2345"; a key cannot contain a
  // slash.
  server.Get(R"(/api/users/0/items/([^/]+)/file/view/url)",
             [self](const httplib::Request& req, httplib::Response& res) { self->ServeFileURL(req, res); });
  // Gives unrouted paths a body; answers that already have one keep it.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404 && res.body.empty()) res.set_content("Not found", "text/plain");
  });

  // The system picks a free port, so servers can run side by side. Binding comes before the thread
  // starts, so the port is known to the handlers from the first request.
  impl->port = server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) return Fail(Error("fake zotero: cannot listen on 127.0.0.1"));
  impl->thread = std::jthread([self] { self->server.listen_after_bind(); });
  // Waits up to about five seconds for the listening loop. The destructor's stop() has an effect
  // on a running server, so Start must not hand one over earlier.
  for (int i = 0; i < 5000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server.is_running()) return Fail(Error("fake zotero: server did not start"));
  return std::unique_ptr<FakeZoteroApi>(new FakeZoteroApi(std::move(impl)));
}

int FakeZoteroApi::port() const { return impl_->port; }

std::string FakeZoteroApi::base_url() const { return impl_->BaseURL(); }

void FakeZoteroApi::SetEnabled(bool enabled) { impl_->enabled = enabled; }

// Applies to requests that arrive later; one that has already copied the old hook finishes with
// it.
void FakeZoteroApi::SetIntercept(Intercept intercept) {
  std::lock_guard lock(impl_->mu);
  impl_->intercept = std::move(intercept);
}

// Returns a copy, so the caller can go through it while requests keep coming. Each entry is the
// full target, query string included.
std::vector<std::string> FakeZoteroApi::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

void FakeZoteroApi::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

// The flag is set under the lock, so a waiter that has just checked it cannot miss the wake-up. It
// stays set, and a Wait that comes after Open returns true at once.
void Gate::Open() {
  {
    std::lock_guard lock(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

// Returns false when the time runs out with the gate still closed.
bool Gate::Wait(std::chrono::milliseconds max_wait) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, max_wait, [this] { return open_; });
}

Result<std::unique_ptr<GarbageServer>> GarbageServer::Start() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(Error("garbage server: socket failed"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  // Port 0 lets the system choose, and getsockname then overwrites addr with the port it chose. A
  // failure of any of the three calls closes the socket here, as no object owns it yet.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return Fail(Error("garbage server: cannot listen on 127.0.0.1"));
  }
  return std::unique_ptr<GarbageServer>(new GarbageServer(fd, ntohs(addr.sin_port)));
}

// The thread starts in the body, after fd_ and port_ are set. It handles one connection at a time.
GarbageServer::GarbageServer(int fd, int port) : fd_(fd), port_(port) {
  thread_ = std::jthread([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{fd_, POLLIN, 0};
      // Wakes at least every 50 ms while idle to check for a stop request; a blocking accept would
      // keep the destructor waiting for a client.
      if (::poll(&p, 1, 50) <= 0) continue;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      char buffer[1024];
      pollfd in{conn, POLLIN, 0};
      // Takes in the request before answering, waiting at most a second. Closing a socket with
      // unread data can reset the connection, and the client might then lose the reply.
      if (::poll(&in, 1, 1000) > 0) (void)::read(conn, buffer, sizeof(buffer));
      // An array rather than a pointer, so sizeof gives its length; the write leaves out the final
      // null byte.
      static constexpr char kGarbage[] = "\x16\x03\x01 not http at all \xff\xfe\r\n\r\n";
      (void)::write(conn, kGarbage, sizeof(kGarbage) - 1);
      ::close(conn);
    }
  });
}

// The thread must have ended before the descriptor is closed, or it could poll a number the system
// has since given to another file.
GarbageServer::~GarbageServer() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

std::string GarbageServer::base_url() const { return Sprintf("http://127.0.0.1:%d/api/", port_); }

}  // namespace qb::zotero_api
