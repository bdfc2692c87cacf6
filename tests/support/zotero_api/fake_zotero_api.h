// A fake of Zotero's local HTTP API for tests, on 127.0.0.1 with a port the system picks. It
// serves My Library of a Zotero data directory (a database built by zotero_fixture) the way
// Zotero 10 answers:
//   GET /api/users/0/items?itemType=[-]<type>&itemKey=K1,K2,...&since=&start=&limit=&format=json
//       ("itemKey" takes at most 50 keys, else 400; "since" 0 filters nothing)
//   GET /api/users/0/items/top?...  (the same, without child attachments, notes and annotations)
//   GET /api/users/0/collections?start=&limit=&format=json
//   GET /api/users/0/items/<key>/file/view/url   (200 and the file URL, or 404)
// with the headers "Zotero-API-Version", "Zotero-Server-ID" and "Total-Results"; 403 for every
// request while the API is disabled; 404 for anything else (including ".../file/location").
// The database is opened afresh for each request, so changes made between requests are seen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace qb::zotero_api {

struct Options {
  std::string data_dir;       // holds the "zotero.sqlite" served
  bool api_enabled = true;    // false: 403 to everything, as Zotero with its local API off
  // The server id; empty takes the one the database keeps (Zotero 10), else "fakeserverid".
  std::string server_id;
  bool send_server_id = true;  // false leaves "Zotero-Server-ID" out
  std::string api_version = "3";
};

// A request as the fake saw it.
struct SeenRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query as sent
};

// A canned answer that replaces the fake's own.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

// Called for every request before the fake answers it; an answer given is sent instead. May
// block (to let a client time out); the fake's workers are few, so release it before the fake
// is destroyed.
using Intercept = std::function<std::optional<Answer>(const SeenRequest&)>;

class FakeZoteroApi {
 public:
  static Result<std::unique_ptr<FakeZoteroApi>> Start(Options options);
  // Stops serving and joins the server thread.
  ~FakeZoteroApi();
  FakeZoteroApi(const FakeZoteroApi&) = delete;
  FakeZoteroApi& operator=(const FakeZoteroApi&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>/api/"
  std::string base_url() const;

  void SetEnabled(bool enabled);
  void SetIntercept(Intercept intercept);
  // The targets requested so far, in order.
  std::vector<std::string> Requests() const;
  void ClearRequests();

 private:
  struct Impl;
  explicit FakeZoteroApi(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A gate that blocking intercepts wait at until the test opens it (or `max_wait` passes).
class Gate {
 public:
  void Open();
  // True when opened, false when `max_wait` passed first.
  bool Wait(std::chrono::milliseconds max_wait);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A TCP listener on 127.0.0.1 that answers every connection with bytes that are not HTTP and
// closes it: another program on the API's port.
class GarbageServer {
 public:
  static Result<std::unique_ptr<GarbageServer>> Start();
  ~GarbageServer();
  GarbageServer(const GarbageServer&) = delete;
  GarbageServer& operator=(const GarbageServer&) = delete;
  std::string base_url() const;

 private:
  GarbageServer(int fd, int port);
  int fd_;
  int port_;
  std::jthread thread_;
};

}  // namespace qb::zotero_api
