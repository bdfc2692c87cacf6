#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/crypto.h"
#include "base/strings.h"
#include "captcha/captcha.h"
#include "captcha/escape.h"
#include "captcha/pages.h"
#include "captcha/result_slot.h"
#include "captcha/routes.h"
#include "captcha/wait_timeout.h"
#include "logging/logger.h"

namespace qb::captcha {

const Error& ErrNotConfigured() {
  static const Error e("captcha: prefix/scene_id not configured");
  return e;
}

const Error& ErrTimeout() {
  static const Error e("captcha: verification timed out");
  return e;
}

const Error& ErrCancelled() {
  static const Error e("captcha: verification cancelled");
  return e;
}

const Error& ErrEmptyParam() {
  static const Error e("captcha: empty captchaVerifyParam");
  return e;
}

bool Config::Enabled() const { return !TrimSpace(Prefix).empty() && !TrimSpace(SceneID).empty(); }

Config FromSettings(const config::CaptchaConfig& settings) {
  Config c;
  c.Prefix = settings.Prefix;
  c.SceneID = settings.SceneID;
  c.Region = settings.Region;
  c.SDKURL = settings.SDKURL;
  c.Timeout = std::chrono::milliseconds(settings.TimeoutMS);
  return c;
}

std::chrono::milliseconds ResolveTimeout(std::chrono::milliseconds requested, std::chrono::milliseconds configured) {
  if (requested.count() > 0) return requested;
  if (configured.count() > 0) return configured;
  return kDefaultTimeout;
}

namespace {

// A client that sends nothing for this long while its request is being read is dropped.
constexpr auto kReadTimeout = std::chrono::seconds(5);
// One request per connection, and a connection that sends nothing is closed after this many
// seconds: an idle connection would otherwise hold up stopping the server.
constexpr size_t kRequestsPerConnection = 1;
constexpr time_t kIdleConnectionSeconds = 1;
// How long Close waits for requests in progress.
constexpr auto kCloseLimit = std::chrono::seconds(2);

// steady_clock::now() + d without overflowing for very long time-outs.
std::chrono::steady_clock::time_point After(std::chrono::milliseconds d) {
  auto now = std::chrono::steady_clock::now();
  auto room = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
  return d >= room ? std::chrono::steady_clock::time_point::max() : now + d;
}

}  // namespace

struct Session::State {
  PageSettings page;
  std::string url;
  std::chrono::milliseconds timeout{0};
  ResultSlot slot;
  httplib::Server server;
  // The run-once guard shared by Close and the end of serving after a failure.
  std::atomic<bool> closed{false};
  std::mutex mu;
  std::condition_variable serving_cv;
  bool serving_ended = false;
  // Declared last: joined in the destructor's body, before the members it uses are destroyed.
  std::jthread serving;

  ~State() {
    Shutdown();
    if (serving.joinable()) serving.join();
  }

  bool ServingEnded() {
    std::lock_guard lock(mu);
    return serving_ended;
  }

  // The body of the serving thread.
  void Serve() {
    bool normal_end = server.listen_after_bind();
    if (!normal_end && !closed.exchange(true)) {
      logging::Warn("captcha page server stopped serving");
      slot.Close();  // a waiting Wait ends with ErrCancelled
    }
    {
      std::lock_guard lock(mu);
      serving_ended = true;
    }
    serving_cv.notify_all();
  }

  void Shutdown() {
    if (closed.exchange(true)) return;
    slot.RefuseOffers();
    if (!serving.joinable()) return;  // never served
    server.stop();
    std::unique_lock lock(mu);
    serving_cv.wait_for(lock, kCloseLimit, [this] { return serving_ended; });
  }
};

Result<Session> Begin(const Config& config) {
  if (!config.Enabled()) return Fail(ErrNotConfigured());
  if (auto ok = CheckTemplates(); !ok) return Fail(Errorf("captcha: page template invalid: %w", ok.error()));

  auto state = std::make_shared<Session::State>();
  state->page.Prefix = config.Prefix;
  state->page.SceneID = config.SceneID;
  state->page.Region = config.Region.empty() ? std::string(kDefaultRegion) : config.Region;
  state->page.SDKURL = config.SDKURL.empty() ? std::string(kDefaultSDKURL) : config.SDKURL;
  state->page.Token = HexEncode(RandomBytes(16));
  state->timeout = config.Timeout;
  if (!IsHTTPURL(state->page.SDKURL)) {
    logging::Warn("captcha script address is not an http(s) URL; the page cannot load the slider",
                  {{"length", state->page.SDKURL.size()}});
  }

  httplib::Server& server = state->server;
  InstallRoutes(server, state->page, state->slot);
  server.set_read_timeout(kReadTimeout);
  server.set_keep_alive_max_count(kRequestsPerConnection);
  server.set_keep_alive_timeout(kIdleConnectionSeconds);
  server.set_payload_max_length(kMaxFormBytes);

  errno = 0;
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    int err = errno;
    std::string reason = err != 0 ? std::system_category().message(err) : "no port available";
    return Fail(Errorf("captcha: listen loopback failed: %w", Error("listen tcp 127.0.0.1:0: " + reason)));
  }
  state->url = Sprintf("http://127.0.0.1:%d/?t=%s", port, state->page.Token);

  Session::State* raw = state.get();
  state->serving = std::jthread([raw] { raw->Serve(); });
  // Stopping only takes effect once the accept loop runs, so hand the session out after that.
  while (!server.is_running() && !raw->ServingEnded()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  return Session(std::move(state));
}

const std::string& Session::URL() const { return state_->url; }

Result<std::string> Session::Wait(const Context& ctx, std::chrono::milliseconds timeout) const {
  std::shared_ptr<State> state = state_;  // keeps the session alive while waiting
  if (auto err = ctx.Err()) return Fail(*err);
  auto until = After(ResolveTimeout(timeout, state->timeout));
  auto wake = until;
  if (auto deadline = ctx.Deadline(); deadline && *deadline < wake) wake = *deadline;

  std::string value;
  switch (state->slot.Take(ctx.StopToken(), wake, value)) {
    case ResultSlot::Outcome::kValue:
      if (TrimSpace(value).empty()) return Fail(ErrCancelled());
      return value;
    case ResultSlot::Outcome::kClosed:
      return Fail(ErrCancelled());
    case ResultSlot::Outcome::kStopped:
    case ResultSlot::Outcome::kTimedOut:
      break;
  }
  if (auto err = ctx.Err()) return Fail(*err);
  return Fail(ErrTimeout());
}

void Session::Close() const { state_->Shutdown(); }

Result<std::string> Solve(const Context& ctx, const Config& config, const Opener& opener) {
  auto session = Begin(config);
  if (!session) return Fail(session.error());
  struct CloseOnExit {
    const Session& s;
    ~CloseOnExit() { s.Close(); }
  } close_on_exit{*session};

  Result<> opened = opener ? opener(session->URL()) : Fail(Error("captcha: no browser opener"));
  if (!opened) return Fail(Errorf("captcha: open browser failed: %w", opened.error()));
  return session->Wait(ctx, config.Timeout);
}

}  // namespace qb::captcha
