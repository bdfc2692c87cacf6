// The desktop's answer when its opener cannot open a folder or an address, with a stand-in
// xdg-open on a PATH of the test's own: a refusal is an error that says why, an opener that
// hands over or stays with its viewer has opened it, and nothing it says reaches our terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/files.h"
#include "workbench/platform/desktop.h"
#include "workbench/platform/spawn.h"

namespace qb::workbench::platform {
namespace {

using namespace std::chrono_literals;

// Everything written to this process's standard output and error while it lives.
class CapturedOutput {
 public:
  explicit CapturedOutput(const std::string& file) : file_(file) {
    std::fflush(nullptr);
    saved_out_ = ::dup(STDOUT_FILENO);
    saved_err_ = ::dup(STDERR_FILENO);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedOutput() { Restore(); }
  // Ends the capture and gives what was written.
  std::string Text() {
    Restore();
    std::ifstream in(file_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  void Restore() {
    if (saved_out_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_out_, STDOUT_FILENO);
    ::dup2(saved_err_, STDERR_FILENO);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }
  std::string file_;
  int saved_out_ = -1, saved_err_ = -1;
};

class DesktopOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qb-opener-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_path_ = Getenv("PATH");
    ASSERT_TRUE(MakeDirs(JoinPath(dir_, "bin")).has_value());
    ASSERT_TRUE(MakeDirs(JoinPath(dir_, "library")).has_value());
    ::setenv("PATH", (JoinPath(dir_, "bin") + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    EndViewer();
    ::setenv("PATH", old_path_.c_str(), 1);
    (void)RemoveAll(dir_);
  }
  // A stand-in xdg-open that talks on both streams, then runs `then`.
  void Opener(const std::string& then) {
    std::string script = JoinPath(dir_, "bin/xdg-open");
    std::ofstream(script) << "#!/bin/sh\necho \"opener says $1\"\necho 'opener complains' >&2\n" << then << "\n";
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  }
  // The shell lines of a stand-in that stays with its viewer: it leaves its process id for
  // EndViewer first.
  std::string StayWithViewer() {
    viewer_ = true;
    return "echo $$ > '" + ViewerPidFile() + "'\nexec sleep 60";
  }
  // Ends a stand-in that stayed with its viewer, once it has said who it is.
  void EndViewer() {
    if (!viewer_) return;
    viewer_ = false;
    for (int i = 0; i < 1000 && !PathExists(ViewerPidFile()); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(ViewerPidFile());
    pid_t pid = 0;
    if (in >> pid && pid > 0) ::kill(pid, SIGTERM);
    (void)RemoveFile(ViewerPidFile());
  }
  std::string ViewerPidFile() const { return JoinPath(dir_, "viewer.pid"); }

  std::string dir_, old_path_;
  bool viewer_ = false;
};

TEST_F(DesktopOpener, ARefusalIsAnErrorThatSaysWhyAndAHandOverOrAViewerIsSuccess) {
  struct Target {
    const char* what;
    std::function<Result<>(Desktop&)> open;
    const char* refused;  // what the error says could not be opened
  };
  const std::string library = JoinPath(dir_, "library");
  const Target targets[] = {
      {"a folder", [&](Desktop& d) { return d.RevealFile(library); }, "could not open the folder"},
      {"an address", [](Desktop& d) { return d.OpenURL("https://example.org/terms"); }, "could not open the address"},
  };
  struct Case {
    const char* opener;
    std::function<std::string()> then;
    bool opens;
  };
  const Case openers[] = {
      {"finds no application", [] { return "exit 3"; }, false},
      {"hands the path over", [] { return "exit 0"; }, true},
      // Were it waited for, the test would wait the minute.
      {"stays with its viewer", [this] { return StayWithViewer(); }, true},
  };
  for (const Case& c : openers) {
    for (const Target& t : targets) {
      SCOPED_TRACE(std::string(c.opener) + ", " + t.what);
      Opener(c.then());
      auto desktop = NewLinuxDesktop(200ms);
      CapturedOutput terminal(JoinPath(dir_, "terminal.txt"));
      Result<> opened = t.open(*desktop);
      EXPECT_EQ(terminal.Text(), "") << "the opener's words reach the terminal";
      EXPECT_EQ(opened.has_value(), c.opens);
      if (!opened) {
        const std::string& why = opened.error().Text();
        EXPECT_NE(why.find(t.refused), std::string::npos) << why;
        EXPECT_NE(why.find("no application"), std::string::npos) << why;
        EXPECT_EQ(why.find("opener"), std::string::npos) << "not the opener's own words: " << why;
      }
      int status = 0;
      EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a child of ours is left behind";
      EXPECT_EQ(errno, ECHILD);
      EndViewer();
    }
  }
}

TEST_F(DesktopOpener, AProgramThatCannotStartIsAnError) {
  const std::string no_interpreter = JoinPath(dir_, "bin/no-interpreter");
  std::ofstream(no_interpreter) << "#!/no/such/shell\n";
  ASSERT_EQ(::chmod(no_interpreter.c_str(), 0700), 0);
  const std::string plain = JoinPath(dir_, "bin/plain");
  std::ofstream(plain) << "data";
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    const char* says;
  } cases[] = {
      {"not on PATH", {"qb-no-such-program"}, "not found"},
      {"not executable", {plain}, "not found"},
      {"its interpreter is missing", {no_interpreter}, "No such file"},
      {"nothing named", {}, "no program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto started = StartAndWatch(c.argv, 5s);
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error().Text().find(c.says), std::string::npos) << started.error().Text();
  }
}

}  // namespace
}  // namespace qb::workbench::platform
