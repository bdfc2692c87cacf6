// Starting a run from the window over the real service, with the window's own background
// tasks: the UI thread never waits for the previous run, the store or the network.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "headless_driver.h"
#include "i18n/i18n.h"
#include "servicerig/service_rig.h"
#include "workbench/frame/model.h"
#include "workbench/frame/tasks.h"

namespace qb::workbench {
namespace {

using appsvc::testing::ServiceRig;
using i18n::T;
using namespace std::chrono_literals;

class RunStart : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetLanguage(i18n::kZhCN);
    auto rig = ServiceRig::Start();
    ASSERT_TRUE(rig.has_value()) << rig.error().Text();
    rig_ = std::move(*rig);
    ASSERT_TRUE(rig_->SignIn().has_value());
    for (const char* title : {"Alpha", "Beta"}) {
      auto key = rig_->library().AddItem({.type = "journalArticle", .fields = {{"title", title}}});
      ASSERT_TRUE(key.has_value());
      ASSERT_TRUE(rig_->library().AddAttachment({.parent = *key, .file_name = std::string(title) + ".pdf",
                                                 .content = std::string("%PDF ") + title})
                      .has_value());
    }
    svc_ = WrapService(rig_->service());
    tasks_ = NewThreadTasks({});
    m_ = std::make_unique<Model>(ModelDeps{.svc = svc_.get(), .disp = disp_, .tasks = tasks_.get()});
    d_.SetPage([this](kit::Ui& ui) { m_->Page(ui); });
  }
  void TearDown() override {
    if (tasks_) tasks_->Shutdown();
    m_.reset();
    rig_.reset();
  }

  // Draws frames until `done` holds; false after a minute.
  bool FramesUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 1min;
    while (std::chrono::steady_clock::now() < deadline) {
      d_.Frame();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  appsvc::State St() { return rig_->service().Snapshot(); }

  std::unique_ptr<ServiceRig> rig_;
  std::unique_ptr<AppService> svc_;
  std::shared_ptr<Dispatcher> disp_ = std::make_shared<Dispatcher>();
  std::unique_ptr<TaskRunner> tasks_;
  std::unique_ptr<Model> m_;
  testing::HeadlessDriver d_{1180, 1000};
};

// The previous run has ended and says so, but its thread has not returned yet: the resume
// clicked on the overview waits for that thread in the background while frames keep coming.
TEST_F(RunStart, FramesKeepComingWhileAResumeWaitsForThePreviousRunsThread) {
  auto add = rig_->cloud().Hold("LiteratureAdd", fakecloud::HoldPoint::kBeforeEffect);
  ASSERT_TRUE(add.has_value());
  auto end = rig_->HoldRunEnds();
  ASSERT_TRUE(rig_->service().StartSync({}).has_value());
  ASSERT_TRUE((*add)->AwaitArrivals(1));
  rig_->service().Pause();
  ASSERT_TRUE(end->AwaitArrivals(1));
  (*add)->Release();
  ASSERT_EQ(St().Run.Status, appsvc::run_status::kPaused);
  ASSERT_TRUE(St().Resumable);

  // Should the click wait for that thread, this lets it go after a while and says so.
  std::atomic<bool> let_go{false};
  std::jthread watchdog([&](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, stop, 20s, [] { return false; })) {
      if (!stop.stop_requested()) {
        let_go = true;
        end->Release();
      }
    }
  });

  d_.Frame(2);
  ASSERT_TRUE(d_.Click(T("继续未完成清单")));
  d_.Frame(3);
  EXPECT_FALSE(let_go) << "the click waited for the previous run's thread";
  EXPECT_EQ(end->Waiting(), 1) << "frames came while that thread was still held";
  EXPECT_EQ(m_->route, "overview") << "the resume has not been accepted yet";

  watchdog.request_stop();
  watchdog.join();
  end->Release();
  ASSERT_TRUE(FramesUntil([&] { return m_->route == "run"; }));
  ASSERT_TRUE(rig_->AwaitRunsEnded(2));
  EXPECT_EQ(St().Run.Status, appsvc::run_status::kCompleted) << St().Run.Error;
  EXPECT_EQ(St().Run.Uploaded, 2);
}

}  // namespace
}  // namespace qb::workbench
