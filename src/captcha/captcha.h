// The captcha page server: a small page on the loopback interface that shows the captcha
// vendor's slider and hands its result (captchaVerifyParam) back to the program.
//
// A Session serves one solving attempt on 127.0.0.1 with a port the system picks and a
// one-time token that every request must carry; it accepts at most one result. Sign-in passes
// the result on to the token endpoint.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "config/config.h"

namespace qb::captcha {

// "captcha: prefix/scene_id not configured"
const Error& ErrNotConfigured();
// "captcha: verification timed out"
const Error& ErrTimeout();
// "captcha: verification cancelled"
const Error& ErrCancelled();
// "captcha: empty captchaVerifyParam": for callers classifying sign-in failures; the page
// server itself refuses an empty result and never delivers one.
const Error& ErrEmptyParam();

inline constexpr std::string_view kDefaultRegion = config::kDefaultCaptchaRegion;
inline constexpr std::string_view kDefaultSDKURL = config::kDefaultCaptchaSDKURL;
inline constexpr std::chrono::milliseconds kDefaultTimeout{180000};

struct Config {
  std::string Prefix;   // the deployment's identity at the captcha vendor
  std::string SceneID;  // the deployment's scene at the captcha vendor
  std::string Region;   // "cn" when empty
  // The vendor's browser script; kDefaultSDKURL when empty. Only an http(s) address is placed
  // in the page: any other one loads nothing, and the page shows its load failure.
  std::string SDKURL;
  std::chrono::milliseconds Timeout{0};  // for Wait; 0 or less: 180 s

  // True when Prefix and SceneID are both non-empty after trimming white space.
  bool Enabled() const;
};

// The captcha settings of the loaded configuration as a Config (captcha.timeout_ms becomes
// Timeout).
Config FromSettings(const config::CaptchaConfig& settings);

// One running captcha page. A Session is a handle: copies share the same page, and any copy
// may be used from any thread (one thread may Wait while another Closes). When the last copy
// goes, the page is closed and its serving thread joined.
class Session {
 public:
  // "http://127.0.0.1:<port>/?t=<token>": the page address, holding the one-time token.
  const std::string& URL() const;

  // Waits for the result. The time-out is `timeout` when above 0, else the session's, else
  // 180 s. Gives the result text; the context's error when it ends first; ErrTimeout when the
  // time-out passes first; ErrCancelled when serving failed. A result is handed out once.
  // Close does not end a Wait: it still returns at its time-out or when its context ends.
  Result<std::string> Wait(const Context& ctx, std::chrono::milliseconds timeout) const;

  // Stops the server: it stops accepting at once, requests in progress are given up to 2 s to
  // finish, and a result that still arrives is dropped. Later calls do nothing.
  void Close() const;

  // Same page (copies of one session compare equal).
  bool operator==(const Session& other) const { return state_ == other.state_; }

 private:
  struct State;
  friend Result<Session> Begin(const Config& config);
  explicit Session(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Starts a page server. Errors: ErrNotConfigured when the config is not Enabled;
// "captcha: listen loopback failed: ..." when no loopback port can be opened.
Result<Session> Begin(const Config& config);

// Given the page address, opens it for the user (a browser window); an error when it cannot.
using Opener = std::function<Result<>(const std::string& url)>;

// The whole flow for an external browser: Begin, open the page with `opener`, Wait with the
// config's time-out, and Close on every way out. A missing opener fails with "captcha: no
// browser opener". Errors: those of Begin and Wait, and "captcha: open browser failed: ..."
// when the opener fails.
Result<std::string> Solve(const Context& ctx, const Config& config, const Opener& opener);

}  // namespace qb::captcha
