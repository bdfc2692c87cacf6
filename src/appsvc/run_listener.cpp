/*
 * Turns the engine's events into the run state and log lines that the window shows. Handlers that
 * change the state hold the service's mutex while they do so and ask for a redraw after releasing
 * it. Phase changes redraw at once, while frequent events go through the throttle. The counts kept
 * here are running figures: once the engine has made a task, the end of the run replaces them with
 * the task's own.
 */
#include "appsvc/run_listener.h"

#include "appsvc/run_texts.h"
#include "i18n/i18n.h"
#include "syncengine/add_trace.h"

namespace qb::appsvc {

using i18n::T;
using i18n::Tf;

namespace {

// Skipped while reading: outside the chosen scope, or of a type that is never synced.
bool IsPreSkipped(const syncengine::ItemEvent& e) {
  return e.status == syncengine::item_status::kSkipped &&
         (e.reason == syncengine::reason::kUnsyncable || e.reason == syncengine::reason::kOutsideScope);
}

}  // namespace

void RunListener::OnCloudDeletedResync(int64_t count) {
  s_.AppendLog(log_level::kInfo,
               i18n::ForCount(count, T("one.cloudDeleted", count), T("检测到 {0} 条文献在云端已被删除，已重新加入同步", count)));
}

void RunListener::OnFallback(int64_t count) {
  s_.AppendLog(log_level::kWarn, i18n::ForCount(count, Tf("one.fallbackType", count), Tf("%d 个条目按兜底类型（期刊文章）同步", count)));
}

void RunListener::OnItemSkipped(std::string_view key, std::string_view reason) {
  s_.Log().Debug("item skipped", {{"key", key}, {"reason", syncengine::WithoutTraceForDisplay(reason)}});
}

void RunListener::OnPhase(std::string_view name) {
  {
    std::unique_lock lock(s_.mu);
    s_.st.Run.Phase = std::string(name);
    // Byte counts describe an upload under way; leaving that phase clears them so that no old
    // progress stays on show.
    if (name != syncengine::phase::kUpload) {
      s_.st.Run.UploadBytes = 0;
      s_.st.Run.UploadTotal = 0;
    }
    s_.AppendLogLocked(log_level::kInfo, PhaseText(name));
  }
  s_.NotifyNow();
}

// The engine's own done count is ignored: finished items are counted one by one in OnItemDone.
void RunListener::OnProgress(int64_t /*done*/, int64_t total) {
  {
    std::unique_lock lock(s_.mu);
    s_.st.Run.Total = total;
    s_.RecountLocked();
  }
  s_.NotifyThrottled();
}

void RunListener::OnItemDone(const syncengine::ItemEvent& event) {
  if (event.status == syncengine::item_status::kFailed) {
    // The window shows the reason's sentence; the log keeps what the engine said.
    s_.Log().Warn("sync item failed",
                  {{"key", event.source_key}, {"error", syncengine::WithoutTraceForDisplay(event.reason)}});
  }
  {
    std::unique_lock lock(s_.mu);
    RunState& run = s_.st.Run;
    if (IsPreSkipped(event)) {
      // Counted apart from Skipped and without a log line for each item; EndRun sums them up in
      // one line.
      ++run.PreSkipped;
    } else if (event.status == syncengine::item_status::kSkipped) {
      ++run.Skipped;
      s_.PushItemLocked(event);
      s_.AppendLogLocked(log_level::kSkip, SkipText(event));
    } else if (event.status == syncengine::item_status::kUploaded) {
      ++run.Uploaded;
      // One line per 25 uploads: with a total of 60, lines appear at 25 and 50. While the total is
      // still 0 there is none.
      if (run.Total > 0 && run.Uploaded % 25 == 0) {
        s_.AppendLogLocked(log_level::kInfo, Tf("已同步 %d/%d 条", run.Uploaded, run.Total));
      }
    } else if (event.status == syncengine::item_status::kFailed) {
      ++run.Failed;
      s_.PushItemLocked(event);
      s_.AppendLogLocked(log_level::kError, SkipText(event));
    }
    run.CurrentTitle = event.title;
    s_.RecountLocked();
  }
  // A redraw dropped by the throttle loses no data, as the state is already updated and the end of
  // the run notifies unthrottled.
  s_.NotifyThrottled();
}

void RunListener::OnAddTimeoutRecovered(std::string_view key, std::string_view label, int64_t /*literature_id*/) {
  // Only logged: the item is not counted here, which would add to the count made in OnItemDone.
  s_.AppendLog(log_level::kWarn, T("入库响应超时，但云端已存在该文献，按成功处理：{0}", label.empty() ? key : label));
  s_.NotifyThrottled();
}

void RunListener::OnRetryAttempt(int attempt, int total, std::string_view /*operation*/, const Error& error) {
  s_.AppendLog(log_level::kWarn, T("第 {0}/{1} 次重试：{2}", attempt, total, ReasonText(error.Text())));
  s_.NotifyThrottled();
}

void RunListener::OnUploadBytes(int64_t done, int64_t total) {
  {
    std::unique_lock lock(s_.mu);
    s_.st.Run.UploadBytes = done;
    s_.st.Run.UploadTotal = total;
  }
  s_.NotifyThrottled();
}

}  // namespace qb::appsvc
