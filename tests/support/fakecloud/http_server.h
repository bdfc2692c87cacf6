// One HTTP(S) server of the fake on 127.0.0.1, serving on its own thread with a pool of
// workers, so that a delayed request never holds the others up.
#pragma once

#include <memory>
#include <thread>

#include <httplib.h>

#include "base/error.h"

namespace qb::fakecloud {

class HttpServer {
 public:
  // Binds `server` (routes already installed) to 127.0.0.1:`port` (0: any free port) and starts
  // serving; connections are accepted when this returns.
  static Result<std::unique_ptr<HttpServer>> Start(std::unique_ptr<httplib::Server> server, int port, int threads,
                                                   int keep_alive_seconds);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // Stops accepting, lets the workers finish and joins the serving thread. Idempotent.
  void Stop();

 private:
  HttpServer(std::unique_ptr<httplib::Server> server, int port);
  std::unique_ptr<httplib::Server> server_;
  int port_;
  std::jthread thread_;
};

// An HTTPS server with the given PEM certificate and key; nullptr when they do not load.
std::unique_ptr<httplib::Server> MakeTlsServer(const std::string& cert_pem, const std::string& key_pem);

}  // namespace qb::fakecloud
