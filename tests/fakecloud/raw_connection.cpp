/*
 * Exchanges raw text over one blocking loopback socket and cuts the incoming bytes into HTTP
 * answers. The constructor connects and sets the receive timeout, and Send writes a request.
 * ReadAnswer reads until a head and its announced body are there and leaves surplus bytes in
 * pending_. Both read methods take pending_ first, so they can be mixed without losing bytes.
 */
#include "raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <strings.h>

namespace qb::fakecloud::testing {
namespace {

// The value of Content-Length in an answer's head; 0 when it names none.
size_t ContentLength(const std::string& head) {
  size_t pos = 0;
  // Starting after the first line break skips the status line; stepping past each break keeps the
  // search moving.
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    constexpr const char* kName = "content-length:";
    if (strncasecmp(head.c_str() + pos, kName, 15) == 0) return std::strtoul(head.c_str() + pos + 15, nullptr, 10);
  }
  return 0;
}

}  // namespace

RawConnection::RawConnection(int port, std::chrono::milliseconds read_timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // 1500 ms becomes 1 s and 500000 µs. A zero timeval would mean no timeout.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(read_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((read_timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure fd_ stays -1, so ok() is false and the destructor closes nothing.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::Send(const std::string& request) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < request.size()) {
    // The kernel may take just a part, hence the loop. MSG_NOSIGNAL turns a closed peer into an
    // error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

std::string RawConnection::ReadAnswer() {
  std::string got = std::move(pending_);
  pending_.clear();
  auto complete = [&]() -> size_t {
    size_t head_end = got.find("\r\n\r\n");
    if (head_end == std::string::npos) return 0;
    // With the blank line found at 38 and Content-Length 5, the answer is 38 + 4 + 5 = 47 bytes. A
    // whole answer has at least 4 bytes, so 0 can mean "not yet".
    size_t whole = head_end + 4 + ContentLength(got.substr(0, head_end + 2));
    return got.size() >= whole ? whole : 0;
  };
  char buf[4096];
  while (complete() == 0) {
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
  size_t whole = complete();
  pending_ = got.substr(whole);
  got.resize(whole);
  return got;
}

std::string RawConnection::ReadToEnd() {
  std::string got = std::move(pending_);
  pending_.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace qb::fakecloud::testing
