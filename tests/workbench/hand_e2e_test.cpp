// The built program's window under Xvfb, used by a hand: real pointer and button events through
// the display's XTest extension, timed as a person's (the pointer comes first, the button is held
// 150 or 400 ms), on a language pill, the account row, a menu item, a dialog's button and a
// sidebar entry. The scripted driver only signs in, says where the controls are and waits for
// what each click should bring; while the hand works it keeps its own input and frames away. A
// quick click on the account row and a dialog opened from the menu are on the display without
// any further input, exactly as the program draws them once settled. A double click on a run's
// pause only pauses it. A hand going from the sign-in button to a field finds the field where
// it saw it, also when the press brings a field's hint. The hand itself passes over a window
// that vanishes under it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "base/files.h"
#include "fakecloud/fake_cloud.h"
#include "program.h"
#include "program_window.h"
#include "test_files.h"
#include "x_hand.h"
#include "zotero_fixture/sample_library.h"

// Last: Xlib's macros (Status, None, ...) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qb::workbench {
namespace {

using namespace std::chrono_literals;
using quillbridge::testing::Outcome;
using quillbridge::testing::Program;
using quillbridge::testing::TempFolder;
using testing::Picture;
using testing::XHand;

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Alice-pass-42";
constexpr int kSteps = 6;
// How long the display must stay unchanged to count as still: many frames of the window.
constexpr std::chrono::milliseconds kQuiet{400};

struct Box {
  float x = 0, y = 0, w = 0, h = 0;
};

// The box of the control labelled `label` in a controls file of the scripted driver, on the
// topmost layer that has one.
std::optional<Box> Find(const std::string& controls, const std::string& label) {
  std::optional<Box> found;
  int found_layer = -1;
  std::istringstream in(controls);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Box b;
    int layer = 0;
    std::string name;
    if (!(fields >> b.x >> b.y >> b.w >> b.h >> layer)) continue;
    std::getline(fields >> std::ws, name);
    if (name == label && layer > found_layer) {
      found = b;
      found_layer = layer;
    }
  }
  return found;
}

class WindowByHand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quillbridge::testing::HooksBuiltIn()) GTEST_SKIP() << "the scripted driver exists only in test builds";
    if (Getenv("DISPLAY").empty()) GTEST_SKIP() << "no display (run under xvfb-run)";
    std::string why;
    hand_ = XHand::Open(&why);
    ASSERT_TRUE(hand_) << why;
    fakecloud::Seed seed;
    seed.workspaces = {{.id = 1001, .name = "我的文献库"}};
    seed.accounts = {{.username = kUser, .password = kPassword, .nickname = "爱丽丝", .workspaces = {1001}}};
    auto fake = fakecloud::FakeCloud::Start(testing::WindowClientOptions(), seed);
    ASSERT_TRUE(fake.has_value()) << fake.error().Text();
    cloud_ = std::move(*fake);
    home_ = JoinPath(tmp_.Path(), "home");
    data_ = JoinPath(tmp_.Path(), "data");
    steps_ = JoinPath(tmp_.Path(), "steps");
    // The script's shots go to this run's own folder: runs of this test side by side write
    // the same names. Those the test reads are kept in the build tree's screenshots folder.
    shots_ = JoinPath(tmp_.Path(), "shots");
    kept_ = JoinPath(QB_BINARY_DIR, "screenshots");
    ASSERT_TRUE(MakeDirs(shots_).has_value());
    ASSERT_TRUE(MakeDirs(kept_).has_value());
    ASSERT_TRUE(MakeDirs(steps_).has_value());
    // The fake asks for no captcha: the sign-in goes without one.
    ASSERT_TRUE(MakeDirs(JoinPath(data_, "configs")).has_value());
    std::ofstream(JoinPath(data_, "configs", "app.yaml")) << "captcha:\n  prefix: \"\"\n  scene_id: \"\"\n";
    auto built = zotero_fixture::BuildSampleLibrary(JoinPath(home_, "Zotero"));
    ASSERT_TRUE(built.has_value()) << built.error().Text();
  }

  void TearDown() override {
    if (pid_ <= 0) return;
    // Whatever happened, the script gets every go-ahead and ends.
    for (int n = 1; n <= kSteps; ++n) Done(n);
    Outcome out = Finish();
    if (HasFailure()) ADD_FAILURE() << "the program ended with " << out.status << ": " << out.err;
  }

  std::string Controls(int n) const { return JoinPath(steps_, "controls-" + std::to_string(n)); }
  std::string Go(int n) const { return JoinPath(steps_, "go-" + std::to_string(n)); }

  // The script: sign in and wait for the overview to settle, then for each step the controls
  // of the frame and the hand's turn, then what the hand's click should bring.
  std::string Script() const {
    auto turn = [&](int n) { return "controls " + Controls(n) + "\nhands-off " + Go(n) + "\n"; };
    return std::string() + "click 账号\ntype " + kUser + "\nclick 密码\ntype " + kPassword + "\nclick 登录\n" +
           "wait 爱丽丝\nwait 只读快照\nwait-gone 检测中\n" +
           turn(1) + "wait Overview\n" +                                // a language pill
           turn(2) + "wait Switch workspace\nshot by-hand-menu\n" +     // the account row
           turn(3) + "wait Sign out?\nshot by-hand-dialog\n" +          // a menu item
           turn(4) + "wait-gone Sign out?\n" +                          // a dialog's button
           turn(5) + "wait Current account\n" +                         // a sidebar entry
           turn(6) + "wait 当前账号\n" +                                // a pill, jumped to
           "controls " + Controls(kSteps + 1) + "\nclose\n";
  }

  void Start() { Start(Script()); }
  void Start(const std::string& steps) {
    std::string script = JoinPath(tmp_.Path(), "script.txt");
    std::ofstream(script) << steps;
    program_.emplace(testing::WindowProgram(home_, *cloud_, script, shots_));
    program_->SetEnv("QB_WINDOW_SCRIPT_TIMEOUT_MS", "20000");
    pid_ = program_->Start({"-data-dir", data_}, "run");
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(hand_->FindWindow(pid_, 30s)) << "the program's window did not show";
  }

  // The script's shot `name`, kept in the build tree's screenshots folder too.
  Picture Shot(const std::string& name) {
    const std::string png = JoinPath(shots_, name + ".png");
    EXPECT_TRUE(WriteFileAtomic(JoinPath(kept_, name + ".png"), quillbridge::testing::Slurp(png), 0644).has_value());
    return testing::ReadPng(png);
  }

  // Waits for the controls the script writes before step `n` (or the end of the program); gives
  // them, or "" when the program ended first.
  std::string AwaitControls(int n) {
    std::string path = Controls(n);
    auto until = std::chrono::steady_clock::now() + 60s;
    while (!PathExists(path) && std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = status;
        return "";
      }
      std::this_thread::sleep_for(10ms);
    }
    return quillbridge::testing::Slurp(path);
  }

  // The box of the control labelled `label` before step `n`.
  std::optional<Box> Control(int n, const std::string& label) {
    std::string controls = AwaitControls(n);
    if (controls.empty()) return std::nullopt;
    return Find(controls, label);
  }

  Outcome Finish() {
    Outcome out;
    if (ended_) {
      out = program_->Finish(-1, "run");
      out.status = WIFEXITED(*ended_) ? WEXITSTATUS(*ended_) : 128 + WTERMSIG(*ended_);
    } else {
      out = program_->Finish(pid_, "run");
    }
    pid_ = -1;
    return out;
  }

  // The hand is done with step `n`: the script goes on.
  void Done(int n) { std::ofstream(Go(n)) << "go\n"; }

  void ClickHeld(const Box& b, std::chrono::milliseconds hold) { hand_->Click(b.x + b.w / 2, b.y + b.h / 2, hold); }

  // What the display shows before a hand's click on `b` (the pointer resting there) and once it
  // has stopped changing after it, with no further input.
  struct Look {
    Picture before, after;
  };
  Look ClickAndLook(const Box& b, std::chrono::milliseconds hold) {
    Look look;
    hand_->Approach(b.x + b.w / 2, b.y + b.h / 2);
    look.before = hand_->GrabWhenStill(kQuiet, 60s);
    hand_->Press(hold);
    look.after = hand_->GrabWhenStill(kQuiet, 60s, &look.before);
    return look;
  }

  TempFolder tmp_;
  std::unique_ptr<XHand> hand_;
  std::unique_ptr<fakecloud::FakeCloud> cloud_;
  std::string home_, data_, steps_, shots_, kept_;
  std::optional<Program> program_;
  pid_t pid_ = -1;
  std::optional<int> ended_;
};

TEST_F(WindowByHand, EveryControlAnswersAHandAndWhatItOpensShowsWithoutFurtherInput) {
  Start();
  // A language pill, held 150 ms: the window turns English.
  auto pill = Control(1, "EN");
  ASSERT_TRUE(pill) << "no language pill";
  ClickHeld(*pill, 150ms);
  Done(1);

  // The account row, a quick click (the press and the release in one batch), then nothing more:
  // once the display stops changing, it shows the menu as the program draws it when settled.
  auto row = Control(2, "Account menu");
  ASSERT_TRUE(row) << "the language did not change";
  Look menu = ClickAndLook(*row, 0ms);
  Done(2);

  // A menu item, held 150 ms: the sign-out confirmation over its full dimming, on the display
  // without further input.
  auto sign_out = Control(3, "Sign out");
  ASSERT_TRUE(sign_out) << "the menu did not open";
  Picture menu_settled = Shot("by-hand-menu");
  EXPECT_GT(testing::DifferingShare(menu.before, menu_settled), 0.002) << "the menu is on the settled picture";
  EXPECT_LT(testing::DifferingShare(menu.after, menu_settled), 0.0005) << "the display showed the menu";
  Look dialog = ClickAndLook(*sign_out, 150ms);
  Done(3);

  // The dialog's outline button, held 150 ms: the dialog goes, nothing else happens.
  auto back = Control(4, "Back");
  ASSERT_TRUE(back) << "the confirmation did not open";
  Picture dialog_settled = Shot("by-hand-dialog");
  EXPECT_LT(testing::DifferingShare(dialog.after, dialog_settled), 0.0005)
      << "the display showed the dialog over its full dimming";
  ClickHeld(*back, 150ms);
  Done(4);

  // A sidebar entry, held 400 ms.
  auto settings = Control(5, "Settings");
  ASSERT_TRUE(settings) << "the confirmation did not close";
  ClickHeld(*settings, 400ms);
  Done(5);

  // The other pill, the pointer jumping there and pressing in one go.
  auto zh = Control(6, "中文");
  ASSERT_TRUE(zh) << "the settings page did not open";
  hand_->JumpAndClick(zh->x + zh->w / 2, zh->y + zh->h / 2, 150ms);
  Done(6);

  EXPECT_FALSE(AwaitControls(kSteps + 1).empty()) << "the window did not turn Chinese";
  Outcome out = Finish();
  EXPECT_EQ(out.status, 0) << out.err;
}

// The refusal of a sign-in shows; a hand presses "登录" again and goes on at once to the
// password field where it saw it, while the new sign-in is still on its way (the notice gone).
// The click lands in the field: once the second refusal is in, the password is mended there and
// Enter signs in.
TEST_F(WindowByHand, AHandGoesFromTheButtonToTheFieldWhereItSawIt) {
  cloud_->SetLatency("Token", 3s);
  const std::string refused = "账号或密码不正确";
  Start(std::string() + "click 账号\ntype " + kUser + "\nclick 密码\ntype " + kPassword + "x\nclick 登录\n" +
        "wait " + refused + "\ncontrols " + Controls(1) + "\nhands-off " + Go(1) + "\n" +
        "wait " + refused + "\nkey backspace\nkey enter\nwait 爱丽丝\ncontrols " + Controls(2) + "\nclose\n");
  auto sign_in = Control(1, "登录");
  auto password = Control(1, "密码");
  ASSERT_TRUE(sign_in && password) << "no refusal on the sign-in page";
  // One press, at once: the window listens to the hand as soon as it has said where its
  // controls are.
  ClickHeld(*sign_in, 150ms);
  for (auto until = std::chrono::steady_clock::now() + 20s; cloud_->InFlight() == 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(cloud_->InFlight(), 0) << "the press did not start a sign-in";
  ClickHeld(*password, 150ms);
  Done(1);
  EXPECT_FALSE(AwaitControls(2).empty()) << "no sign-in: the hand's click missed the password field";
  EXPECT_EQ(cloud_->Count("Token"), 3u) << "the script's sign-in, the hand's and the mended one";
  Outcome out = Finish();
  EXPECT_EQ(out.status, 0) << out.err;
}

// Signed out, the notice showing and the password not yet typed, a hand presses "验证并登录"
// and goes on at once to the password field where it saw it: the notice goes and the field's
// hint shows, and the click lands in the field all the same, so what is typed next fills it.
// The hand presses near the field's lower edge, where a field moved up by a hint's row misses.
TEST_F(WindowByHand, AHandGoesFromTheButtonToTheFieldWhereItSawItWhileAHintComes) {
  // The account signs in from the command line first, so that the window opens signed in with
  // the captcha configured (the window's own sign-in would ask for it).
  std::ofstream(JoinPath(data_, "configs", "app.yaml")) << "captcha:\n  prefix: \"a1b2c3\"\n  scene_id: \"s1c2e3n4\"\n";
  Program headless = testing::WindowProgram(home_, *cloud_, "", shots_);
  Outcome signed_in = headless.Run({"-headless", "-data-dir", data_, "-username", kUser, "-password", kPassword});
  ASSERT_EQ(signed_in.status, 0) << signed_in.err;
  const std::string signed_out = "已退出登录，本地同步记录已保留。";
  Start(std::string() + "wait 爱丽丝\nclick 账户菜单\nwait 切换工作空间\nclick 退出登录\nwait 退出登录？\nclick 退出登录\n" +
        "wait " + signed_out + "\nclick 账号\ntype " + kUser + "\n" +
        "controls " + Controls(1) + "\nhands-off " + Go(1) + "\n" +
        "type " + kPassword + "\nwait-gone 请输入密码\ncontrols " + Controls(2) + "\nclose\n");
  const std::string controls = AwaitControls(1);
  auto sign_in = Find(controls, "验证并登录");
  auto password = Find(controls, "密码");
  ASSERT_TRUE(sign_in && password) << "no sign-in page after signing out:\n" << controls;
  ASSERT_TRUE(Find(controls, "关闭")) << "no notice on the sign-in page:\n" << controls;
  ClickHeld(*sign_in, 150ms);
  hand_->Click(password->x + password->w / 2, password->y + password->h - 6, 150ms);
  Done(1);
  EXPECT_FALSE(AwaitControls(2).empty()) << "the typed password went elsewhere: the hand's click missed the field";
  Outcome out = Finish();
  EXPECT_EQ(out.status, 0) << out.err;
}

// A double click on "暂停", the second press 400 ms after the first (within the system's
// double-click time): the run pauses, and the button that takes the place of "暂停" under the
// pointer does not take the second press (the run is not resumed, the page is not left).
TEST_F(WindowByHand, ADoubleClickOnPauseOnlyPauses) {
  // A library large enough, and a cloud slow enough, that the run is still going when the hand
  // comes.
  home_ = JoinPath(tmp_.Path(), "home-large");
  auto built = zotero_fixture::BuildSampleLibrary(JoinPath(home_, "Zotero"), {.extra_items = 240});
  ASSERT_TRUE(built.has_value()) << built.error().Text();
  cloud_->SetLatency("*", 10ms);
  const std::string turn = "controls " + Controls(1) + "\nhands-off " + Go(1) + "\n";
  Start(std::string() + "click 账号\ntype " + kUser + "\nclick 密码\ntype " + kPassword + "\nclick 登录\n" +
        "wait 爱丽丝\nwait-gone 检测中\nclick 同步\nwait 已选\nclick 开始同步\nwait 成功 1\n" + turn +
        "wait 继续未完成清单\ncontrols " + Controls(2) + "\nhands-off " + Go(2) + "\ncontrols " + Controls(3) + "\nclose\n");
  auto pause = Control(1, "暂停");
  ASSERT_TRUE(pause) << "the run did not start";
  hand_->Approach(pause->x + pause->w / 2, pause->y + pause->h / 2);
  hand_->Press(60ms);
  std::this_thread::sleep_for(340ms);
  hand_->Press(60ms);
  Done(1);
  ASSERT_FALSE(AwaitControls(2).empty()) << "the run was not left paused on its page";
  // Once the display is still (a paused run moves nothing), the run is still paused.
  hand_->GrabWhenStill(kQuiet, 10s);
  Done(2);
  const std::string after = AwaitControls(3);
  EXPECT_TRUE(Find(after, "继续未完成清单")) << after;
  EXPECT_FALSE(Find(after, "暂停")) << after;
  Outcome out = Finish();
  EXPECT_EQ(out.status, 0) << out.err;
}

// Windows of other processes come and go while the hand walks and grabs them (a program's web
// processes open and close their own). Every call of the hand on a window that has vanished
// passes it over, and the test goes on.
TEST(HandOnTheDisplay, AWindowThatVanishesIsPassedOverNotTheEndOfTheTest) {
  if (Getenv("DISPLAY").empty()) GTEST_SKIP() << "no display (run under xvfb-run)";
  std::string why;
  std::unique_ptr<XHand> hand = XHand::Open(&why);
  ASSERT_TRUE(hand) << why;
  // Another client's window, marked as a program's window is.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const pid_t owner = ::getpid();
  Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 320, 240, 0, 0, 0);
  unsigned long pid_value = static_cast<unsigned long>(owner);
  XChangeProperty(other, window, XInternAtom(other, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid_value), 1);
  XMapWindow(other, window);
  XSync(other, False);
  ASSERT_TRUE(hand->FindWindow(owner, 30s));
  EXPECT_EQ(hand->Grab().width, 320);

  XDestroyWindow(other, window);
  XSync(other, False);
  EXPECT_TRUE(hand->Grab().rgba.empty());
  EXPECT_TRUE(hand->GrabWhenStill(10ms, 100ms).rgba.empty());
  hand->Click(10, 10, 0ms);
  hand->JumpAndClick(10, 10, 0ms);
  hand->Drag(10, 10, 40, 10);
  EXPECT_FALSE(hand->FindWindow(owner, 0ms));
  XCloseDisplay(other);
}

// The display outlives its clients: a test that connects just after the last client of the test
// before it has gone finds the display there. (A display that resets once its last client is
// gone refuses connections while it does.)
TEST(HandOnTheDisplay, TheDisplayTakesAClientAsSoonAsTheLastOneHasGone) {
  if (Getenv("DISPLAY").empty()) GTEST_SKIP() << "no display (run under xvfb-run)";
  int refused = 0;
  for (int i = 0; i < 100; ++i) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
      ++refused;
      continue;
    }
    XSync(d, False);
    XCloseDisplay(d);
  }
  EXPECT_EQ(refused, 0) << "of 100 connections, each just after the one before closed";
}

}  // namespace
}  // namespace qb::workbench
