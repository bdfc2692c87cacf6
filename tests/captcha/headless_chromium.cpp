/*
 * Finds a Chromium binary and runs it headless on one page, returning the DOM it prints once the
 * page's scripts have run. Each run gets a new profile folder and its own process group. The
 * parent reads the browser's output through a pipe until it ends or the time limit passes, then
 * collects the exit status. Output counts only if the browser exited normally with status 0.
 */
#include "headless_chromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/files.h"
#include "base/strings.h"

extern char** environ;

namespace qb::captcha::browser {
namespace {

// The failure text in DumpDom names 25 s as well, so both have to change together.
constexpr auto kBrowserLimit = std::chrono::seconds(25);

// Folders usually have the execute bit too, so access alone would accept one; stat follows links,
// so a link to the binary is fine.
bool IsExecutable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A fresh, empty profile folder, removed when this goes.
class ProfileDir {
 public:
  ProfileDir() {
    std::string tmpl = JoinPath(TempDir(), "captcha-chromium-XXXXXX");
    // mkdtemp fills in the X characters in place, so tmpl holds the real name afterwards. On
    // failure path_ stays empty, which is what DumpDom tests and what keeps the destructor from
    // removing anything.
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~ProfileDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::string FindChromium() {
  if (IsExecutable("/usr/bin/chromium")) return "/usr/bin/chromium";
  const char* path_env = std::getenv("PATH");
  // An empty entry in PATH means the current folder.
  for (const std::string& dir : Split(path_env ? path_env : "", ":")) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      std::string candidate = JoinPath(dir.empty() ? "." : dir, name);
      if (IsExecutable(candidate)) return candidate;
    }
  }
  return "";
}

Result<std::string> DumpDom(const std::string& chromium, const std::string& url) {
  ProfileDir profile;
  if (profile.path().empty()) return Fail(Error("cannot make a profile folder"));
  std::vector<std::string> args = {
      chromium,
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--user-data-dir=" + profile.path(),
      "--virtual-time-budget=5000",
      "--dump-dom",
      url,
  };
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change or go away before the
  // spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both pipe ends out of the browser; the copy that adddup2 puts on its
  // stdout does not carry the flag and stays open.
  if (pipe2(out, O_CLOEXEC) != 0) return Fail(Error("pipe failed"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // A process group of its own, so that a browser that hangs is ended with all its helpers.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, chromium.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write end, or the read below would never see the end of the output.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return Fail(Errorf("cannot start %s: error %d", chromium, rc));
  }

  std::string dom;
  bool killed = false;
  auto deadline = std::chrono::steady_clock::now() + kBrowserLimit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // A negative pid addresses the whole process group, whose id equals the browser's pid
      // because of the setpgroup above.
      kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd pfd{out[0], POLLIN, 0};
    // A timeout or an interrupted wait goes back to the top, where the time left is worked out
    // anew.
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[8192];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    dom.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  // Needed after a kill too, as the ended browser would otherwise remain as a zombie.
  waitpid(pid, &status, 0);
  if (killed) return Fail(Error("chromium did not finish within 25 s"));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail(Errorf("chromium failed with status %d", status));
  return dom;
}

}  // namespace qb::captcha::browser
