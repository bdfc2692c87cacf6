/*
 * Finds the socket under a request and shuts it down. A TLS request names its descriptor through
 * OpenSSL; otherwise FindSocket searches the process's descriptors by port pair. The descriptor is
 * not closed, as it still belongs to the server library.
 */
#include "fakecloud/close_connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qb::fakecloud {
namespace {

// Host byte order; -1 for other families, such as Unix sockets.
int PortOf(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return -1;
}

// The descriptor of the connection whose local and peer ports are the request's. The server
// library does not hand its sockets to handlers, so the process's descriptors are searched.
int FindSocket(int local_port, int remote_port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", and the descriptor of this directory scan.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    struct stat st {};
    if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof(local), peer_len = sizeof(peer);
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    // Fails for the listening socket, which has no peer.
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    // A client in the same process holds the mirrored pair, so comparing in this order picks the
    // server's end.
    if (PortOf(local) == local_port && PortOf(peer) == remote_port) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

bool CloseConnection(const httplib::Request& req) {
  int fd = -1;
  if (req.ssl != nullptr) fd = SSL_get_fd(req.ssl);
  if (fd < 0) fd = FindSocket(req.local_port, req.remote_port);
  if (fd < 0) return false;
  return shutdown(fd, SHUT_RDWR) == 0;
}

}  // namespace qb::fakecloud
