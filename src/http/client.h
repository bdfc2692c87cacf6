// The program's one HTTP client (libcurl underneath).
//
// Every client has a time-out for the whole exchange, never follows redirects, trusts the
// system's certificate store (SSL_CERT_FILE / SSL_CERT_DIR are honoured, as OpenSSL does),
// takes proxies from the environment (never for loopback hosts), speaks HTTP/2 where a TLS
// server offers it, asks for gzip (and only gzip) and decodes it transparently, and reuses
// connections across requests.
// A Client is safe to use from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace qb::http {

// Header names compared without regard to case; a Set replaces every earlier value.
class Headers {
 public:
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  std::optional<std::string> Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& All() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

// A request body read in pieces (a file of any size is never held in memory whole).
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Fills up to `n` bytes; gives 0 at the end, or an error that aborts the request.
  virtual Result<size_t> Read(char* buffer, size_t n) = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // An in-memory body; when set, it is sent (also when empty).
  std::optional<std::string> body;
  // A streamed body, read during the exchange; not owned. `body_size` < 0 sends it without a
  // declared length (chunked).
  BodySource* body_stream = nullptr;
  int64_t body_size = -1;
  // The answer is read up to this many bytes; the rest is not read (`truncated` is set).
  size_t max_response_bytes = 10 * 1024 * 1024;
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  bool truncated = false;
  // Connections this exchange had to open (0 when it reused one).
  int64_t new_connections = 0;
};

// The payload of a transport failure (no HTTP answer was read).
struct TransportError {
  std::string method;
  std::string url;
  int curl_code = 0;
  bool timeout = false;          // the client's time-out expired
  bool name_resolution = false;  // the host name did not resolve
  bool connect_failed = false;   // no connection was made: the request was never sent
  bool unreachable = false;      // the host refused the connection or could not be reached
  bool connection_lost = false;  // the peer reset or closed the connection before its answer
  bool tls_certificate = false;  // the peer's certificate was not trusted or not valid for it
  // No secure connection could be negotiated, for another reason than the certificate or a lost
  // connection; a plain-http port addressed with https fails so ("wrong version number").
  bool tls_handshake = false;
  std::string detail;            // the transport's own description of the failure

  // A failure of the network itself (no connection, a name that does not resolve, a reset or
  // dropped connection, a time-out), which may pass when tried again. A refused certificate, a
  // failed TLS negotiation or a malformed request is not one.
  bool Network() const { return timeout || name_resolution || unreachable || connection_lost; }
};

struct ClientOptions {
  // Time-out for the whole exchange, connection and answer included.
  std::chrono::milliseconds timeout{15000};
  std::string user_agent = "quillbridge/0.1.0";
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Performs one exchange. Any HTTP status is a Response (callers judge it). A transport
  // failure is an error carrying TransportError, with a text like Go's that names the address
  // as it may be shown (RedactURL: no user information, query or fragment):
  //   Post "https://host/path": <reason>
  // When `ctx` ends first, the error wraps ErrCanceled() or ErrDeadlineExceeded() instead.
  Result<Response> Do(const Context& ctx, const Request& request);

  std::chrono::milliseconds timeout() const { return options_.timeout; }

 private:
  struct Pool;
  ClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

// True when the error holds a TransportError that reports a time-out.
bool IsTimeout(const Error& e);
// True when the error holds a TransportError that is a failure of the network itself
// (TransportError::Network).
bool IsNetworkFailure(const Error& e);
// True when the error holds a TransportError for a certificate that was not accepted.
bool IsCertificateFailure(const Error& e);

}  // namespace qb::http
