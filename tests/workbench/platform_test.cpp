// The platform layer's logic: when frames are drawn, waking from other threads, and starting
// programs with argument vectors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "base/files.h"
#include "workbench/platform/desktop.h"
#include "workbench/platform/frame_pacer.h"
#include "workbench/platform/spawn.h"
#include "workbench/platform/waker.h"

namespace qb::workbench::platform {
namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;

TEST(FramePacer, IdleWaitsForeverAfterTheFramesInputAsksFor) {
  FramePacer p;
  Clock::time_point t{};
  EXPECT_TRUE(p.ShouldDraw()) << "the first frame";
  p.Drawn(t, false);
  EXPECT_FALSE(p.ShouldDraw());
  EXPECT_EQ(p.WaitFor(t + 1s), FramePacer::kForever);
  p.OnInput();
  int frames = 0;
  while (p.ShouldDraw()) {
    EXPECT_LE(p.WaitFor(t).count(), 16);
    t += 16ms;
    EXPECT_EQ(p.WaitFor(t).count(), 0);
    p.Drawn(t, false);
    ++frames;
  }
  EXPECT_EQ(frames, FramePacer::kFramesAfterInput);
  EXPECT_EQ(p.WaitFor(t), FramePacer::kForever);
}

TEST(FramePacer, AnimationKeepsFramesComingAtItsOwnPace) {
  FramePacer p;
  Clock::time_point t{};
  p.Drawn(t, true);
  EXPECT_TRUE(p.ShouldDraw());
  EXPECT_EQ(p.WaitFor(t + 10ms).count(), 23);
  EXPECT_EQ(p.WaitFor(t + 40ms).count(), 0);
  p.Drawn(t + 40ms, false);
  EXPECT_EQ(p.WaitFor(t + 41ms), FramePacer::kForever) << "the spinner is gone";
  p.Owe(1);
  EXPECT_TRUE(p.ShouldDraw());
}

TEST(Waker, ManyWakeUpsBeforeTheWindowLooksMakeOneEvent) {
  std::atomic<int> pushed{0};
  Waker w([&] { ++pushed; });
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) w.Wake();
    });
  }
  threads.clear();
  EXPECT_EQ(pushed.load(), 1);
  w.Taken();
  w.Wake();
  w.Wake();
  EXPECT_EQ(pushed.load(), 2);
  w.Taken();
  w.Close();
  w.Wake();
  EXPECT_EQ(pushed.load(), 2) << "after the window closed";
  EXPECT_TRUE(w.Closed());
}

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qb-desktop-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_path_ = Getenv("PATH");
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    (void)RemoveAll(dir_);
  }
  // A stand-in program on PATH that writes its arguments, one per line, into a FIFO and exits.
  std::string StandIn(const std::string& name) {
    std::string fifo = JoinPath(dir_, name + ".args");
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string script = JoinPath(dir_, name);
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << fifo << "'\n";
    ::chmod(script.c_str(), 0700);
    ::setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
    return fifo;
  }
  static std::vector<std::string> ReadArgs(const std::string& fifo) {
    std::ifstream in(fifo);  // blocks until the program opens the FIFO
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string dir_, old_path_;
};

TEST_F(Programs, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  std::string fifo = StandIn("xdg-open");
  const std::string url = "http://127.0.0.1:8080/captcha?t=a b&x=$(touch pwned);echo `id`";
  auto desktop = NewLinuxDesktop();
  ASSERT_TRUE(desktop->OpenURL(url).has_value());
  EXPECT_EQ(ReadArgs(fifo), std::vector<std::string>{url});
  EXPECT_FALSE(PathExists(JoinPath(dir_, "pwned")));
  EXPECT_FALSE(PathExists("pwned"));
}

TEST_F(Programs, OnlyWebAddressesAndAbsolutePathsAreOpened) {
  auto desktop = NewLinuxDesktop();
  for (const char* url : {"file:///etc/passwd", "--help", "javascript:alert(1)", "", "ftp://example.org"}) {
    EXPECT_FALSE(desktop->OpenURL(url).has_value()) << url;
  }
  EXPECT_FALSE(desktop->RevealFile("relative/path").has_value());
  EXPECT_FALSE(desktop->RevealFile(JoinPath(dir_, "missing")).has_value());
}

TEST_F(Programs, FoldersOpenInTheFileManager) {
  std::string fifo = StandIn("xdg-open");
  auto desktop = NewLinuxDesktop();
  ASSERT_TRUE(desktop->RevealFile(dir_).has_value());
  EXPECT_EQ(ReadArgs(fifo), std::vector<std::string>{dir_});
}

TEST_F(Programs, StartingAMissingProgramFailsAtOnce) {
  auto started = StartDetached({"qb-no-such-program"});
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().Text().find("not found"), std::string::npos) << started.error().Text();
  std::string not_executable = JoinPath(dir_, "plain");
  std::ofstream(not_executable) << "data";
  EXPECT_FALSE(StartDetached({not_executable}).has_value());
  EXPECT_FALSE(StartDetached({}).has_value());
}

TEST_F(Programs, RunToEndGivesStatusAndOutput) {
  auto done = RunToEnd({"sh", "-c", "printf 'prefer-dark'; exit 3"}, 5s);
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->exit_status, 3);
  EXPECT_EQ(done->output, "prefer-dark");
}

TEST_F(Programs, RunToEndEndsTheProgramWhenAskedToStop) {
  std::stop_source stop;
  std::jthread asker([&] {
    std::this_thread::sleep_for(50ms);  // the program is running by then, or starts stopped
    stop.request_stop();
  });
  auto done = RunToEnd({"sh", "-c", "printf started; exec sleep 60"}, 90s, stop.get_token());
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->exit_status, -1) << "killed, not run to its end";
}

}  // namespace
}  // namespace qb::workbench::platform
