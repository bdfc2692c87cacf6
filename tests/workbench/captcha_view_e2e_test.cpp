// The captcha inside the window: the built program under Xvfb against the fake cloud, which
// demands the captcha. The program's captcha page loads a stand-in of the vendor's slider script
// from a server of the test (the setting captcha.sdk_url), and the test works the page in the
// window's dialog with real X input: it types into the page and drags the slider, or presses
// Escape. Cancelling and the time-out end the wait; each ends the view's web processes, and
// none is left once the program has quit. A view whose page cannot show moves the same attempt
// to the browser (a stand-in on the search path) with the notice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <stb_image_write.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "fakecloud/fake_cloud.h"
#include "program.h"
#include "program_window.h"
#include "support/stand_in_browser.h"
#include "test_files.h"
#include "workbench/kit/geometry.h"
#include "x_hand.h"
#include "zotero_fixture/sample_library.h"

namespace qb::workbench {
namespace {

using namespace std::chrono_literals;
using quillbridge::testing::Outcome;
using quillbridge::testing::Program;
using quillbridge::testing::Slurp;
using quillbridge::testing::TempFolder;
using testing::Picture;
using testing::XHand;

constexpr const char* kUser = "alice@example.org";
constexpr const char* kPassword = "Alice-pass-42";
constexpr const char* kCaptchaResult = "stand-in-slider-passed";
constexpr int64_t kWorkspace = 1001;
// The stand-in slider's colours (stand_in_slider.js).
constexpr uint32_t kKnob = 0xff00ff;
constexpr uint32_t kTrack = 0x1565c0;
constexpr uint32_t kLink = 0x00c853;

// The box of the pixels within `tolerance` of `rgb` (0xRRGGBB); none when there are none.
std::optional<kit::Rect> FindColour(const Picture& p, uint32_t rgb, int tolerance = 8) {
  const int want[3] = {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF)};
  int x0 = p.width, y0 = p.height, x1 = -1, y1 = -1;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* px = &p.rgba[(static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 4];
      if (std::abs(px[0] - want[0]) > tolerance || std::abs(px[1] - want[1]) > tolerance || std::abs(px[2] - want[2]) > tolerance) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  if (x1 < 0) return std::nullopt;
  return kit::Rect{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1 - x0 + 1), static_cast<float>(y1 - y0 + 1)};
}

// Waits up to a minute: the window, WebKit's first web process and the page each take their time
// on a loaded machine.
bool WaitLong(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The stand-in of the vendor's script, served on loopback, and what the page told it.
class StandInVendor {
 public:
  StandInVendor() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    std::string script = Slurp(JoinPath(QB_SOURCE_DIR, "tests/workbench/support/stand_in_slider.js"));
    script = ReplaceAll(ReplaceAll(script, "BEACON", Origin()), "RESULT", kCaptchaResult);
    server_.Get("/slider.js", [script](const httplib::Request&, httplib::Response& res) {
      res.set_content(script, "application/javascript");
    });
    server_.Get("/shown", [this](const httplib::Request&, httplib::Response&) { Note([this] { ++shown_; }); });
    server_.Get("/solved", [this](const httplib::Request&, httplib::Response&) { Note([this] { ++solved_; }); });
    server_.Get("/focused", [this](const httplib::Request&, httplib::Response&) { Note([this] { ++focused_; }); });
    // The field's text as of its latest change, whatever order the reports come in.
    server_.Get("/typed", [this](const httplib::Request& req, httplib::Response&) {
      std::string text = req.get_param_value("text");
      int64_t change = Atoi(req.get_param_value("n")).value_or(0);
      Note([this, text, change] {
        if (change <= typed_change_) return;
        typed_change_ = change;
        typed_ = text;
      });
    });
    // Bound already: requests wait in the backlog until the server takes them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~StandInVendor() {
    server_.stop();
    thread_.join();
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string ScriptURL() const { return Origin() + "/slider.js"; }
  int Shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }
  int Solved() const {
    std::lock_guard lock(mu_);
    return solved_;
  }
  int Focused() const {
    std::lock_guard lock(mu_);
    return focused_;
  }
  std::string Typed() const {
    std::lock_guard lock(mu_);
    return typed_;
  }

 private:
  void Note(const std::function<void()>& change) {
    std::lock_guard lock(mu_);
    change();
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  int shown_ = 0, solved_ = 0, focused_ = 0;
  int64_t typed_change_ = 0;
  std::string typed_;
};

// A session bus of the test's own with nothing to start on demand. WebKit's sandbox hands its
// web processes a filtered session bus, and ends the program when the one it is given does not
// answer (as the other window tests' placeholder does not); the program's vault finds no Secret
// Service on this one and keeps its key in a file, as in the other tests.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& dir) {
    std::string conf = JoinPath(dir, "bus.conf"), out = JoinPath(dir, "bus.address");
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:tmpdir="
                        << dir
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
    std::vector<std::string> args = {"dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=1"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      // The bus ends with the test, also when the test ends abruptly (its display went away).
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(fd, STDOUT_FILENO);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fd);
    if (pid_ > 0) WaitLong([&] { return HasSuffix(Slurp(out), "\n"); });
    address_ = TrimSpaceCopy(Slurp(out));
  }
  ~PrivateBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// Whether bubblewrap can make the namespaces of WebKit's sandbox here (a container may refuse).
bool SandboxWorks() { return std::system("bwrap --unshare-all --die-with-parent --ro-bind / / true >/dev/null 2>&1") == 0; }

// The processes whose environment carries `mark`: the program and what it started.
std::vector<pid_t> Marked(const std::string& mark) {
  std::vector<pid_t> found;
  for (const std::string& name : quillbridge::testing::ListDir("/proc")) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string env = Slurp("/proc/" + name + "/environ");
    if (env.find(mark) != std::string::npos) found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

class CaptchaInWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quillbridge::testing::HooksBuiltIn()) GTEST_SKIP() << "the scripted driver exists only in test builds";
    if (Getenv("DISPLAY").empty()) GTEST_SKIP() << "no display (run under xvfb-run)";
    std::string why;
    hand = XHand::Open(&why);
    ASSERT_TRUE(hand) << why;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    shots = JoinPath(QB_BINARY_DIR, "screenshots");
    ASSERT_TRUE(MakeDirs(shots).has_value());

    fakecloud::Options options = testing::WindowClientOptions();
    options.captcha = fakecloud::CaptchaPolicy::kRequired;
    options.captcha_accept = {kCaptchaResult};
    options.threads = 4;
    fakecloud::WorkspaceSeed workspace{.id = kWorkspace, .name = "我的文献库"};
    fakecloud::AccountSeed account{.username = kUser, .password = kPassword, .nickname = "爱丽丝", .workspaces = {kWorkspace}};
    auto fake = fakecloud::FakeCloud::Start(options, {.workspaces = {workspace}, .accounts = {account}});
    ASSERT_TRUE(fake.has_value()) << fake.error().Text();
    fake_ = std::move(*fake);
    ASSERT_TRUE(zotero_fixture::BuildSampleLibrary(JoinPath(home.Path(), "Zotero")).has_value());

    ASSERT_TRUE(testing::PutStandInBrowser(bin.Path(), kCaptchaResult));
    // The desktop's opener of addresses in the default browser records what it is given.
    std::ofstream(bin.File("xdg-open")) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/xdg-open-args.txt\"\n";
    ASSERT_EQ(::chmod(bin.File("xdg-open").c_str(), 0755), 0);
    mark = "QB_E2E_RUN=" + std::to_string(std::random_device{}());
  }

  // The program's captcha settings: the stand-in script, and a time-out of `timeout_ms`.
  void Configure(int timeout_ms = 180000) {
    std::string configs = JoinPath(tmp.Path(), "data", "configs");
    ASSERT_TRUE(MakeDirs(configs).has_value());
    std::ofstream(JoinPath(configs, "app.yaml")) << "captcha:\n  prefix: \"a1b2c3\"\n  scene_id: \"s1c2e3n4\"\n  sdk_url: \""
                                                 << vendor.ScriptURL() << "\"\n  timeout_ms: " << timeout_ms << "\n";
  }

  // A program a failed assertion left running is ended, and what it wrote is shown.
  void TearDown() override {
    if (running_ <= 0) return;
    ::kill(running_, SIGTERM);
    Outcome left = Finish(running_);
    ADD_FAILURE() << "the program was still running; its output:\n" << left.out.substr(left.out.size() > 4000 ? left.out.size() - 4000 : 0)
                  << "\n" << left.err.substr(left.err.size() > 4000 ? left.err.size() - 4000 : 0);
  }

  pid_t Start(const std::string& steps) {
    std::string path = JoinPath(tmp.Path(), "script.txt");
    std::ofstream(path) << steps;
    program = std::make_unique<Program>(testing::WindowProgram(home.Path(), *fake_, path, shots));
    program->SetEnv("PATH", bin.Path() + ":" + Getenv("PATH"));
    program->SetEnv("FOLIOSCRIBE_SYNC_LANGUAGE", "zh-CN");
    program->SetEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
    program->SetEnv("QB_WINDOW_SCRIPT_TIMEOUT_MS", "90000");
    program->SetEnv(mark.substr(0, mark.find('=')), mark.substr(mark.find('=') + 1));
    // Only where bubblewrap cannot make namespaces; the program itself never turns it off.
    if (!SandboxWorks()) program->SetEnv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
    for (const auto& [name, value] : extra_env) program->SetEnv(name, value);
    running_ = program->Start({"-data-dir", JoinPath(tmp.Path(), "data")}, "run");
    if (running_ > 0 && !hand->FindWindow(running_, 60s)) ADD_FAILURE() << "the program's window did not show";
    return running_;
  }

  Outcome Finish(pid_t pid) {
    running_ = -1;
    return program->Finish(pid, "run");
  }

  // The slider, once the page shows it in the window: its knob and its track, in the window's
  // coordinates.
  bool SeeSlider(kit::Rect* knob, kit::Rect* track, Picture* screen = nullptr) {
    return WaitLong([&] {
      Picture p = hand->Grab();
      auto k = FindColour(p, kKnob), t = FindColour(p, kTrack);
      if (!k || !t || k->w < 30 || t->w < 300) return false;
      *knob = *k;
      *track = *t;
      if (screen) *screen = std::move(p);
      return true;
    });
  }

  // The web processes of this run, the program's own process aside.
  std::vector<pid_t> WebProcesses(pid_t program_pid) {
    std::vector<pid_t> found = Marked(mark);
    std::erase(found, program_pid);
    return found;
  }

  std::string Logs() {
    std::string logs;
    std::string dir = JoinPath(tmp.Path(), "data", "logs");
    for (const std::string& name : quillbridge::testing::ListDir(dir)) logs += Slurp(JoinPath(dir, name));
    return logs;
  }

  void Touch(const std::string& name) { std::ofstream(JoinPath(tmp.Path(), name)) << "go\n"; }
  std::string Go(const std::string& name) { return JoinPath(tmp.Path(), name); }

  // The form filled in and sent once the web view is ready (before that, the captcha would
  // take the browser way, as it does for a person quicker than the view's start).
  std::string SignInSteps() {
    return Sprintf("wait 验证并登录\nclick 账号\ntype %s\nclick 密码\ntype %s\nwait-file %s\nclick 验证并登录\n", kUser,
                   kPassword, Go("go-ready"));
  }
  bool LetSignInGoOn() {
    bool ready = WaitLong([&] { return Logs().find("msg=\"web view ready\"") != std::string::npos; });
    Touch("go-ready");
    return ready;
  }

  std::unique_ptr<XHand> hand;
  TempFolder tmp, home, bin;
  PrivateBus bus{tmp.Path()};
  StandInVendor vendor;
  std::string shots, mark;
  std::unique_ptr<fakecloud::FakeCloud> fake_;
  std::unique_ptr<Program> program;
  std::vector<std::pair<std::string, std::string>> extra_env;
  pid_t running_ = -1;
};

TEST_F(CaptchaInWindow, ThePageShowsInTheDialogAndSolvingItThereSignsIn) {
  Configure();
  pid_t pid = Start(SignInSteps() +
                    "wait 人机验证\n"
                    "wait 爱丽丝\n"  // the shell's account area: signed in
                    "shot window-captcha-signed-in\n"
                    "close\n");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(LetSignInGoOn()) << "the web view started";
  ASSERT_TRUE(WaitLong([&] { return vendor.Shown() == 1; })) << "the page in the dialog ran the stand-in slider";

  kit::Rect knob, track;
  Picture screen;
  ASSERT_TRUE(SeeSlider(&knob, &track, &screen)) << "the slider shows in the window";
  EXPECT_NE(stbi_write_png(JoinPath(shots, "window-captcha-dialog.png").c_str(), screen.width, screen.height, 4,
                           screen.rgba.data(), screen.width * 4),
            0);
  // The dialog (500 × 520) is centred in the 1180 × 760 window; the page's card lies in its
  // body at the page's own scale.
  const kit::Rect dialog{(1180 - 500) / 2, (760 - 520) / 2, 500, 520};
  for (const kit::Rect& r : {knob, track}) {
    EXPECT_GE(r.x, dialog.x);
    EXPECT_LE(r.Right(), dialog.Right());
    EXPECT_GE(r.y, dialog.y + 40) << "below the dialog's title";
    EXPECT_LE(r.Bottom(), dialog.Bottom() - 60) << "above its footer";
  }
  EXPECT_FLOAT_EQ(knob.w, 40);
  EXPECT_FLOAT_EQ(knob.h, 40);
  EXPECT_FLOAT_EQ(track.x + track.w - knob.x, 380) << "the whole slider, 380 wide";

  // The keyboard reaches the page: the stand-in's field takes what is typed once a click has
  // put the caret there, as a person sees it before typing.
  hand->Click(track.Center().x, track.Bottom() + 20, 150ms);
  ASSERT_TRUE(WaitLong([&] { return vendor.Focused() == 1; }));
  hand->Type("typed-here");
  EXPECT_TRUE(WaitLong([&] { return vendor.Typed() == "typed-here"; })) << vendor.Typed();
  // A link elsewhere opens in the user's browser; the view stays on its page.
  auto link = FindColour(hand->Grab(), kLink);
  ASSERT_TRUE(link.has_value());
  hand->Click(link->Center().x, link->Center().y, 150ms);
  EXPECT_TRUE(WaitLong([&] { return PathExists(bin.File("xdg-open-args.txt")); }));
  EXPECT_EQ(TrimSpaceCopy(Slurp(bin.File("xdg-open-args.txt"))), "https://terms.vendor.example/captcha");
  ASSERT_TRUE(SeeSlider(&knob, &track)) << "the page is still shown";
  // The mouse drags the knob to the end of the track.
  hand->Drag(knob.Center().x, knob.Center().y, track.Right() - 4, knob.Center().y);

  Outcome run = Finish(pid);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(vendor.Solved(), 1);
  ASSERT_EQ(fake_->Count("Token"), 1u) << "one sign-in, with the slider's result";
  EXPECT_NE(fake_->Bodies("Token")[0].find(Sprintf("\"captcha_len\":%d", std::string(kCaptchaResult).size())),
            std::string::npos)
      << fake_->Bodies("Token")[0];
  EXPECT_FALSE(PathExists(bin.File("browser-args.txt"))) << "no browser was started";
  EXPECT_TRUE(WaitLong([&] { return Marked(mark).empty(); })) << "no web process is left behind";
}

TEST_F(CaptchaInWindow, EscapeInThePageAndTheCancelButtonEachEndTheWaitAndTheViewsProcesses) {
  Configure();
  pid_t pid = Start(SignInSteps() +
                    "wait 人机验证\n"
                    "wait-gone 取消验证\n"  // the dialog closed: Escape, pressed in the page
                    "wait-gone 滑块验证面板已在本窗口打开，完成后自动继续登录…\n"
                    "shot window-captcha-escaped\n"
                    "wait-file " + Go("go-again") + "\n"
                    "click 验证并登录\n"
                    "wait 人机验证\n"
                    "wait-file " + Go("go-cancel") + "\n"
                    "click 取消验证\n"
                    "wait-gone 取消验证\n"
                    "shot window-captcha-cancelled\n"
                    "wait-file " + Go("go-close") + "\n"
                    "close\n");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(LetSignInGoOn()) << "the web view started";
  kit::Rect knob, track;
  ASSERT_TRUE(WaitLong([&] { return vendor.Shown() == 1; }));
  ASSERT_TRUE(SeeSlider(&knob, &track));
  EXPECT_FALSE(WebProcesses(pid).empty()) << "the view runs its page in processes of its own";
  hand->Key("Escape");
  ASSERT_TRUE(WaitLong([&] { return PathExists(JoinPath(shots, "window-captcha-escaped.png")); }));
  EXPECT_TRUE(WaitLong([&] { return WebProcesses(pid).empty(); })) << "closing the dialog ended them";
  Touch("go-again");

  ASSERT_TRUE(WaitLong([&] { return vendor.Shown() == 2; })) << "a second attempt opens a new view";
  EXPECT_FALSE(WebProcesses(pid).empty());
  Touch("go-cancel");
  ASSERT_TRUE(WaitLong([&] { return PathExists(JoinPath(shots, "window-captcha-cancelled.png")); }));
  EXPECT_TRUE(WaitLong([&] { return WebProcesses(pid).empty(); }));
  Touch("go-close");

  Outcome run = Finish(pid);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fake_->Count("Token"), 0u) << "nothing was submitted";
  EXPECT_FALSE(PathExists(bin.File("browser-args.txt")));
}

TEST_F(CaptchaInWindow, TheTimeOutClosesTheDialogWithItsSentenceAndEndsTheViewsProcesses) {
  // Long enough for the view's web process to start and show the page first, also on a busy
  // machine: the time-out is to end a view that runs.
  Configure(30000);
  pid_t pid = Start(SignInSteps() +
                    "wait 人机验证\n"
                    "wait 人机验证超时，请重新发起验证。\n"
                    "wait-gone 取消验证\n"  // the dialog's button (the sentence names the verification too)
                    "shot window-captcha-timed-out\n"
                    "wait-file " + Go("go-close") + "\n"
                    "close\n");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(LetSignInGoOn()) << "the web view started";
  ASSERT_TRUE(WaitLong([&] { return vendor.Shown() == 1; }));
  EXPECT_FALSE(WebProcesses(pid).empty());
  ASSERT_TRUE(WaitLong([&] { return PathExists(JoinPath(shots, "window-captcha-timed-out.png")); }));
  EXPECT_TRUE(WaitLong([&] { return WebProcesses(pid).empty(); })) << "the time-out closed the view";
  Touch("go-close");
  Outcome run = Finish(pid);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fake_->Count("Token"), 0u);
}

TEST_F(CaptchaInWindow, QuittingWithTheDialogOpenLeavesNoWebProcess) {
  Configure();
  pid_t pid = Start(SignInSteps() +
                    "wait 人机验证\n"
                    "wait-file " + Go("go-close") + "\n"
                    "close\n");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(LetSignInGoOn()) << "the web view started";
  ASSERT_TRUE(WaitLong([&] { return vendor.Shown() == 1; }));
  EXPECT_FALSE(WebProcesses(pid).empty());
  Touch("go-close");
  Outcome run = Finish(pid);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(WaitLong([&] { return Marked(mark).empty(); })) << "no web process is left behind";
}

TEST_F(CaptchaInWindow, AViewWhosePageCannotShowMovesTheAttemptToTheBrowserWithTheNotice) {
  Configure();
  extra_env.push_back({"QB_TEST_WEB_VIEW_FAULT", "open"});  // each view's web process ends as it loads
  pid_t pid = Start(SignInSteps() +
                    "wait 内嵌验证组件打开失败，已改用浏览器完成验证。\n"
                    "shot window-captcha-fallback\n"
                    "wait 爱丽丝\n"
                    "close\n");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(LetSignInGoOn()) << "the web view started";
  Outcome run = Finish(pid);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> args = Split(TrimSpaceCopy(Slurp(bin.File("browser-args.txt"))), "\n");
  ASSERT_FALSE(args.empty());
  EXPECT_TRUE(HasPrefix(args[0], "--app=http://127.0.0.1:")) << args[0];
  EXPECT_EQ(fake_->Count("Token"), 1u);
  EXPECT_EQ(vendor.Shown(), 0);
}

}  // namespace
}  // namespace qb::workbench
