// The service as the engine's observer: the live run state, its bounded lists, its log lines
// and its throttled notifications.
#include "appsvc/run_listener.h"

#include <gtest/gtest.h>

#include "rig_test.h"

namespace qb::appsvc::testing {
namespace {

using i18n::T;
using i18n::Tf;
using std::chrono::milliseconds;
using syncengine::ItemEvent;

// Calls the listener by hand on a bare Service::Impl that shares the rig's store, vault and data
// directory, so each test controls the exact order of events and no engine run is involved.
class RunListenerTest : public RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    Environment env;
    // Time comes from the rig's clock and moves only through Advance, so the throttle tests need
    // no sleeping.
    env.monotonic_now = [this] { return rig_->monotonic().Now(); };
    impl_ = std::make_unique<Service::Impl>(rig_->data_dir(), &rig_->store(), rig_->vault(), nullptr, env);
    impl_->notifier.Set([this] { ++notifications_; });
    // StartSync is not called here, so the running status is set directly.
    impl_->st.Run.Status = std::string(run_status::kRunning);
    listener_ = std::make_unique<RunListener>(*impl_);
  }
  // Returns a copy: call it again after an event to see its effect.
  RunState Run() { return impl_->st.Run; }

  std::unique_ptr<Service::Impl> impl_;
  // Declared after impl_ so that it is destroyed first, as it was built on *impl_.
  std::unique_ptr<RunListener> listener_;
  int notifications_ = 0;
};

TEST_F(RunListenerTest, UnitsCountRowsAndLines) {
  listener_->OnProgress(0, 50);
  listener_->OnItemDone(ItemEvent{"OUT1", "Out", "skipped", "outside-scope", 0, false});
  listener_->OnItemDone(ItemEvent{"NOTE", "Note", "skipped", "unsyncable", 0, false});
  RunState run = Run();
  EXPECT_EQ(run.PreSkipped, 2);
  EXPECT_TRUE(run.Items.empty()) << "items set aside while reading make no row";
  EXPECT_TRUE(run.Logs.empty());

  listener_->OnItemDone(ItemEvent{"SK", "Known", "skipped", "already-synced", 5, false});
  // The raw engine reason is turned into a friendly sentence, and the row and the log line must
  // both carry it.
  listener_->OnItemDone(ItemEvent{"F1", "Broken", "failed", "oss: timeout", 0, false});
  run = Run();
  EXPECT_EQ(run.Skipped, 1);
  EXPECT_EQ(run.Failed, 1);
  ASSERT_EQ(run.Items.size(), 2u);
  EXPECT_EQ(run.Items[1].Reason, T("请求超时，请检查网络后重试。"));
  ASSERT_EQ(run.Logs.size(), 2u);
  EXPECT_EQ(run.Logs[0].Level, "skip");
  EXPECT_EQ(run.Logs[1].Level, "error");
  EXPECT_EQ(run.Logs[1].Text, Tf("失败：%s（%s）", "Broken", T("请求超时，请检查网络后重试。")));

  for (int i = 1; i <= 50; ++i) {
    listener_->OnItemDone(ItemEvent{"U" + std::to_string(i), "Paper " + std::to_string(i), "uploaded", "", i, false});
    run = Run();
    // Only the last line is compared. At i = 25 it must read 25 of 50, although a skipped and a
    // failed item came earlier: the line counts uploads alone.
    const bool progress_line = run.Logs.back().Text == Tf("已同步 %d/%d 条", i, 50);
    EXPECT_EQ(progress_line, i % 25 == 0) << i;
  }
  EXPECT_EQ(run.Uploaded, 50);
  // One skipped, one failed and 50 uploaded items make 52, but OnProgress gave a total of 50, so
  // Done stops there.
  EXPECT_EQ(run.Done, 50) << "done never exceeds the known total";
  EXPECT_EQ(run.CurrentTitle, "Paper 50");
}

TEST_F(RunListenerTest, LogAndRowsKeepTheirLastEntries) {
  for (int i = 1; i <= 801; ++i) impl_->AppendLog(log_level::kInfo, std::to_string(i));
  for (int i = 1; i <= 2001; ++i) listener_->OnItemDone(ItemEvent{std::to_string(i), "t", "failed", "x", 0, false});
  RunState run = Run();
  ASSERT_EQ(run.Items.size(), kMaxRunItemRows);
  // Keys 1 to 2001 went in and the oldest row was dropped, leaving 2 to 2001, which is 2000 rows.
  EXPECT_EQ(run.Items.front().SourceKey, "2");
  ASSERT_EQ(run.Logs.size(), kMaxRunLogLines);
  EXPECT_EQ(run.Logs.back().Text, Tf("失败：%s（%s）", "t", "x"));

  // A copy taken now is not changed by later lines.
  State copy;
  {
    // The inner scope releases the shared lock before AppendLog changes the same state.
    std::shared_lock lock(impl_->mu);
    copy = impl_->st;
  }
  impl_->AppendLog(log_level::kWarn, "later");
  EXPECT_EQ(copy.Run.Logs.back().Text, Tf("失败：%s（%s）", "t", "x"));
}

TEST_F(RunListenerTest, FrequentEventsNotifyOncePerWindowPhasesAtOnce) {
  listener_->OnProgress(1, 10);  // the first event of a window notifies
  rig_->monotonic().Advance(milliseconds(10));
  listener_->OnUploadBytes(100, 1000);  // 10 ms later: dropped
  // Still 10 ms after the first notification, so this one is dropped too; the count stays at 1.
  listener_->OnItemDone(ItemEvent{"U1", "t", "uploaded", "", 1, false});
  EXPECT_EQ(notifications_, 1);
  rig_->monotonic().Advance(milliseconds(50));  // 60 ms after the notification
  listener_->OnRetryAttempt(1, 3, "LiteratureAdd", Error("connection reset"));
  EXPECT_EQ(notifications_, 2);
  listener_->OnPhase("folders");  // at once, whatever the throttle says
  EXPECT_EQ(notifications_, 3);
  EXPECT_EQ(Run().UploadBytes, 0) << "leaving the upload phase clears the byte counts";
  // The clock has not moved since the phase change, so these three calls fall in the same window.
  listener_->OnFallback(2);
  listener_->OnCloudDeletedResync(3);
  listener_->OnItemSkipped("K", "why");
  EXPECT_EQ(notifications_, 3) << "these lines wait for the next notification";
  RunState run = Run();
  // The fallback line is second to last and the deletion line last, which also shows that
  // OnItemSkipped added no log line after them.
  EXPECT_EQ(run.Logs[run.Logs.size() - 2].Text, Tf("%d 个条目按兜底类型（期刊文章）同步", 2));
  EXPECT_EQ(run.Logs.back().Text, T("检测到 {0} 条文献在云端已被删除，已重新加入同步", 3));
}


TEST_F(RunListenerTest, LinesAboutOneItemReadSingularInEnglish) {
  i18n::SetLanguage(i18n::kEnUS);
  struct Case {
    int64_t n;
    const char* fallback;
    const char* deleted;
  } cases[] = {{1, "1 item synced with the fallback type (journal article)", "1 item was deleted in the cloud and queued for re-sync"},
               {2, "2 items synced with the fallback type (journal article)", "2 items were deleted in the cloud and queued for re-sync"}};
  // Both cases write to the same log, so the lines are looked up from its end.
  for (const Case& c : cases) {
    listener_->OnFallback(c.n);
    listener_->OnCloudDeletedResync(c.n);
    RunState run = Run();
    EXPECT_EQ(run.Logs[run.Logs.size() - 2].Text, c.fallback);
    EXPECT_EQ(run.Logs.back().Text, c.deleted);
  }
  // The language outlives this test, so it is put back for later ones. The loop uses only EXPECT
  // checks, which do not return early, so a mismatch still reaches this line.
  i18n::SetLanguage(i18n::kZhCN);
}

}  // namespace
}  // namespace qb::appsvc::testing
