// The fake cloud on loopback with a signed-in session, and the engine's cloud interfaces over
// the real client and uploader talking to it. Shared by the engine's tests, its reliability
// suite and the sync benchmark.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "auth/manager.h"
#include "fakecloud/fake_cloud.h"
#include "folioscribe/client.h"
#include "http/client.h"
#include "syncengine/cloud.h"

namespace qb::syncengine::testing {

inline constexpr int64_t kRigWorkspace = 7;

struct CloudRigOptions {
  // Time-out of every exchange, business calls and uploads.
  std::chrono::milliseconds http_timeout{15000};
  // Worker threads of each fake server.
  int threads = 8;
};

// A signed-in client of the fake: its own HTTP clients, token manager, business client and
// uploader, fulfilling the engine's interfaces.
struct CloudConnection {
  std::shared_ptr<http::Client> business_http;
  std::shared_ptr<http::Client> upload_http;
  std::shared_ptr<auth::Manager> manager;
  std::shared_ptr<folioscribe::Client> client;
  std::shared_ptr<ServerAPI> api;
  std::shared_ptr<Uploader> uploader;
};

class CloudRig {
 public:
  // Starts the fake, points SSL_CERT_FILE at its test CA (the HTTP clients read it when they are
  // made), signs in and builds the client and the uploader.
  static Result<std::unique_ptr<CloudRig>> Start(CloudRigOptions options = {});
  ~CloudRig();

  fakecloud::FakeCloud& fake() { return *fake_; }
  std::shared_ptr<ServerAPI> api() const { return conn_.api; }
  std::shared_ptr<Uploader> uploader() const { return conn_.uploader; }
  // A further signed-in client of its own (a process of its own needs one).
  Result<CloudConnection> Connect() const;
  // A signed-in client of a rig's fake running elsewhere (another process), at `gateway_url`.
  // SSL_CERT_FILE must name that fake's test CA before the call.
  static Result<CloudConnection> ConnectTo(const std::string& gateway_url, std::chrono::milliseconds http_timeout);
  // The workspace as the fake dumps it.
  json::Json Workspace() const;

 private:
  CloudRig() = default;
  CloudRigOptions options_;
  std::unique_ptr<fakecloud::FakeCloud> fake_;
  CloudConnection conn_;
};

}  // namespace qb::syncengine::testing
