// The small HTTP client of Zotero's local API: read-only GETs against a base address on the
// loopback interface, made only by a successful probe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "http/client.h"

namespace qb::datasource::zotero {

// Where Zotero serves its local API unless told otherwise.
inline constexpr std::string_view kDefaultApiBase = "http://localhost:23119/api/";
// The limit on each whole exchange with the local API, body included.
inline constexpr std::chrono::milliseconds kApiRequestTimeout{10000};
// JSON answers are read up to this many bytes; what lies beyond is not read.
inline constexpr size_t kMaxJsonBytes = 64 * 1024 * 1024;

// "zotero: local API is disabled": Zotero runs but refuses its local API (403 to the probe).
const Error& ErrLocalAPIDisabled();

// `base` without its trailing slashes and with exactly one.
std::string NormalizeApiBase(std::string_view base);

// A "file://" URL's path, percent-decoded ("+" stays a plus; a malformed escape leaves the rest
// undecoded). Whatever follows "file://" is the path, so a host name there is kept. Any other
// text is given unchanged.
std::string FileURLToPath(std::string_view text);

// True for a path the reader may open: absolute and without NUL bytes.
bool IsLocalAbsolutePath(std::string_view path);

class ApiClient {
 public:
  // Asks base + "users/0/items?limit=1" once (the answer's body is not read). Gives a client
  // for an answer 200 carrying "Zotero-Server-ID". Errors: ErrLocalAPIDisabled() for 403,
  // "zotero: response missing Zotero-Server-ID header", "zotero: probe returned %d" for another
  // status, "zotero: local API did not respond: %w" without an answer (the cause carries
  // http::TransportError, or the context's error), "zotero: build probe request failed: %w" for
  // a base that is not an http(s) address. `timeout` limits each exchange of the client.
  static Result<std::unique_ptr<ApiClient>> Probe(const Context& ctx, std::string_view base,
                                                  std::chrono::milliseconds timeout = kApiRequestTimeout);

  const std::string& base() const { return base_; }
  const std::string& server_id() const { return server_id_; }
  const std::string& api_version() const { return api_version_; }

  // GETs base + `path` and hands the parsed answer to `decode`. Errors: "zotero: build request
  // failed: %w", "zotero: request failed: %w", "zotero: %s returned %d" (path, status) for any
  // status but 200, "zotero: response parse failed (%s): %w" (path, cause) when the body is not
  // JSON or `decode` fails.
  Result<> GetJSON(const Context& ctx, std::string_view path, const std::function<Result<>(const json::Json&)>& decode);

  // The local path of attachment `key`'s file, asked of Zotero through
  // "users/0/items/<key>/file/view/url" (an answer 200 whose body is a file URL; a 302 whose
  // "Location" is one is taken too). Redirects are never followed. Errors: "zotero: attachment
  // location request failed: %w", "zotero: attachment location missing Location header",
  // "zotero: attachment location returned %d (expected 200)", "zotero: attachment location %q
  // is not a local file".
  Result<std::string> ItemFileLocation(const Context& ctx, std::string_view key);

 private:
  ApiClient(std::string base, std::chrono::milliseconds timeout);

  std::string base_;
  std::chrono::milliseconds timeout_;
  http::Client http_;
  std::string server_id_;
  std::string api_version_;
};

}  // namespace qb::datasource::zotero
