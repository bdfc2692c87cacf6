// The platform layer's logic: when frames are drawn, where the pointer is and when it presses,
// which keys a frame sees down,
// waking from other threads, and starting programs with argument vectors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <imgui.h>

#include <atomic>
#include <cfloat>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "base/files.h"
#include "workbench/platform/desktop.h"
#include "workbench/platform/frame_pacer.h"
#include "workbench/platform/key_tracker.h"
#include "workbench/platform/pointer_tracker.h"
#include "workbench/platform/spawn.h"
#include "workbench/platform/waker.h"

namespace qb::workbench::platform {
namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;

// The intervals in ms between the frames a pacer draws after a drawn frame and `owed` owed
// frames, each frame asking for what `next` gives for its number; -1 where it waits for ever.
std::vector<int> Intervals(int owed, const std::function<Redraw(int)>& next, int frames = 8) {
  FramePacer p;
  Clock::time_point t{};
  p.Drawn(t, Redraw::kIdle);  // the first frame
  p.Owe(owed);
  std::vector<int> out;
  for (int i = 0; i < frames; ++i) {
    auto wait = p.WaitFor(t);
    if (wait == FramePacer::kForever) {
      out.push_back(-1);
      break;
    }
    t += wait;
    EXPECT_EQ(p.WaitFor(t).count(), 0);
    p.Drawn(t, next(i));
    out.push_back(static_cast<int>(wait.count()));
  }
  return out;
}

TEST(FramePacer, DrawsWhatInputSettlingAndAnimationAskForThenWaitsForEver) {
  const auto idle = [](int) { return Redraw::kIdle; };
  const auto spinner = [](int) { return Redraw::kAnimation; };
  const struct {
    const char* name;
    int owed;
    std::function<Redraw(int)> next;
    std::vector<int> intervals;
  } cases[] = {
      {"nothing owed: no frame", 0, idle, {-1}},
      {"input: three frames at the input rate, then none", FramePacer::kFramesAfterInput, idle, {16, 16, 16, -1}},
      {"a frame still settling asks for the next at once, past the owed frames", 1,
       [](int i) { return i < 4 ? Redraw::kSettle : Redraw::kIdle; }, {16, 16, 16, 16, 16, -1}},
      {"a spinner: the owed frames, then 12.5 frames a second", FramePacer::kFramesAfterInput, spinner,
       {16, 16, 16, 80, 80, 80, 80, 80}},
      {"settling in the middle of an animation", 1, [](int i) { return i == 2 ? Redraw::kSettle : Redraw::kAnimation; },
       {16, 80, 80, 16, 80, 80}},
      {"a spinner that goes", 1, [](int i) { return i < 2 ? Redraw::kAnimation : Redraw::kIdle; }, {16, 80, 80, -1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Intervals(c.owed, c.next, static_cast<int>(c.intervals.size())), c.intervals) << c.name;
  }
}

TEST(FramePacer, TheFirstFrameAndInputDuringAnAnimationAreDrawnAtOnce) {
  FramePacer p;
  Clock::time_point t = Clock::time_point{} + 1h;
  EXPECT_TRUE(p.ShouldDraw());
  EXPECT_EQ(p.WaitFor(t).count(), 0) << "the first frame";
  p.Drawn(t, Redraw::kAnimation);
  EXPECT_EQ(p.WaitFor(t + 10ms).count(), 70);
  p.OnInput();
  EXPECT_EQ(p.WaitFor(t + 10ms).count(), 6) << "input is answered at the input rate";
}

// One frame of a pointer case: the mouse events that arrived before it, the left button as the
// toolkit's back end read it, and what the frame should see.
struct PointerEvent {
  enum Kind { kMove, kPress, kRelease, kLeave } kind;
  float x = 0, y = 0;
};
struct PointerFrame {
  std::vector<PointerEvent> events;
  bool backend_down;
  bool down;
  ImVec2 pos;
};

TEST(PointerTracker, APressThatComesWithAJumpIsShownHoveringForOneFrameFirst) {
  constexpr float kNowhere = -FLT_MAX;
  using E = PointerEvent;
  const struct {
    const char* name;
    std::vector<PointerFrame> frames;
  } cases[] = {
      {"a hand: the approach, then the press and the release in later batches",
       {{{{E::kMove, 10, 10}}, false, false, {10, 10}},
        {{{E::kPress, 10, 10}}, true, true, {10, 10}},
        {{}, true, true, {10, 10}},
        {{{E::kRelease, 10, 10}}, false, false, {10, 10}}}},
      {"a jump and a press in one batch, the button held",
       {{{{E::kMove, 10, 10}}, false, false, {10, 10}},
        {{{E::kMove, 200, 40}, {E::kPress, 200, 40}}, true, false, {200, 40}},
        {{}, true, true, {200, 40}},
        {{{E::kRelease, 200, 40}}, false, false, {200, 40}}}},
      {"a jump, a press and a release in one batch",
       {{{{E::kMove, 10, 10}}, false, false, {10, 10}},
        {{{E::kMove, 200, 40}, {E::kPress, 200, 40}, {E::kRelease, 200, 40}}, true, false, {200, 40}},
        {{}, false, true, {200, 40}},
        {{}, false, false, {200, 40}}}},
      {"a press where no frame saw the pointer yet", {{{{E::kPress, 5, 6}}, true, false, {5, 6}}, {{}, true, true, {5, 6}}}},
      {"the pointer leaves: nowhere, unless a button is held (a drag)",
       {{{{E::kMove, 10, 10}, {E::kLeave}}, false, false, {kNowhere, kNowhere}},
        {{{E::kMove, 10, 10}}, true, true, {10, 10}},
        {{{E::kMove, 1300, 10}, {E::kLeave}}, true, true, {1300, 10}}}},
  };
  for (const auto& c : cases) {
    PointerTracker tracker;
    ImGuiIO io;
    for (size_t f = 0; f < c.frames.size(); ++f) {
      const PointerFrame& frame = c.frames[f];
      for (const PointerEvent& e : frame.events) {
        switch (e.kind) {
          case E::kMove: tracker.Moved(e.x, e.y); break;
          case E::kPress: tracker.Pressed(e.x, e.y); break;
          case E::kRelease: tracker.Released(e.x, e.y); break;
          case E::kLeave: tracker.Left(); break;
        }
      }
      io.MousePos = ImVec2(kNowhere, kNowhere);  // the back end's reading, laid over
      io.MouseDown[0] = frame.backend_down;
      tracker.Apply(io, 0);
      EXPECT_EQ(io.MouseDown[0], frame.down) << c.name << ", frame " << f;
      EXPECT_EQ(io.MousePos.x, frame.pos.x) << c.name << ", frame " << f;
      EXPECT_EQ(io.MousePos.y, frame.pos.y) << c.name << ", frame " << f;
    }
  }
}

// A double click whose second press came in a frame drawn late: the toolkit would count the
// time between the frames (0.9 s, two clicks); where the display tells when each press happened,
// the time between them is its (one double click).
TEST(PointerTracker, TheTimeBetweenTwoPressesIsTheDisplaysWhereItTellsIt) {
  const struct {
    const char* name;
    std::optional<uint32_t> first, second;  // the display's times of the presses (ms)
    double clicked_time;                    // what the toolkit takes for the time of the first
  } cases[] = {
      {"the display's times", 10'000, 10'400, 1.9 - 0.4},
      {"the display's clock wraps around between them", 0xFFFF'FF00u, 0xF0u, 1.9 - 0.496},
      {"no times from the display: the frames'", std::nullopt, std::nullopt, 1.0},
  };
  for (const auto& c : cases) {
    PointerTracker tracker;
    ImGuiIO io;
    // The pointer rests there; the press, then what the toolkit's NewFrame makes of it at 1.0 s.
    tracker.Moved(50, 50);
    tracker.Apply(io, 0.9);
    if (c.first) tracker.Stamped(*c.first);
    tracker.Pressed(50, 50);
    io.MouseDown[0] = true;
    tracker.Apply(io, 1.0);
    io.MouseDownDuration[0] = 0;
    io.MouseClickedTime[0] = 1.0;
    // The release.
    tracker.Released(50, 50);
    io.MouseDown[0] = false;
    tracker.Apply(io, 1.1);
    io.MouseDownDuration[0] = -1;
    // The second press, in a frame at 1.9 s.
    if (c.second) tracker.Stamped(*c.second);
    tracker.Pressed(50, 50);
    io.MouseDown[0] = true;
    tracker.Apply(io, 1.9);
    EXPECT_NEAR(io.MouseClickedTime[0], c.clicked_time, 1e-9) << c.name;
  }
}

// One frame of a key case: the key events that arrived before it (the back end sets the key
// array and reads the modifiers as they are when it looks), and what the frame should see.
struct KeyEvent {
  bool down;
  int key;
};
struct KeyFrame {
  std::vector<KeyEvent> events;
  bool ctrl_now;  // the modifiers as the back end finds them
  bool a_down;    // what the frame sees
  bool ctrl;
};

TEST(KeyTracker, AStrokeBetweenTwoFramesIsDownInOneFrameWithItsModifiers) {
  constexpr int kA = 4, kCtrl = 224;
  const struct {
    const char* name;
    std::vector<KeyFrame> frames;
  } cases[] = {
      {"a hand's stroke over several frames",
       {{{{true, kA}}, false, true, false}, {{}, false, true, false}, {{{false, kA}}, false, false, false}}},
      {"a stroke within one batch", {{{{true, kA}, {false, kA}}, false, true, false}, {{}, false, false, false}}},
      {"Ctrl held from an earlier frame, A struck and Ctrl let go within one batch",
       {{{{true, kCtrl}}, true, false, true},
        {{{true, kA}, {false, kA}, {false, kCtrl}}, false, true, true},
        {{}, false, false, false}}},
      {"Ctrl pressed, then A pressed and Ctrl let go within one batch, A let go later",
       {{{{true, kCtrl}}, true, false, true},
        {{{true, kA}, {false, kCtrl}}, false, true, true},
        {{}, false, true, false},
        {{{false, kA}}, false, false, false}}},
      {"a quick stroke, then the key pressed again and held",
       {{{{true, kA}, {false, kA}}, false, true, false}, {{{true, kA}}, false, true, false}, {{}, false, true, false}}},
  };
  for (const auto& c : cases) {
    KeyTracker tracker;
    ImGuiIO io;
    bool ctrl_held = false;
    for (size_t f = 0; f < c.frames.size(); ++f) {
      const KeyFrame& frame = c.frames[f];
      for (const KeyEvent& e : frame.events) {
        io.KeysDown[e.key] = e.down;  // as the back end does
        io.KeyCtrl = frame.ctrl_now;
        if (e.down) tracker.Pressed(e.key, {.ctrl = ctrl_held || e.key == kCtrl});
        if (!e.down) tracker.Released(e.key);
        if (e.key == kCtrl) ctrl_held = e.down;
      }
      tracker.Apply(io, {.ctrl = frame.ctrl_now});
      EXPECT_EQ(io.KeysDown[kA], frame.a_down) << c.name << ", frame " << f;
      EXPECT_EQ(io.KeyCtrl, frame.ctrl) << c.name << ", frame " << f;
    }
  }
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
  // How long a desktop waits for a stand-in of its opener before it takes it as a viewer.
  static constexpr std::chrono::milliseconds kBriefWait{200};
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
  // It waits there until the test reads them: a desktop sees it still running, as a viewer.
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
  auto desktop = NewLinuxDesktop(kBriefWait);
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
  auto desktop = NewLinuxDesktop(kBriefWait);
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
