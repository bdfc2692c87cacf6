#include "fakecloud/http_server.h"

#include <openssl/pem.h>

#include <chrono>

namespace qb::fakecloud {

HttpServer::HttpServer(std::unique_ptr<httplib::Server> server, int port) : server_(std::move(server)), port_(port) {}

HttpServer::~HttpServer() { Stop(); }

Result<std::unique_ptr<HttpServer>> HttpServer::Start(std::unique_ptr<httplib::Server> server, int port, int threads,
                                                      int keep_alive_seconds) {
  if (!server || !server->is_valid()) return Fail(Error("fakecloud: server could not be set up"));
  size_t workers = static_cast<size_t>(threads < 1 ? 1 : threads);
  server->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server->set_keep_alive_timeout(keep_alive_seconds);
  // Answers go out at once (no Nagle delay on loopback), and a client may keep one connection for
  // a whole run, as it would with the real service.
  server->set_tcp_nodelay(true);
  server->set_keep_alive_max_count(100000);
  int bound = port;
  if (port == 0) {
    bound = server->bind_to_any_port("127.0.0.1");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    bound = -1;
  }
  if (bound <= 0) return Fail(Errorf("fakecloud: cannot listen on 127.0.0.1:%d", port));
  std::unique_ptr<HttpServer> self(new HttpServer(std::move(server), bound));
  httplib::Server* raw = self->server_.get();
  self->thread_ = std::jthread([raw] { raw->listen_after_bind(); });
  // stop() only takes effect once the accept loop runs, so wait for it before handing out.
  for (int i = 0; i < 5000 && !raw->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!raw->is_running()) return Fail(Error("fakecloud: server did not start"));
  return self;
}

void HttpServer::Stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::unique_ptr<httplib::Server> MakeTlsServer(const std::string& cert_pem, const std::string& key_pem) {
  BIO* cert_bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  std::unique_ptr<httplib::Server> server;
  // The server takes its own references to the certificate and the key.
  if (cert != nullptr && key != nullptr) server = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return server;
}

}  // namespace qb::fakecloud
