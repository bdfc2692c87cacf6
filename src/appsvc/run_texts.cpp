/*
 * Puts engine codes, stored messages and run errors into the words the user reads. ReasonText is
 * the centre: log lines and skip lines hand it their technical part and set its answer back into
 * the rest of the line. For the end of a run, RunStatus picks the outcome word, and FinishText
 * asks it rather than judging the error again, so the line and the status agree.
 */
#include "appsvc/run_texts.h"

#include "appsvc/friendly_error.h"
#include "appsvc/state.h"
#include "appsvc/text_sentences.h"
#include "base/context.h"
#include "base/strings.h"
#include "i18n/i18n.h"
#include "syncengine/add_trace.h"

namespace qb::appsvc {

using i18n::T;
using i18n::Tf;

// The checks go from exact to loose. Whole codes are compared first, in their own case; then a
// cancellation is looked for, then a sentence for the whole text, and last single words such as
// "timeout". Moving the loose searches up would hide the more exact answers.
std::string ReasonText(std::string_view raw) {
  const std::string reason = syncengine::WithoutTraceForDisplay(raw);
  if (reason.empty()) return T("未说明原因");
  if (reason == syncengine::reason::kUnsyncable) return T("该类型不同步（笔记、批注或非文献附件）");
  if (reason == "FALLBACK_TYPE") return T("按兜底类型同步");
  if (reason == syncengine::reason::kNoAttachment) return T("条目没有可用附件");
  if (reason == syncengine::reason::kOutsideScope) return T("不在本次选择的集合范围内");
  if (reason == syncengine::reason::kAlreadySynced) return T("目标目录下已存在该文献，按映射跳过");
  if (reason == syncengine::reason::kAttachmentUpdated || reason == "ATTACHMENT_UPDATED") return T("附件已更新");
  if (reason == "attachment upload failed") return T("附件上传失败");
  if (reason == syncengine::reason::kNotInWhitelist) return T("附件类型不在白名单");
  const std::string low = ToLowerASCII(reason);
  // A unit stopped by a pause or a cancel was not refused: it says so, whatever step it was in.
  if (low.find("context canceled") != std::string::npos) return T("任务被取消");
  if (auto sentence = TextSentence(reason)) return *sentence;
  if (low.find("whitelist") != std::string::npos) return T("附件类型不在白名单");
  if (low.find("exceeds") != std::string::npos) return T("附件超过大小上限");
  if (low.find("timeout") != std::string::npos) return T("网络超时");
  return reason;
}

std::string TaskMessageText(std::string_view message) {
  if (auto sentence = TextSentence(message)) return *sentence;
  return syncengine::WithoutTraceForDisplay(message);
}

std::string LogLineText(std::string_view line) {
  const size_t at = TechnicalStart(line);
  if (at == std::string_view::npos) return std::string(line);
  std::string_view head = line.substr(0, at);
  std::string_view tail = line.substr(at);
  // "失败：<title>（<reason>）" and "Failed: <title> (<reason>)" keep their brackets.
  for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"（", "）"}, {"(", ")"}}) {
    // If the technical part of 失败：A（no-attachment） starts at the n, head ends with the opening
    // bracket and tail with the closing one. The closing bracket is cut off because ReasonText
    // compares codes whole, and is put back afterwards.
    if (head.ends_with(open) && tail.ends_with(close)) {
      tail.remove_suffix(close.size());
      return std::string(head) + ReasonText(tail) + std::string(close);
    }
  }
  return std::string(head) + ReasonText(tail);
}

std::string SkipText(const syncengine::ItemEvent& event) {
  const std::string& name = event.title.empty() ? event.source_key : event.title;
  if (event.status == syncengine::item_status::kFailed) return Tf("失败：%s（%s）", name, ReasonText(event.reason));
  return Tf("跳过：%s（%s）", name, ReasonText(event.reason));
}

std::string PhaseText(std::string_view phase) {
  if (phase == syncengine::phase::kFetch) return T("阶段：扫描条目与集合");
  if (phase == syncengine::phase::kFolders) return T("阶段：准备云端目录");
  if (phase == syncengine::phase::kPrecheck) return T("阶段：配额预检");
  if (phase == syncengine::phase::kUpload) return T("阶段：上传附件并提交条目");
  return T("阶段：") + std::string(phase);
}

std::string DescribeChannel(std::string_view instance) {
  // "snapshot-" has nine characters, so the bare prefix passes the length check too. ChannelOf in
  // scan.cpp makes the same test, and the two must agree.
  if (instance.size() > 8 && HasPrefix(instance, "snapshot-")) {
    return T("本地库只读快照（未开启本地 API，读取较慢且无法增量）");
  }
  return T("本地 API（实时、支持增量）");
}

std::string RunStatus(const std::optional<Error>& err, bool pausing) {
  if (!err) return std::string(run_status::kCompleted);
  // A pause also ends the run through a cancellation, so only the flag tells the two apart; for an
  // error of another kind the flag has no effect.
  if (err->Is(ErrCanceled())) return std::string(pausing ? run_status::kPaused : run_status::kCancelled);
  return std::string(run_status::kFailed);
}

std::string FinishText(const std::optional<Error>& err, bool pausing) {
  const std::string status = RunStatus(err, pausing);
  if (status == run_status::kPaused) return T("已暂停，可从断点继续");
  if (status == run_status::kCancelled) return T("已取消，已完成的条目不会回滚");
  if (status == run_status::kCompleted) return T("同步完成");
  return T("同步失败：") + FriendlyError(err);
}

std::string LevelFor(std::string_view outcome) {
  if (outcome == run_status::kFailed || outcome == run_status::kPartialFailed) return std::string(log_level::kError);
  if (outcome == run_status::kCompleted) return std::string(log_level::kSuccess);
  return std::string(log_level::kWarn);
}

}  // namespace qb::appsvc
