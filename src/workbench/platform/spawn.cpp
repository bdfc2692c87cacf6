#include "workbench/platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/files.h"
#include "base/strings.h"

namespace qb::workbench::platform {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The argument vector as the exec call takes it; `storage` keeps the texts alive.
std::vector<char*> ArgvOf(std::vector<std::string>& storage) {
  std::vector<char*> out;
  for (std::string& s : storage) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Result<std::vector<std::string>> Resolve(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return Fail(Error("spawn: no program given"));
  std::string path = FindExecutable(argv[0]);
  if (path.empty()) return Fail(Errorf("spawn: %s: executable file not found in $PATH", argv[0]));
  std::vector<std::string> resolved = argv;
  resolved[0] = path;
  return resolved;
}

// In a child between fork and exec only async-signal-safe calls are made.
[[noreturn]] void ExecChild(const char* path, char* const* args, int report_fd) {
  int devnull = ::open("/dev/null", O_RDWR);
  if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
  ::execv(path, args);
  int err = errno;
  if (report_fd >= 0) (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

// A pipe (both ends closed on exec) and a child process: gives the child's id, 0 in the child.
Result<pid_t> PipeAndFork(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(Errorf("spawn: pipe failed: %s", std::strerror(errno)));
  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return Fail(Errorf("spawn: fork failed: %s", std::strerror(err)));
  }
  return child;
}

// What StartAndWatch's watcher process hands back through its pipe: the program could not be
// started (the exec call's errno), or it ended (its wait status).
struct Report {
  enum Kind : int { kExecFailed = 1, kEnded = 2 };
  int kind = 0;
  int value = 0;
};

// A child that execs with all three standard streams on /dev/null, so nothing the program says
// reaches our terminal; a failed exec is reported through `report_fd`.
[[noreturn]] void ExecQuietly(const char* path, char* const* args, int report_fd) {
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull >= 0) {
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
  }
  ::execv(path, args);
  Report failed{Report::kExecFailed, errno};
  (void)!::write(report_fd, &failed, sizeof failed);
  ::_exit(127);
}

// One report from `fd`, waiting until `deadline` at most; none when the time is up or the pipe
// was closed without one.
std::optional<Report> ReadReport(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    Report got;
    ssize_t n = ::read(fd, &got, sizeof got);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof got)) return std::nullopt;
    return got;
  }
}

int WaitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

std::string FindExecutable(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : "";
  std::string path = Getenv("PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  for (const std::string& dir : Split(path, ":")) {
    std::string candidate = JoinPath(dir.empty() ? "." : dir, name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return "";
}

Result<> StartDetached(const std::vector<std::string>& argv) {
  auto resolved = Resolve(argv);
  if (!resolved) return Fail(resolved.error());
  std::vector<char*> args = ArgvOf(*resolved);
  int report[2];
  auto forked = PipeAndFork(report);
  if (!forked) return Fail(forked.error());
  pid_t child = *forked;
  if (child == 0) {
    // The intermediate child starts the program and ends at once, so the program is adopted
    // by init and never becomes our zombie.
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) ExecChild(args[0], args.data(), report[1]);
    ::_exit(grandchild < 0 ? 126 : 0);
  }
  ::close(report[1]);
  int status = WaitFor(child);
  // The pipe closes on a successful exec; an errno arrives when exec failed.
  int err = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) return Fail(Errorf("spawn: start %s failed: %s", (*resolved)[0], std::strerror(err)));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 126) return Fail(Errorf("spawn: start %s failed: fork failed", (*resolved)[0]));
  return {};
}

Result<Watched> StartAndWatch(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  auto resolved = Resolve(argv);
  if (!resolved) return Fail(resolved.error());
  std::vector<char*> args = ArgvOf(*resolved);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int report[2];
  auto forked = PipeAndFork(report);
  if (!forked) return Fail(forked.error());
  pid_t watcher = *forked;
  if (watcher == 0) {
    // The watcher starts the program, waits for its end and reports it. When the time is up
    // first, the watcher is ended and the program is adopted by init, so it never becomes our
    // zombie however long it runs.
    ::setsid();
    pid_t program = ::fork();
    if (program == 0) ExecQuietly(args[0], args.data(), report[1]);
    if (program < 0) ::_exit(126);
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(program, &status, 0);
    } while (got < 0 && errno == EINTR);
    Report ended{Report::kEnded, status};
    if (got == program) (void)!::write(report[1], &ended, sizeof ended);
    ::_exit(0);
  }
  ::close(report[1]);
  std::optional<int> exec_error, ended;
  // A failed exec is reported first, then the end it causes at once.
  while (auto got = ReadReport(report[0], deadline)) {
    if (got->kind == Report::kExecFailed) exec_error = got->value;
    if (got->kind == Report::kEnded) {
      ended = got->value;
      break;
    }
  }
  if (!ended) {
    // Ending a watcher that has already ended does nothing; it is reaped below all the same.
    ::kill(watcher, SIGKILL);
  }
  const int watcher_status = WaitFor(watcher);
  if (!ended) {
    // A report that came as the time ran out still counts.
    while (auto got = ReadReport(report[0], std::chrono::steady_clock::now())) {
      if (got->kind == Report::kExecFailed) exec_error = got->value;
      if (got->kind == Report::kEnded) ended = got->value;
    }
  }
  ::close(report[0]);
  const std::string& program = (*resolved)[0];
  if (exec_error) return Fail(Errorf("spawn: start %s failed: %s", program, std::strerror(*exec_error)));
  if (!ended && WIFEXITED(watcher_status) && WEXITSTATUS(watcher_status) == 126) {
    return Fail(Errorf("spawn: start %s failed: fork failed", program));
  }
  Watched out;
  if (!ended) {
    out.running = true;
  } else if (WIFEXITED(*ended)) {
    out.exit_status = WEXITSTATUS(*ended);
  } else if (WIFSIGNALED(*ended)) {
    out.signal = WTERMSIG(*ended);
  }
  return out;
}

Result<Finished> RunToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds limit, std::stop_token stop) {
  auto resolved = Resolve(argv);
  if (!resolved) return Fail(resolved.error());
  std::vector<char*> args = ArgvOf(*resolved);
  int out[2];
  auto forked = PipeAndFork(out);
  if (!forked) return Fail(forked.error());
  pid_t child = *forked;
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) ::dup2(devnull, STDERR_FILENO);
    ExecChild(args[0], args.data(), -1);
  }
  ::close(out[1]);
  Finished done;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stop.stop_requested()) {
      timed_out = true;
      break;
    }
    // A stop is looked for a few times a second.
    if (stop.stop_possible()) left = std::min(left, std::chrono::milliseconds(100));
    pollfd pfd{out[0], POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the deadline and the stop are looked at again
    if (ready < 0) break;
    char buf[4096];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (done.output.size() < 64 * 1024) done.output.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (timed_out) ::kill(child, SIGKILL);
  int status = WaitFor(child);
  done.exit_status = !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return done;
}

}  // namespace qb::workbench::platform
