// The embedded web view's parts that need no display: where a navigation may go, and the pump
// that services a GLib main context from another loop.
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "workbench/platform/web_view_pump.h"
#include "workbench/platform/web_view_rules.h"

namespace qb::workbench::platform {
namespace {

using namespace std::chrono_literals;

// Runs JudgeNavigation over a table of kind, address and expected verdict, with `page` as the
// workbench's own address. The kind matters as much as the address: a vendor's https address stays
// when loaded as a frame but goes to the browser when followed, and the page's own address stays
// as main document but goes to the browser as a new window.
TEST(WebViewRules, ThePageAndWhatItLoadsStayEverythingElseLeavesOrIsDropped) {
  const std::string page = "http://127.0.0.1:40123/?t=0123456789abcdef0123456789abcdef";
  using K = NavigationKind;
  using V = NavigationVerdict;
  struct Case {
    K kind;
    std::string url;
    V want;
  } cases[] = {
      {K::kLoaded, page, V::kStay},
      {K::kLoaded, "https://captcha.vendor.example/frame.html", V::kStay},  // a frame of the slider
      {K::kLoaded, "about:blank", V::kStay},
      {K::kLoaded, "data:text/html,<p>x</p>", V::kStay},
      {K::kLoaded, "blob:http://127.0.0.1:40123/5d1c", V::kStay},
      {K::kLoaded, "file:///etc/passwd", V::kDrop},
      {K::kLoaded, "FILE:///etc/passwd", V::kDrop},
      {K::kLoaded, "ftp://example.org/x", V::kDrop},
      {K::kFollowed, page + "#top", V::kStay},
      {K::kFollowed, "https://vendor.example/privacy", V::kBrowser},
      {K::kFollowed, "http://127.0.0.1:40123/other", V::kBrowser},
      {K::kFollowed, "file:///home/user/", V::kDrop},
      {K::kFollowed, "mailto:help@example.org", V::kDrop},
      {K::kNewWindow, "https://vendor.example/help", V::kBrowser},
      {K::kNewWindow, page, V::kBrowser},
      {K::kNewWindow, "file:///tmp/x.html", V::kDrop},
      {K::kNewWindow, "javascript:alert(1)", V::kDrop},
      {K::kMainDocument, page, V::kStay},
      {K::kMainDocument, "http://127.0.0.1:40124/?t=0123456789abcdef0123456789abcdef", V::kBrowser},
      {K::kMainDocument, "https://elsewhere.example/", V::kBrowser},
      {K::kMainDocument, "data:text/html,<p>x</p>", V::kDrop},
      {K::kMainDocument, "not a url", V::kDrop},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgeNavigation(page, c.kind, c.url), c.want) << static_cast<int>(c.kind) << " " << c.url;
  }
}

// A pump over a context of the test's own; the test thread plays the window's loop: it waits
// for a wake-up and then services the pump.
class Pump : public ::testing::Test {
 protected:
  void SetUp() override {
    context = g_main_context_new();
    // The callback takes `mu` because a wake-up may arrive on another thread than the one waiting
    // in ServiceUntil. It only counts and notifies; the context is serviced later, by the test
    // thread.
    pump = std::make_unique<GlibPump>(context, [this] {
      std::lock_guard lock(mu);
      ++wakes;
      cv.notify_all();
    });
    ASSERT_EQ(pump->error(), "");
  }
  void TearDown() override {
    // The pump goes first: its callback uses `mu` and `cv`, which are declared after `pump` and so
    // would be destroyed before it, and it works on the context released next.
    pump.reset();
    g_main_context_unref(context);
  }

  // Services the pump after each wake-up until `done` holds (at most ten seconds).
  bool ServiceUntil(const std::function<bool()>& done) {
    // One deadline covers the whole call, so repeated wake-ups that do not bring `done` about
    // cannot extend the wait.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      std::unique_lock lock(mu);
      if (!cv.wait_until(lock, deadline, [&] { return wakes > taken; })) return false;
      // Wake-ups that piled up are answered by one Service: with wakes at 3 and taken at 0, one
      // pass sets taken to 3. Comparing counts also catches a wake-up that came before the wait
      // began.
      taken = wakes;
      // The lock must be dropped before servicing, since a wake-up raised meanwhile needs the same
      // non-recursive mutex.
      lock.unlock();
      pump->Service();
    }
    return true;
  }

  static gboolean Count(gpointer counter) {
    ++*static_cast<std::atomic<int>*>(counter);
    return G_SOURCE_REMOVE;
  }

  GMainContext* context = nullptr;
  std::unique_ptr<GlibPump> pump;
  std::mutex mu;
  std::condition_variable cv;
  int wakes = 0, taken = 0;
};

TEST_F(Pump, ASourceAddedOnAnotherThreadWakesTheLoopAndRunsOnIt) {
  std::atomic<int> ran{0};
  std::thread::id ran_on;
  struct Probe {
    std::atomic<int>* ran;
    std::thread::id* on;
  } probe{&ran, &ran_on};
  std::thread other([&] {
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer p) -> gboolean {
          auto* pr = static_cast<Probe*>(p);
          *pr->on = std::this_thread::get_id();
          ++*pr->ran;
          return G_SOURCE_REMOVE;
        },
        &probe, nullptr);
    g_source_attach(idle, context);
    // Attaching gave the context its own reference, so the creator's can go at once. There is no
    // Kick here: the attach from a foreign thread has to wake the loop by itself.
    g_source_unref(idle);
  });
  other.join();
  ASSERT_TRUE(ServiceUntil([&] { return ran == 1; }));
  EXPECT_EQ(ran_on, std::this_thread::get_id()) << "dispatched by the loop that owns the context";
}

TEST_F(Pump, AFileThatBecomesReadableWakesTheLoop) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<int> ran{0};
  GSource* watch = g_unix_fd_source_new(fds[0], G_IO_IN);
  GUnixFDSourceFunc readable = [](int, GIOCondition, gpointer counter) -> gboolean {
    ++*static_cast<std::atomic<int>*>(counter);
    return G_SOURCE_REMOVE;
  };
  g_source_set_callback(watch, G_SOURCE_FUNC(readable), &ran, nullptr);
  g_source_attach(watch, context);
  pump->Kick();  // the owner added a source: the watcher must take the new set
  ASSERT_TRUE(ServiceUntil([&] { return wakes > 0; }));  // the kick itself
  EXPECT_EQ(ran, 0) << "nothing to read yet";
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  EXPECT_TRUE(ServiceUntil([&] { return ran == 1; }));
  // The callback has already removed the source if it ran; destroying it again is harmless, and
  // after a failed wait it keeps the context from holding a pointer to the local `ran`.
  g_source_destroy(watch);
  g_source_unref(watch);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(Pump, ATimeOutOfTheContextWakesTheLoopWhenItIsDue) {
  std::atomic<int> ran{0};
  GSource* timer = g_timeout_source_new(20);
  g_source_set_callback(timer, &Pump::Count, &ran, nullptr);
  g_source_attach(timer, context);
  g_source_unref(timer);
  // The kick may wake the loop before the 20 ms are over. ServiceUntil then finds `ran` still 0
  // and waits for the next wake-up, the one for the timer.
  pump->Kick();
  EXPECT_TRUE(ServiceUntil([&] { return ran == 1; }));
}

TEST(PumpStart, AContextThatAnotherThreadOwnsIsRefused) {
  GMainContext* context = g_main_context_new();
  std::mutex mu;
  std::condition_variable cv;
  bool held = false, release = false;
  std::thread owner([&] {
    g_main_context_acquire(context);
    std::unique_lock lock(mu);
    held = true;
    cv.notify_all();
    // Waiting gives up the mutex but not the context, which this thread owns until the release
    // below. GLib wants the release on the thread that acquired.
    cv.wait(lock, [&] { return release; });
    g_main_context_release(context);
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return held; });
  }
  {
    // Built only after `held` was seen, and destroyed at the end of this block, before the owner
    // is told to let go, so the context is foreign for the pump's whole life.
    GlibPump pump(context, [] {});
    EXPECT_NE(pump.error(), "");
    pump.Service();  // does nothing
  }
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  owner.join();
  g_main_context_unref(context);
}

}  // namespace
}  // namespace qb::workbench::platform
