#include "huge_file/huge_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>

#include "base/files.h"

namespace qb::huge_file {
namespace {

// Long enough for any start of the program under test on a loaded machine; a refusal needs
// nothing like it.
constexpr auto kSafetyNet = std::chrono::seconds(120);
constexpr auto kPollEvery = std::chrono::milliseconds(2);

// The resident memory of `pid` in bytes, or -1 when it cannot be read (the process ended).
int64_t ResidentBytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  int64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return -1;
  return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace

Result<> MakeSparseFile(const std::string& path, int64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(MakePathError("open", path, errno));
  int failed = ::ftruncate(fd, size) == 0 ? 0 : errno;
  ::close(fd);
  if (failed != 0) return Fail(MakePathError("truncate", path, failed));
  return {};
}

std::optional<FileState> StateOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  FileState state{st.st_dev, st.st_ino, st.st_size, st.st_blocks,
                  int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec, ""};
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n > 0) state.link_target.assign(target, static_cast<size_t>(n));
  }
  return state;
}

void PrintTo(const FileState& state, std::ostream* os) {
  *os << "inode " << state.ino << ", " << state.size << " bytes, " << state.blocks << " blocks, mtime "
      << state.mtime_ns;
  if (!state.link_target.empty()) *os << ", a link to " << state.link_target;
}

ReadGuard::ReadGuard(std::string path)
    : path_(std::move(path)), pid_(::getpid()), baseline_(ResidentBytes(::getpid())) {
  watcher_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
}

ReadGuard::~ReadGuard() {
  watcher_.request_stop();
  watcher_.join();
}

void ReadGuard::Watch(pid_t pid) {
  const int64_t baseline = ResidentBytes(pid);
  std::lock_guard lock(mu_);
  pid_ = pid;
  baseline_ = baseline;
}

void ReadGuard::Loop(std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + kSafetyNet;
  while (!stop.stop_requested()) {
    bool reading = false;
    {
      std::lock_guard lock(mu_);
      const int64_t resident = ResidentBytes(pid_);
      reading = resident >= 0 && resident - baseline_ > kMemoryBound;
    }
    if (reading || std::chrono::steady_clock::now() > deadline) {
      // Cut through the name, as the reader sees it; a link is followed to what it points at.
      (void)::truncate(path_.c_str(), 0);
      cut_ = true;
      return;
    }
    std::this_thread::sleep_for(kPollEvery);
  }
}

}  // namespace qb::huge_file
