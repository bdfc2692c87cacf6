/*
 * Helpers that give a test its own folder, a pipe that feeds content to a reader, bounded waiting,
 * and small lookups of files and processes. The two classes clean up in their destructors: the
 * folder is deleted with its content, and the pipe's writer thread is joined. The waits poll a
 * condition, so they suit changes made by another process or thread.
 */
#include "test_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/files.h"

namespace qb::quillbridge::testing {

TempFolder::TempFolder() {
  path_ = JoinPath(TempDir(), "quillbridge-test-XXXXXX");
  // mkdtemp replaces the X characters in place, so path_ then holds the real name. On failure it
  // is emptied, which keeps the destructor from deleting anything.
  if (::mkdtemp(path_.data()) == nullptr) path_.clear();
}

TempFolder::~TempFolder() {
  if (!path_.empty()) (void)RemoveAll(path_);
}

std::string TempFolder::File(const std::string& name) const { return JoinPath(path_, name); }

FeedingPipe::FeedingPipe(std::string path, std::string content) : path_(std::move(path)) {
  // Without a pipe no thread starts, and that is how Made and the destructor recognise the
  // failure.
  if (::mkfifo(path_.c_str(), 0600) != 0) return;
  writer_ = std::thread([this, content = std::move(content)] {
    // A reader that closes before the write makes it fail with EPIPE, not end the test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    // Blocks until some reader opens the pipe, which is why this runs on a thread of its own.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)!::write(fd, content.data(), content.size());
    ::close(fd);
  });
}

FeedingPipe::~FeedingPipe() {
  if (!writer_.joinable()) return;
  // Held open until the writer is done, so that its open returns and its write lands.
  int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer_.join();
  if (reader >= 0) ::close(reader);
}

bool WaitUntil(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    // The condition is tested before the clock, so one that already holds succeeds without
    // sleeping.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool WaitForFile(const std::string& path) {
  return WaitUntil([&] { return PathExists(path); });
}

pid_t DeadPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

std::string Slurp(const std::string& path) { return ReadFile(path).value_or(""); }

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (auto* entry = ::readdir(d)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qb::quillbridge::testing
