// One plain TCP connection to a server on loopback, kept open across requests: the requests are
// written as text and the answers read back as text, so a test decides exactly when each request
// goes out on a connection the server already holds.
#pragma once

#include <chrono>
#include <string>

namespace qb::fakecloud::testing {

class RawConnection {
 public:
  // Connects to 127.0.0.1:`port`; `ok()` says whether it did. Reads wait at most `read_timeout`.
  explicit RawConnection(int port, std::chrono::milliseconds read_timeout = std::chrono::seconds(60));
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Writes `request` whole; false when the connection refused it.
  bool Send(const std::string& request);
  // One answer: its head and a body of the length its Content-Length names; what arrived
  // before the connection closed when it closes first ("" when nothing did).
  std::string ReadAnswer();
  // Everything until the server closes the connection (or a read times out).
  std::string ReadToEnd();

 private:
  int fd_ = -1;
  std::string pending_;  // read past the last answer
};

}  // namespace qb::fakecloud::testing
