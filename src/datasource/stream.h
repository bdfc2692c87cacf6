// Readable streams handed out for attachment files. Files may be hundreds of MiB, so readers
// take them in pieces into a buffer of their own; nothing reads a whole file into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"

namespace qb::datasource {

// A source of bytes read front to back. Used by one thread at a time.
class ReadStream {
 public:
  virtual ~ReadStream() = default;

  // Reads up to `buffer.size()` bytes into `buffer` and gives how many were read. 0 with a
  // non-empty buffer means the end of the stream; a failed read gives an error, and the stream
  // should then be closed.
  virtual Result<size_t> Read(std::span<char> buffer) = 0;
  // Releases the stream. Later calls do nothing; the destructor closes an open stream too.
  virtual Result<> Close() = 0;
};

// A stream over a regular local file opened read-only.
class FileReadStream final : public ReadStream {
 public:
  // Opens `path` read-only. Anything but a regular file (a folder, a pipe, a device) is refused,
  // so a reader can never block on a pipe or read forever from a device. Errors carry
  // `PathError` and, for a missing file, `ErrNotExist()`.
  static Result<std::unique_ptr<FileReadStream>> Open(const std::string& path);

  ~FileReadStream() override;
  FileReadStream(const FileReadStream&) = delete;
  FileReadStream& operator=(const FileReadStream&) = delete;

  // The file's size now, read from the open file.
  Result<int64_t> Size() const;
  Result<size_t> Read(std::span<char> buffer) override;
  Result<> Close() override;

 private:
  FileReadStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace qb::datasource
