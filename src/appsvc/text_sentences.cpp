#include "appsvc/text_sentences.h"

#include <algorithm>
#include <array>

#include "appsvc/friendly_error.h"
#include "base/json.h"
#include "base/strings.h"
#include "folioscribe/types.h"
#include "i18n/i18n.h"
#include "syncengine/add_trace.h"
#include "syncengine/errors.h"

namespace qb::appsvc {

using i18n::T;
using i18n::Tf;

namespace {

// The prefixes of the program's packages, as their errors begin.
// ("mapping: " is left out: English sentences speak of "the sync mapping: ...".)
constexpr std::array<std::string_view, 15> kPackages = {
    "syncengine: ", "folioscribe: ", "oss: ",    "storage: ", "auth: ",   "zotero: ",      "datasource: ", "data source: ",
    "sqlite: ",     "config: ",      "captcha: ", "appsvc: ", "datadir: ", "securestore: ", "i18n: "};

// The engine's headings before a unit's cause, as keys whose text before the verb is the heading.
constexpr std::array<std::string_view, 8> kStepKeys = {
    "文献入库失败: %w", "记录同步映射失败: %w", "条目读取失败: %w",   "标签同步失败: %v",
    "关联标签失败: %v", "元数据同步失败: %v", "附件更新上传失败: %v", "附件替换失败: %v"};

// The engine's closing message of a task with failed units: a count, then the first reason; the
// key for any count and the one for a count of one.
struct SummaryKeys {
  std::string_view other, one;
};
constexpr std::array<SummaryKeys, 2> kSummaryKeys = {{{"%d 条同步失败：%s", "one.syncFailed"},
                                                      {"%d 条重试仍失败：%s", "one.retryFailed"}}};

// Whole texts the engine stores as they are translated.
constexpr std::array<std::string_view, 1> kWholeKeys = {"附件更新失败: 附件内容为空"};

// Words the service and the store keep in a task's message.
constexpr std::string_view kPausedByUser = "paused by user";
constexpr std::string_view kInterrupted = "application exited before the task finished";

constexpr std::array<std::string_view, 2> kLanguages = {i18n::kZhCN, i18n::kEnUS};

// True when `at` begins a part of a chain: the start of the text, or after a blank, a colon or
// an opening bracket.
bool AtBoundary(std::string_view text, size_t at) {
  if (at == 0) return true;
  const char before = text[at - 1];
  return before == ' ' || before == ':' || before == '(' || HasSuffix(text.substr(0, at), "：") ||
         HasSuffix(text.substr(0, at), "（");
}

// The first position of `part` in `text` at a boundary, or npos.
size_t FindAtBoundary(std::string_view text, std::string_view part) {
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    if (AtBoundary(text, at)) return at;
  }
  return std::string_view::npos;
}

// The heading of a step key in `lang`: its text before the verb.
std::string Heading(std::string_view lang, std::string_view key) {
  std::string text = i18n::Tr(lang, key);
  return text.substr(0, text.find('%'));
}

// A summary key's text in `lang` matched against `text`: its count and the reason after it.
std::optional<std::pair<int64_t, std::string>> MatchSummary(std::string_view lang, std::string_view key,
                                                            std::string_view text) {
  const std::string pattern = i18n::Tr(lang, key);
  const size_t count_at = pattern.find("%d");
  const size_t reason_at = pattern.find("%s");
  if (count_at == std::string::npos || reason_at == std::string::npos || reason_at < count_at) return std::nullopt;
  const std::string_view before = std::string_view(pattern).substr(0, count_at);
  const std::string_view between = std::string_view(pattern).substr(count_at + 2, reason_at - count_at - 2);
  const std::string_view after = std::string_view(pattern).substr(reason_at + 2);
  if (!text.starts_with(before)) return std::nullopt;
  text.remove_prefix(before.size());
  size_t digits = 0;
  auto count = LeadingNumber(text, &digits);
  if (!count) return std::nullopt;
  text.remove_prefix(digits);
  if (!text.starts_with(between) || !text.ends_with(after)) return std::nullopt;
  text.remove_prefix(between.size());
  text.remove_suffix(after.size());
  return std::make_pair(*count, std::string(text));
}

// ---- causes recognised in a chain

// "folioscribe: business error code=<code>[ (HTTP <status>)][: <message>| with an empty body]",
// and the form of earlier versions, whose HTTP failures read "code=0: <answer>" (the service's
// envelope among them) or "code=0: HTTP <status> with an empty body".
std::optional<std::string> CloudCause(std::string_view text) {
  constexpr std::string_view kHead = "folioscribe: business error code=";
  const size_t at = text.find(kHead);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + kHead.size());
  size_t digits = 0;
  auto code = LeadingNumber(rest, &digits);
  if (!code) return T("服务端的应答无法识别，请稍后重试；若持续出现，请联系管理员。");
  rest.remove_prefix(digits);
  folioscribe::APIError api{0, *code, ""};
  bool status_known = true;
  if (rest.starts_with(" (HTTP ")) {
    rest.remove_prefix(7);
    size_t n = 0;
    auto status = LeadingNumber(rest, &n);
    if (status) api.http_status = static_cast<int>(*status);
    rest.remove_prefix(std::min(rest.size(), n + 1));  // the number and ")"
  }
  if (rest.starts_with(": ")) api.message = std::string(rest.substr(2));
  if (api.http_status == 0 && api.code == 0) {
    // An HTTP failure as earlier versions wrote it: its status is known only when the answer
    // was empty, and an answer in the service's envelope is read for its code and message.
    status_known = false;
    constexpr std::string_view kEmpty = "HTTP ";
    if (std::string_view m = api.message; m.starts_with(kEmpty) && m.ends_with(" with an empty body")) {
      size_t n = 0;
      if (auto status = LeadingNumber(m.substr(kEmpty.size()), &n)) {
        api.http_status = static_cast<int>(*status);
        api.message.clear();
        status_known = true;
      }
    } else if (auto doc = json::Parse(api.message); doc && doc->is_object()) {
      const json::Json* c = json::Member(*doc, "code");
      if (c != nullptr && c->is_number_integer() && c->get<int64_t>() != 0) {
        api.code = c->get<int64_t>();
        api.message = json::StringMember(*doc, "msg").value_or("");
        // The service gives an unavailable service's code with the status it answered.
        if (api.code >= 500) api.http_status = static_cast<int>(api.code);
        status_known = true;
      }
    }
  }
  if (!status_known) return T("服务端的应答无法识别，请稍后重试；若持续出现，请联系管理员。");
  return CloudSentence(api);
}

// A failure of the network as the token manager or the HTTP client writes it.
std::optional<std::string> NetworkCause(std::string_view text) {
  size_t at = text.find("auth: network ");
  if (at == std::string_view::npos) {
    for (std::string_view op : {"Get \"http", "Post \"http", "Put \"http", "Head \"http", "Delete \"http", "Patch \"http"}) {
      at = std::min(at, FindAtBoundary(text, op));
    }
  }
  if (at == std::string_view::npos) return std::nullopt;
  const std::string low = ToLowerASCII(text.substr(at));
  if (low.contains("certificate")) return T("服务证书不受信任，连接已中止（未重试）。请检查系统时间、代理或证书配置。");
  if (low.contains(": timeout: ") || low.contains("timed out")) return T("请求超时，请检查网络后重试。");
  return T("网络不可达，请检查网络连接与服务地址。");
}

// "syncengine: service unreachable, run stopped after %d units in a row failed: %w".
std::optional<std::string> OutageCause(std::string_view text) {
  constexpr std::string_view kHead = "syncengine: service unreachable, run stopped after ";
  const size_t at = text.find(kHead);
  if (at == std::string_view::npos) return std::nullopt;
  size_t n = 0;
  auto units = LeadingNumber(text.substr(at + kHead.size()), &n);
  return Tf("连续 %d 个条目因网络或服务故障失败，本轮同步已停止；未处理的条目会在下次同步时继续。", units.value_or(0));
}

// "syncengine: upload precheck rejected (failCode=%s)", with how far the run got.
std::optional<std::string> PrecheckCause(std::string_view text) {
  auto denied = syncengine::ParsePrecheckDenied(text);
  if (!denied) return std::nullopt;
  return PrecheckSentence(*denied);
}

// "oss: direct upload returned %d: %s".
std::optional<std::string> StorageRefusalCause(std::string_view text) {
  constexpr std::string_view kHead = "oss: direct upload returned ";
  const size_t at = text.find(kHead);
  if (at == std::string_view::npos) return std::nullopt;
  size_t n = 0;
  auto status = LeadingNumber(text.substr(at + kHead.size()), &n);
  return Tf("对象存储拒绝了附件上传（HTTP %d），请稍后重试。", status.value_or(0));
}

// A prefix of the program's packages at a boundary of `text`: its position, or npos.
size_t PackageAt(std::string_view text, std::string_view* which) {
  size_t first = std::string_view::npos;
  for (std::string_view prefix : kPackages) {
    size_t at = FindAtBoundary(text, prefix);
    if (at < first) {
      first = at;
      *which = prefix;
    }
  }
  return first;
}

// The sentence of the cause in a chain without a heading of the engine.
std::optional<std::string> CauseSentence(std::string_view text, Reach reach) {
  // What ends a run or stands for the whole unit comes first; then the causes, most telling first.
  if (auto s = OutageCause(text)) return s;
  if (auto s = PrecheckCause(text)) return s;
  if (auto s = CloudCause(text)) return s;
  if (text.contains("auth: no local session") || text.contains("refresh token rejected")) {
    return T("登录状态已失效，请重新登录。");
  }
  if (text.contains("auth: OAuth client credentials not configured")) {
    return T("当前生效配置里没有 OAuth 客户端凭据，服务端无法识别本客户端，登录必然失败。请检查是否把 FOLIOSCRIBE_SYNC_CLIENT_ID / FOLIOSCRIBE_SYNC_CLIENT_SECRET 设成了空值，清掉后重启。");
  }
  if (text.contains("deadline exceeded")) return T("请求超时，请检查网络后重试。");
  if (text.contains("context canceled")) return T("操作已取消。");
  if (auto s = NetworkCause(text)) return s;
  if (auto s = StorageRefusalCause(text)) return s;
  if (text.contains("syncengine: literature add outcome unknown") ||
      text.contains("syncengine: literature add returned invalid id") ||
      text.contains("folioscribe: literature add answered without a usable literature id")) {
    return T("未能确认云端是否已收到该文献；下次同步会先在云端核对，不会重复入库。");
  }
  if (text.contains("syncengine: attachment type ") && text.contains(" not in whitelist")) {
    return T("附件类型不在白名单");
  }
  if (text.contains("syncengine: attachment ") && text.contains("MB limit")) return T("附件超过大小上限");
  if (text.contains("syncengine: open attachment failed")) {
    return T("无法打开附件文件，请确认文件仍在 Zotero 的存储目录中且可以读取。");
  }
  if (text.contains("syncengine: compute MD5 failed")) return T("无法读取附件文件的内容，请确认文件完整且可以读取。");

  std::string_view package;
  if (PackageAt(text, &package) == std::string_view::npos) return std::nullopt;
  if (text.contains("storage: ") || text.contains("sqlite: ") || text.contains("record add intent failed") ||
      text.contains("record mapping failed")) {
    return T("本地数据库读写失败，请确认磁盘空间充足、数据目录可写。");
  }
  if (text.contains("zotero: ") || text.contains("datasource: ") || text.contains("data source: ") ||
      text.contains("syncengine: fetch item failed")) {
    return T("读取 Zotero 资料库失败，请确认 Zotero 数据目录可以读取后重试。");
  }
  if (reach == Reach::kCauses) return std::nullopt;
  // A time-out that the transport did not name as one (a package's own words for it).
  if (const std::string low = ToLowerASCII(text); low.contains("timeout") || low.contains("timed out")) {
    return T("请求超时，请检查网络后重试。");
  }
  if (text.contains("oss: ")) return T("对象存储的上传凭据不可用，请稍后重试；若持续出现，请联系管理员。");
  if (text.contains("folioscribe: ")) return T("服务端的应答无法识别，请稍后重试；若持续出现，请联系管理员。");
  if (package == "auth: ") return T("登录状态已失效，请重新登录。");
  return T("操作失败，详细信息已写入日志目录下的日志。");
}

}  // namespace

std::optional<std::string> TextSentence(std::string_view raw, Reach reach) {
  const std::string stripped = syncengine::WithoutTraceForDisplay(raw);
  const std::string_view text = TrimSpace(stripped);
  if (text.empty()) return std::nullopt;
  if (text == kPausedByUser) return T("已暂停，可从断点继续");
  if (text == kInterrupted) return T("程序在任务完成前退出，任务已中断；可继续未完成的条目。");
  for (std::string_view lang : kLanguages) {
    for (std::string_view key : kWholeKeys) {
      if (text == i18n::Tr(lang, key)) return T(key);
    }
    for (const SummaryKeys& keys : kSummaryKeys) {
      for (std::string_view key : {keys.other, keys.one}) {
        if (auto m = MatchSummary(lang, key, text)) {
          const auto& [count, first] = *m;
          std::string reason = TextSentence(first, reach).value_or(first);
          return i18n::ForCount(count, Tf(keys.one, count, reason), Tf(keys.other, count, reason));
        }
      }
    }
    for (std::string_view key : kStepKeys) {
      const std::string heading = Heading(lang, key);
      if (heading.empty() || !text.starts_with(heading)) continue;
      std::string_view cause = TrimSpace(text.substr(heading.size()));
      return Tf(key, CauseSentence(cause, reach).value_or(std::string(cause)));
    }
  }
  return CauseSentence(text, reach);
}

size_t TechnicalStart(std::string_view text) {
  std::string_view package;
  size_t first = PackageAt(text, &package);
  auto consider = [&](std::string_view part) { first = std::min(first, FindAtBoundary(text, part)); };
  for (std::string_view lang : kLanguages) {
    for (std::string_view key : kStepKeys) {
      if (std::string heading = Heading(lang, key); !heading.empty()) consider(heading);
    }
  }
  consider("context canceled");
  consider(kPausedByUser);
  return first;
}

}  // namespace qb::appsvc
