// A child process whose file systems behave like those without hard links (vfat or exFAT on a
// USB stick, some network and FUSE file systems): the kernel refuses link(2) and linkat(2) with
// EPERM, and, when asked, renameat2(2) with RENAME_NOREPLACE with EINVAL, as older kernels and
// some FUSE file systems do. Every other call goes through unchanged.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace qb::securestore::testsupport {

// What a child run without hard links gave: its text, or why there is none.
struct ChildOutcome {
  std::optional<std::string> text;  // what the function returned
  std::string unavailable;          // non-empty: the refusal could not be set up here
  std::string failure;              // non-empty: the child did not finish (crashed, or stuck)
};

namespace internal {

inline bool RefuseLinks(bool refuse_no_replace_rename) {
#if defined(__x86_64__)
  constexpr unsigned kArch = AUDIT_ARCH_X86_64;
  constexpr unsigned kLink = __NR_link;
#elif defined(__aarch64__)
  constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
  constexpr unsigned kLink = __NR_linkat;  // no link(2) of its own
#endif
#if defined(__x86_64__) || defined(__aarch64__)
  const unsigned char to_rename_check = refuse_no_replace_rename ? 2 : 0;
  sock_filter program[] = {
      /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 0, 4),
      /* 2 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      /* 3 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 3, 0),
      /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kLink, 2, 0),
      /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, to_rename_check, 0),
      /* 6 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      /* 7 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      // The low half of the flags, the fifth argument (a little-endian machine).
      /* 8 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args) + 4 * sizeof(__u64)),
      /* 9 */ BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1),
      /* 10 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
      /* 11 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog fprog{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
#else
  errno = ENOSYS;
  return false;
#endif
}

inline void WriteAllTo(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

}  // namespace internal

// Runs `fn` in a child process without hard links (see above) and gives what it returned.
// A child that has not finished after a long while is killed, so that a test never hangs.
inline ChildOutcome WithoutHardLinks(bool refuse_no_replace_rename, const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {std::nullopt, "", std::string("pipe: ") + std::strerror(errno)};
  pid_t pid = ::fork();
  if (pid < 0) return {std::nullopt, "", std::string("fork: ") + std::strerror(errno)};
  if (pid == 0) {
    ::close(fds[0]);
    if (!internal::RefuseLinks(refuse_no_replace_rename)) {
      internal::WriteAllTo(fds[1], std::string("\x01") + std::strerror(errno));
      ::_exit(0);
    }
    internal::WriteAllTo(fds[1], "\x02" + fn());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  bool stuck = false;
  char buf[4096];
  while (true) {
    pollfd p{fds[0], POLLIN, 0};
    // A safety net against a child that never ends, not a measure of time.
    int ready = ::poll(&p, 1, 120000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      stuck = true;
      ::kill(pid, SIGKILL);
      break;
    }
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (stuck) return {std::nullopt, "", "the child did not finish"};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) {
    return {std::nullopt, "", "the child ended abnormally (status " + std::to_string(status) + ")"};
  }
  if (out[0] == '\x01') return {std::nullopt, "seccomp filter refused: " + out.substr(1), ""};
  return {out.substr(1), "", ""};
}

}  // namespace qb::securestore::testsupport
