/*
 * Reads a regular file through one descriptor that the stream owns from Open until Close. Close
 * sets fd_ to -1, and from then on Size and Read fail with EBADF.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "datasource/stream.h"

namespace qb::datasource {

Result<std::unique_ptr<FileReadStream>> FileReadStream::Open(const std::string& path) {
  auto fd = OpenRegularFile(path);
  if (!fd) return Fail(fd.error());
  return std::unique_ptr<FileReadStream>(new FileReadStream(*fd, path));
}

FileReadStream::~FileReadStream() { (void)Close(); }

Result<int64_t> FileReadStream::Size() const {
  if (fd_ < 0) return Fail(MakePathError("stat", path_, EBADF));
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(MakePathError("stat", path_, errno));
  return static_cast<int64_t>(st.st_size);
}

Result<size_t> FileReadStream::Read(std::span<char> buffer) {
  if (fd_ < 0) return Fail(MakePathError("read", path_, EBADF));
  // This 0 does not mean the end of the file, since nothing was asked for.
  if (buffer.empty()) return size_t{0};
  while (true) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    // A read interrupted by a signal before any byte arrived is simply repeated.
    if (errno != EINTR) return Fail(MakePathError("read", path_, errno));
  }
}

Result<> FileReadStream::Close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  // Cleared before closing, so the destructor or a second Close cannot close a reused descriptor
  // number.
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return Fail(MakePathError("close", path_, errno));
  return {};
}

}  // namespace qb::datasource
