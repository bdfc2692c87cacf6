// The frame's plumbing: the UI-thread queue, background tasks and busy looks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fake_service.h"
#include "manual_tasks.h"
#include "recording_sleeper.h"
#include "workbench/frame/busy_hold.h"
#include "workbench/frame/dispatcher.h"
#include "workbench/frame/tasks.h"
#include "workbench/frame/window_end.h"

namespace qb::workbench {
namespace {

using namespace std::chrono_literals;

// The closure posted during Drain lands behind the third, yet the same Drain runs it. The wakes
// are counted before Drain, so that nested post is not among the three. The empty closure is
// refused and wakes nobody.
TEST(Dispatcher, RunsClosuresInPostingOrderIncludingThoseTheyPost) {
  int wakes = 0;
  Dispatcher d([&] { ++wakes; });
  std::vector<int> ran;
  d.Post([&] { ran.push_back(1); });
  d.Post([&] {
    ran.push_back(2);
    d.Post([&] { ran.push_back(4); });
  });
  d.Post([&] { ran.push_back(3); });
  EXPECT_FALSE(d.Post({}));
  EXPECT_EQ(wakes, 3);
  d.Drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  d.Drain();
  EXPECT_EQ(ran.size(), 4u);
}

TEST(Dispatcher, PostsFromManyThreadsAllArriveAndNoneAfterClose) {
  auto d = std::make_shared<Dispatcher>();
  std::atomic<int> sum{0};
  {
    // The inner scope joins the threads before Drain. Without it Drain could run while posts are
    // still arriving, and the sum could fall short of 4 * 250 = 1000.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([d, &sum] {
        for (int i = 0; i < 250; ++i) d->Post([&sum] { ++sum; });
      });
    }
  }
  d->Drain();
  EXPECT_EQ(sum.load(), 1000);
  // This closure is accepted but still queued when Close comes. If it ran, the sum would be -1.
  d->Post([&] { sum = -1; });
  d->Close();
  EXPECT_FALSE(d->Post([&] { sum = -2; }));
  d->Drain();
  EXPECT_EQ(sum.load(), 1000) << "what was queued at Close and what came after is dropped";
}

TEST(ThreadTasks, ShutdownStopsAndJoinsEveryTask) {
  std::atomic<int> ended{0};
  auto tasks = NewThreadTasks({});
  for (int i = 0; i < 3; ++i) {
    tasks->Start([&](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      // The predicate is always false, so a stop request is what ends this wait. The overload that
      // takes a stop token exists on condition_variable_any, not on the plain condition_variable.
      // A Shutdown that joined without asking the tasks to stop would hang here.
      cv.wait(lock, stop, [] { return false; });  // until asked to stop
      ++ended;
    });
  }
  tasks->Shutdown();
  EXPECT_EQ(ended.load(), 3);
  tasks->Start([&](std::stop_token) { ++ended; });
  tasks->Shutdown();
  EXPECT_EQ(ended.load(), 3) << "no task starts after Shutdown";
}

// An exception that leaves a thread's function ends the process, so the task runner has to catch
// it and pass it on. Shutdown joins the task, which is why `caught` can be read afterwards without
// the lock.
TEST(ThreadTasks, AThrowingTaskReachesTheFaultHandlerInsteadOfTerminating) {
  std::exception_ptr caught;
  std::mutex mu;
  auto tasks = NewThreadTasks([&](std::exception_ptr e) {
    std::lock_guard lock(mu);
    caught = e;
  });
  tasks->Start([](std::stop_token) { throw std::runtime_error("disk gone"); });
  tasks->Shutdown();
  ASSERT_TRUE(caught);
  try {
    std::rethrow_exception(caught);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk gone");
  }
}

// The window closes while one of its tasks waits inside the service (a sign-out waiting for a
// run to stop): the service is shut down first, which ends that wait, so the window's end does
// not wait for the run.
TEST(EndWindow, ShutsTheServiceDownBeforeItWaitsForItsTasks) {
  testing::FakeService svc;
  std::promise<void> shut;
  std::shared_future<void> shut_down = shut.get_future().share();
  std::promise<void> waiting;
  std::atomic<bool> ended_by_shutdown{false};
  // Setting `waiting` tells the test that the task is inside Logout, so EndWindow is not called
  // too early. The wait is bounded: in the wrong order it times out after 30 s and leaves the flag
  // false instead of blocking forever.
  svc.during_logout = [&] {
    waiting.set_value();
    ended_by_shutdown = shut_down.wait_for(30s) == std::future_status::ready;
  };
  // A promise can be set once; a second shutdown call would throw here.
  svc.on_shutdown = [&] { shut.set_value(); };
  auto tasks = NewThreadTasks({});
  Dispatcher disp;
  tasks->Start([&](std::stop_token) { (void)svc.Logout(); });
  waiting.get_future().wait();

  EXPECT_TRUE(EndWindow(svc, *tasks, disp));
  EXPECT_TRUE(ended_by_shutdown) << "the window waited for its task before the service was shut down";
  EXPECT_EQ(svc.shutdowns, 1);
  EXPECT_EQ(svc.logouts, 1);
  EXPECT_FALSE(svc.HasNotifier());
  EXPECT_TRUE(disp.Closed());
}

// A service that did not end within its bound may keep a task of the window inside it: the
// window's end does not wait for that task.
TEST(EndWindow, LeavesItsTasksWhenTheServiceDidNotEndInTime) {
  testing::FakeService svc;
  svc.shutdown_ends = false;
  std::promise<void> let_go;
  std::shared_future<void> go = let_go.get_future().share();
  auto tasks = NewThreadTasks({});
  Dispatcher disp;
  // The task ignores its stop token and waits for `let_go`, which is set after EndWindow has
  // returned. If EndWindow joined its tasks, the test would hang.
  tasks->Start([go](std::stop_token) { go.wait(); });  // stuck inside the service
  EXPECT_FALSE(EndWindow(svc, *tasks, disp));
  EXPECT_TRUE(disp.Closed());
  // The task is released before Shutdown, which joins it.
  let_go.set_value();
  tasks->Shutdown();
}

using testing::RecordingSleeper;

// The first call comes 150 ms after the start and asks for the remaining 250 ms. By the second at
// least 550 ms have passed, so no sleep is asked for and the list keeps its single entry.
TEST(BusyHold, SleepsOutTheRestOfFourHundredMilliseconds) {
  ManualClock clock;
  RecordingSleeper sleeper;
  auto start = clock.Now();
  clock.Advance(150ms);
  BusyHold(clock, sleeper, Context::Background(), start);
  clock.Advance(400ms);
  BusyHold(clock, sleeper, Context::Background(), start);
  EXPECT_EQ(sleeper.asked, std::vector<std::chrono::milliseconds>{250ms});
}

TEST(StopContext, EndsWhenTheTaskIsAskedToStop) {
  std::stop_source source;
  StopContext ctx(source.get_token());
  EXPECT_FALSE(ctx.get().Done());
  source.request_stop();
  EXPECT_TRUE(ctx.get().Done());
}

// A task started by a running one goes to the back of the queue, so 3 follows 2. The same RunAll
// runs it and includes it in the count it returns.
TEST(ManualTasks, RunOnTheTestThreadInOrder) {
  testing::ManualTasks tasks;
  std::vector<int> ran;
  tasks.Start([&](std::stop_token) {
    ran.push_back(1);
    tasks.Start([&](std::stop_token) { ran.push_back(3); });
  });
  tasks.Start([&](std::stop_token) { ran.push_back(2); });
  EXPECT_EQ(tasks.RunAll(), 3);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace qb::workbench
