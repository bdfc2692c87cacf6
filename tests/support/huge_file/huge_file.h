// A file of gigabytes standing where a small file belongs, for tests of code that must refuse
// it without reading it. The file is sparse (made with ftruncate): it takes no disk space.
//
// While a ReadGuard lives it watches one process (this one, or the program under test): when
// that process's memory grows by more than kMemoryBound, or the guard outlives its safety net,
// the file is cut to nothing, so that a read of it ends and the test goes on to fail instead of
// hanging or exhausting the machine's memory. Code that refuses the file reads nothing of it and
// never trips the guard. The net catches a fault; it measures nothing.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "base/error.h"

namespace qb::huge_file {

inline constexpr int64_t kHugeFileSize = int64_t{4} << 30;
inline constexpr int64_t kMemoryBound = int64_t{256} << 20;

// Makes a sparse file of `size` bytes at `path`; its folder must exist.
Result<> MakeSparseFile(const std::string& path, int64_t size = kHugeFileSize);

// What tells whether a file was touched: the same file (device and inode) of the same size,
// with the same data blocks and modification time; for a symbolic link, its target.
struct FileState {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t size = 0;
  int64_t blocks = 0;
  int64_t mtime_ns = 0;
  std::string link_target;  // empty unless a symbolic link
  bool operator==(const FileState&) const = default;
};
// For test failures: "inode 12, 4294967296 bytes, 0 blocks, mtime 1800000000123456789".
void PrintTo(const FileState& state, std::ostream* os);
// The state of what stands at `path` itself (a link is not followed); nullopt when nothing does.
std::optional<FileState> StateOf(const std::string& path);

class ReadGuard {
 public:
  // Watches this process on behalf of the file at `path`.
  explicit ReadGuard(std::string path);
  ~ReadGuard();
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

  // Watches `pid` from now on, its memory of this moment the starting point.
  void Watch(pid_t pid);
  // Whether the file had to be cut because it was being read.
  bool Cut() const { return cut_.load(); }

 private:
  void Loop(std::stop_token stop);

  const std::string path_;
  std::mutex mu_;
  pid_t pid_;         // guarded by mu_
  int64_t baseline_;  // guarded by mu_
  std::atomic<bool> cut_{false};
  std::jthread watcher_;
};

}  // namespace qb::huge_file
