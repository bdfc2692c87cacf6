/*
 * Turns the published state into finished strings and tones for the overview cards, so that
 * drawing code has no decisions left to take. The card functions are chains of tests that return
 * at the first match, which makes the order of the tests their priority. Nothing is kept between
 * calls: the clock comes in as `now` and a read under way as a flag. A figure already known stays
 * visible during a new read.
 */
#include "workbench/pages/overview_texts.h"

#include <algorithm>

#include "base/format.h"
#include "base/timefmt.h"
#include "i18n/i18n.h"
#include "workbench/kit/display_texts.h"

namespace qb::workbench {

using i18n::T;
using i18n::Tf;

std::string CountOrDash(int64_t n) { return n > 0 ? std::to_string(n) : kit::EmptyDash(""); }

std::string ReadingText() { return T("读取中…"); }

ValueCaption QuotaSummary(const appsvc::CloudState& c, bool loading) {
  if (c.QuotaUnlimited) return {T("无限制"), T("服务端未设置上限"), Tone::kBrandText};
  // Tested before `loading`, so a known quota such as "12 / 100" stays on the card while it is
  // read again.
  if (c.QuotaKnown) return {Sprintf("%d / %d", c.LiteratureUsed, c.LiteratureTotal), T("云端文献数"), Tone::kBrandText};
  if (loading) return {ReadingText(), T("正在向服务端读取配额"), Tone::kTextMuted};
  // Reached only when no read is out; during a retry the reading text replaces the earlier error.
  if (!c.QuotaErr.empty()) return {T("未知"), c.QuotaErr, Tone::kBrandText};
  return {T("未知"), T("服务端未返回配额"), Tone::kBrandText};
}

ToneText SyncedItemsValue(const appsvc::CloudState& c, bool loading) {
  // While loading, a count of 5 still shows "5" and a count of 0 shows the reading text. Once
  // loading ends, 0 becomes the dash.
  if (loading && c.SyncedItems <= 0) return {ReadingText(), Tone::kTextMuted};
  return {CountOrDash(c.SyncedItems), Tone::kSuccess};
}

std::string WorkspaceNameText(const appsvc::CloudState& c, bool loading) {
  return loading && c.Workspace.empty() ? ReadingText() : kit::EmptyDash(c.Workspace);
}

std::string FolderCountText(const appsvc::CloudState& c, bool loading) {
  // Unlike the synced count, a 0 that remains after loading is printed as a number, not as a dash.
  return loading && c.Folders <= 0 ? ReadingText() : Tf("%d 个", c.Folders);
}

ValueCaption LastSyncCard(const appsvc::State& st, std::chrono::system_clock::time_point now) {
  if (st.Last) {
    const std::string& status = st.Last->Status;
    // Statuses outside the two groups below, known or not, keep this muted tone.
    Tone tone = Tone::kTextMuted;
    if (status == "completed") {
      tone = Tone::kSuccess;
    } else if (status == "failed" || status == "partial-failed" || status == "interrupted" || status == "login-expired") {
      tone = Tone::kDanger;
    }
    return {kit::TaskStatusText(status), kit::FormatTS(st.Last->StartedAt, now), tone};
  }
  // The run shows only under the workspace it belongs to.
  if (!st.Run.Status.empty() && st.Run.Status != appsvc::run_status::kIdle && st.Run.WorkspaceID == st.Cloud.WorkspaceID) {
    return {kit::StatusText(st.Run.Status), T("本次运行"), Tone::kTextMuted};
  }
  return {T("尚无记录"), T("完成一次同步后在这里显示"), Tone::kTextMuted};
}

std::string LocalItemsHint(const appsvc::EnvState& env, bool reading, const std::string& scan_err) {
  // Comes before the error test so that a rescan does not show the failure of the scan before it.
  if (reading) return T("正在扫描本地库…");
  if (!scan_err.empty()) return Tf("扫描失败：%s", scan_err);
  const std::string channel = kit::ChannelText(env.Channel);
  return i18n::ForCount(env.Collections, Tf("one.channelCollections", channel, env.Collections),
                        Tf("%s · %d 个集合", channel, env.Collections));
}

ToneText EnvStatusDot(const appsvc::EnvState& env) {
  // The API counts only while the program runs; running without it ranks as danger, above the
  // warning for installed but stopped.
  if (env.Running && env.APIDetected) return {T("运行正常"), Tone::kSuccess};
  if (env.Running) return {T("本地 API 未开启"), Tone::kDanger};
  if (env.Installed) return {T("已安装，未运行"), Tone::kWarning};
  return {T("未检测到"), Tone::kTextFaint};
}

std::string EnvRunningText(const appsvc::EnvState& env) {
  if (env.Running && env.APIDetected) return T("运行中，本地 API 可用");
  if (env.Running) return T("运行中，本地 API 未开启");
  if (env.Installed) return T("已安装，未运行");
  // A detection error gets its own sentence here, but only after the running and installed cases;
  // the status dot does not look at it.
  if (!env.Err.empty()) return T("检测失败");
  return T("未检测到");
}

std::string DirSourceText(std::string_view source) {
  if (source == "user") return T("手动设置");
  if (source == "prefs") return T("识别自 Zotero 首选项");
  if (source == "default") return T("平台默认位置");
  return "";
}

std::string DirMissingHint(const std::string& dir) {
  return Tf("目录不存在：%s。未安装 Zotero 时请先安装并运行一次；若你在 Zotero 里改过数据目录，重启本工具即可跟随，也可在设置里直接回填。", dir);
}

std::string CheckedText(std::chrono::system_clock::time_point checked, std::chrono::system_clock::time_point now) {
  // A default-constructed time point stands for "not checked yet" and must not be formatted as a
  // date.
  if (checked == std::chrono::system_clock::time_point{}) return kit::EmptyDash("");
  return kit::FormatTSSeconds(LocalDateTime(checked), now);
}

int RatePercent(int64_t uploaded, int64_t failed) {
  uploaded = std::max<int64_t>(uploaded, 0);
  int64_t processed = uploaded + std::max<int64_t>(failed, 0);
  if (processed < 1) return 0;
  // Adding `processed` before dividing by twice its value rounds halves up in integers: 1 uploaded
  // and 7 failed give (200 + 8) / 16 = 13 for 12.5%.
  return static_cast<int>((uploaded * 200 + processed) / (2 * processed));
}

std::string StatsSummary(const appsvc::StatsView& s) {
  std::string line = Tf("来自本地任务记录：累计 %d 轮，上传 %d 条，失败 %d 条。", s.Tasks, s.Uploaded, s.FailedItems);
  if (s.Running >= 1) line += i18n::ForCount(s.Running, Tf("one.runsInProgress", s.Running), Tf(" 另有 %d 轮进行中。", s.Running));
  return line;
}

std::string PendingPostText(int64_t items) {
  return i18n::ForCount(items, Tf("one.pendingPost", items), Tf("另有 %d 条已入库、待补后处理：计入「已同步」，未计入「上传成功」。", items));
}

}  // namespace qb::workbench
