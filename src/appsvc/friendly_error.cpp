/*
 * Picks the sentence a user reads for an error by going through an ordered list of tests.
 * FriendlyError looks for known causes in the whole cause tree, leaves the larger families to
 * helpers such as TokenSentence, CloudSentence and VaultFileSentence, then tries the error's text,
 * and ends with that text itself. A helper that returns nullopt lets the tests go on. The order is
 * part of the behaviour, because one error can carry several causes that the tests know. Refusal
 * and WithUserPrefix build errors that are later read back here.
 */
#include "appsvc/friendly_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "appsvc/text_sentences.h"
#include "auth/errors.h"
#include "base/byte_text.h"
#include "base/context.h"
#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "captcha/captcha.h"
#include "config/config.h"
#include "datasource/source_unavailable.h"
#include "folioscribe/types.h"
#include "http/client.h"
#include "http/url.h"
#include "i18n/i18n.h"
#include "securestore/key_file_store.h"
#include "securestore/unreadable_file.h"
#include "securestore/vault.h"
#include "syncengine/errors.h"

namespace qb::appsvc {

using i18n::T;
using i18n::Tf;

namespace {

// Marks an error made by Refusal, so that FriendlyError can tell it by type and return the
// sentence whole.
struct RefusalMark {
  std::string sentence;
};

bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The first of the texts whose trimmed form is not empty, as it stands.
std::string FirstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (!TrimSpace(t).empty()) return std::string(t);
  }
  return "";
}

std::string SourceSentence(const datasource::SourceUnavailableError& e) {
  // A blank source name gives way to the source's id, so the sentence can still say which source
  // is meant.
  std::string name = FirstNonEmpty({e.source_name, e.source_id});
  if (e.missing) {
    return T("未找到 {0} 数据目录（{1}）。请先安装并运行一次 {0}，或在设置里把数据目录改成正确路径。", name, e.dir);
  }
  // A data directory given as a file (or under one) was never found.
  if (const PathError* file = e.snap_err ? e.snap_err->As<PathError>() : nullptr; file && file->err == ENOTDIR) {
    // The sentence names the path that is in the folder's place, which may be a parent of the
    // configured directory. When no such file is found, the general sentence below is used.
    auto dir = AbsPath(e.dir);
    if (auto not_folder = FileInPlaceOfFolder(dir ? *dir : e.dir)) {
      return T("{1} 不是文件夹，不能作为 {0} 数据目录。请在设置里把数据目录改成正确路径。", name, *not_folder);
    }
  }
  return T("已找到 {0} 数据目录（{1}），但无法读取数据库：{2}。请确认文件未被占用、当前用户有读取权限，或在 {0} 中开启本地 API 后重试。",
           name, e.dir, ErrorText(e.snap_err));
}

std::string TokenSentence(const auth::TokenError& e) {
  if (e.IsCaptcha()) return T("人机验证未通过或已失效，请重新完成滑块验证后再登录。");
  // Both conditions are needed: a 401 with a body may carry a message or an OAuth code, which the
  // tests below read.
  if (e.http_status == 401 && e.body_len == 0) {
    return T("服务端拒绝了客户端认证（HTTP 401，响应为空）：请求未携带可用的 OAuth 客户端凭据。通常是 FOLIOSCRIBE_SYNC_CLIENT_ID / FOLIOSCRIBE_SYNC_CLIENT_SECRET 被设成了空值，清掉后重启即可。");
  }
  const std::string low = ToLowerASCII(e.message) + " " + ToLowerASCII(e.oauth_code);
  // The client test runs before the account test, so an answer that mentions both an invalid
  // client and a password is reported as a problem of the client credentials.
  if (Contains(e.oauth_code, "invalid_client") || Contains(low, "client authentication failed") ||
      Contains(low, "invalid client")) {
    return Tf("客户端凭据未通过服务端校验（%s）：当前 client_id 与该环境不匹配，请检查是否被环境变量覆盖。",
              FirstNonEmpty({e.message, e.oauth_code}));
  }
  if (Contains(e.oauth_code, "invalid_grant") || Contains(e.message, "密码") || Contains(e.message, "用户名") ||
      Contains(low, "password") || Contains(low, "username")) {
    return T("账号或密码不正确。");
  }
  if (e.http_status >= 500) {
    return Tf("登录服务暂时不可用（HTTP %d）。请稍后重试；若持续出现，请把数据目录 logs 下的日志发给技术支持。", e.http_status);
  }
  // Reached only below HTTP 500 and with none of the known words: the server's message is shown
  // without any wrapping.
  if (!e.message.empty()) return e.message;
  return Tf("登录接口返回了 HTTP %d，但没有给出原因（响应 %d 字节，Content-Type: %s）。详细信息已写入数据目录下的 logs 日志，请据此排查或联系管理员。",
            e.http_status, e.body_len, FirstNonEmpty({e.content_type, T("无")}));
}

// The address quoted, its control characters escaped, and cut where it is too long to read.
std::string UnusableGatewaySentence(const config::UnusableGateway& e) {
  constexpr size_t kShownBytes = 256;
  // Truncated before quoting, so the cut cannot split an escape sequence or drop the closing
  // quote.
  return T("网关地址 {0} 不可用：它不是带主机名的有效 http 或 https 网址。请检查环境变量 FOLIOSCRIBE_SYNC_GATEWAY（或 configs/app.yaml 中的 server.gateway_base_url），例如 https://gateway.example.org/restapi。",
           Quote(Truncate(e.shown, kShownBytes)));
}

// Why a file of the vault cannot be read.
std::string UnreadableReason(const securestore::UnreadableFile& file) {
  // The file's type is tested first, since err need not explain why such a file was turned down.
  // Errors other than the two permission codes use the system's own text from strerror.
  if (file.not_regular) return T("它不是普通文件");
  if (file.err == EACCES || file.err == EPERM) return T("当前用户没有读取权限");
  return std::strerror(file.err);
}

}  // namespace

// Damaged files are tested first. For an unreadable file the most specific finding wins: a
// recorded size, then a link without a target, then the plain reason. Within each stage the file's
// kind picks the advice, because losing a session file costs a new sign-in, while the two key
// files decide whether the vault can be unlocked.
std::optional<std::string> VaultFileSentence(const Error& err) {
  using Kind = securestore::UnreadableFile::Kind;
  if (const auto* damaged = err.As<securestore::DamagedKeyFile>()) {
    return T("密钥文件 {0} 已损坏（{1}），本地保险库的主密钥由它保护，因此无法解锁。如有备份，请用备份替换它后重新启动；否则请用 -reset-vault 启动：损坏的密钥文件会改名保留，并生成新的密钥，之后需要重新登录。",
             damaged->path, damaged->size == 0 ? T("它是空文件") : T("它的内容不是有效的密钥"));
  }
  if (const auto* damaged = err.As<securestore::DamagedMasterKey>()) {
    return T("主密钥文件 {0} 已损坏（{1}），无法从中取得本地保险库的主密钥。如有备份，请用备份替换它后重新启动；否则请用 -reset-vault 启动：它会被删除并生成新的主密钥，之后需要重新登录。",
             damaged->path, damaged->size == 0 ? T("它是空文件") : T("它的内容不是有效的主密钥"));
  }
  const auto* file = err.As<securestore::UnreadableFile>();
  // This is what lets FriendlyError continue with its other rules for errors that do not concern
  // the vault.
  if (file == nullptr) return std::nullopt;
  // A size is present only for a file refused as too large; the sentences give it rounded, in
  // exact bytes, and against kMaxFileBytes.
  if (file->size) {
    const std::string size = BytesText(*file->size), bytes = std::to_string(*file->size),
                      limit = BytesText(securestore::kMaxFileBytes);
    switch (file->kind) {
      case Kind::kItem:
        return T("本地会话文件 {0} 有 {1}（{2} 字节），远大于会话文件应有的大小（至多 {3}），不是本程序写下的。请把它移走或删除，然后重新登录。",
                 file->path, size, bytes, limit);
      case Kind::kKeyFile:
        return T("密钥文件 {0} 有 {1}（{2} 字节），远大于密钥文件应有的大小（至多 {3}），不是本程序写下的。本地保险库的主密钥由它保护，读不到它就无法解锁。如有备份，请用备份替换它后重新启动；否则请把它移走，再用 -reset-vault 启动，之后需要重新登录。",
                 file->path, size, bytes, limit);
      case Kind::kMasterKey:
        return T("主密钥文件 {0} 有 {1}（{2} 字节），远大于主密钥文件应有的大小（至多 {3}），不是本程序写下的。请确认数据目录正确；用 -reset-vault 启动会删除它并生成新的主密钥，之后需要重新登录。",
                 file->path, size, bytes, limit);
    }
  }
  if (!file->link_target.empty()) {
    switch (file->kind) {
      case Kind::kItem:
        return T("本地会话文件 {0} 是指向 {1} 的符号链接，但链接的目标不存在。请恢复目标（例如挂载它所在的磁盘）或改正链接后重试；也可以删除这个链接，然后重新登录。",
                 file->path, file->link_target);
      case Kind::kKeyFile:
        return T("密钥文件 {0} 是指向 {1} 的符号链接，但链接的目标不存在。本地保险库的主密钥由它保护，读不到它就无法解锁。请恢复目标（例如挂载它所在的磁盘）或改正链接后重新启动；在它能够读取之前，重置保险库也无济于事。",
                 file->path, file->link_target);
      case Kind::kMasterKey:
        return T("主密钥文件 {0} 是指向 {1} 的符号链接，但链接的目标不存在。请恢复目标（例如挂载它所在的磁盘）或改正链接后重新启动；用 -reset-vault 启动则会删除这个链接（不动它指向的位置）并生成新的主密钥，之后需要重新登录。",
                 file->path, file->link_target);
    }
  }
  switch (file->kind) {
    // Leaves the switch for the session-file sentence after it, which also gives the function a
    // return on every path.
    case Kind::kItem:
      break;
    case Kind::kKeyFile:
      return T("无法读取密钥文件 {0}：{1}。本地保险库的主密钥由它保护，读不到它就无法解锁。请确认它是当前用户可以读写的普通文件后重新启动；在它能够读取之前，重置保险库也无济于事。",
               file->path, UnreadableReason(*file));
    case Kind::kMasterKey:
      return T("无法读取主密钥文件 {0}：{1}。请确认它是当前用户可以读写的普通文件后重新启动；也可以用 -reset-vault 启动：它会被删除并生成新的主密钥，之后需要重新登录。",
               file->path, UnreadableReason(*file));
  }
  return T("无法读取本地会话文件 {0}：{1}。请确认它是当前用户可以读写的普通文件后重试；也可以删除它，然后重新登录。",
           file->path, UnreadableReason(*file));
}

std::optional<std::string> CloudSentence(const folioscribe::APIError& e) {
  // 401 counts as either HTTP status or business code, but 403 only as HTTP status: HTTP 200 with
  // code 403 and a message is shown as a refusal with that message.
  if (e.http_status == 401 || e.code == 401) return T("登录已过期，请重新登录。");
  if (e.http_status == 403) return T("没有访问权限，请确认账号权益或联系管理员。");
  if (e.http_status >= 500) return T("服务暂时不可用，请稍后重试。");
  // An HTTP failure that is no answer of the service (an error page, a proxy's text) is never
  // shown: its status says what there is to say.
  if (e.http_status != 0 && e.code == 0) {
    return Tf("服务端返回了错误（HTTP %d），请稍后重试；若持续出现，请联系管理员。", e.http_status);
  }
  if (!e.message.empty()) return Tf("服务端拒绝了本次请求：%s", e.message);
  // Codes 0 and 200 do not name a failure. With no message either, the result is nullopt and the
  // caller must find its own words.
  if (e.code != 0 && e.code != 200) return Tf("服务端拒绝了本次请求（错误码 %d）。", e.code);
  return std::nullopt;
}

// Each rule searches the whole cause tree, so the order of the rules decides, not how deep a cause
// lies. Moving a rule changes the sentence for errors with several causes.
std::string FriendlyError(const std::optional<Error>& maybe) {
  if (!maybe) return "";
  const Error& err = *maybe;
  if (const auto* source = err.As<datasource::SourceUnavailableError>()) return SourceSentence(*source);
  if (const auto* api = err.As<folioscribe::APIError>()) {
    if (auto sentence = CloudSentence(*api)) return *sentence;
  }
  // A session file that cannot be read is not an ended session: it is still there.
  if (auto sentence = VaultFileSentence(err)) return *sentence;
  // Before the token rule: a refresh token refused during a call ends the session, and its
  // refusal must not read like a wrong password.
  if (err.Is(auth::ErrNoSession())) return T("登录状态已失效，请重新登录。");
  if (const auto* token = err.As<auth::TokenError>()) return TokenSentence(*token);
  if (err.Is(auth::ErrClientCredentialsMissing())) {
    return T("当前生效配置里没有 OAuth 客户端凭据，服务端无法识别本客户端，登录必然失败。请检查是否把 FOLIOSCRIBE_SYNC_CLIENT_ID / FOLIOSCRIBE_SYNC_CLIENT_SECRET 设成了空值，清掉后重启。");
  }
  // The typed error carries the counts and the remaining quota, which the bare fail code does not.
  if (const auto* denied = err.As<syncengine::PrecheckDeniedError>()) return PrecheckSentence(*denied);
  if (err.Is(config::ErrNoGateway())) return T("error.noGateway");
  if (const auto* gateway = err.As<config::UnusableGateway>()) return UnusableGatewaySentence(*gateway);
  if (err.Is(captcha::ErrNotConfigured())) {
    return T("尚未配置阿里云验证码（设置 → 人机验证 的 prefix 与 scene_id 为空），无法登录。填好后重试。");
  }
  if (err.Is(captcha::ErrTimeout())) return T("人机验证超时，请重新发起验证。");
  if (err.Is(captcha::ErrEmptyParam())) return T("人机验证未完成，请重新验证。");
  if (err.Is(captcha::ErrCancelled())) return T("操作已取消。");
  if (err.Is(ErrDeadlineExceeded())) return T("请求超时，请检查网络后重试。");
  if (err.Is(ErrCanceled())) return T("操作已取消。");
  if (const auto* net = err.As<auth::NetworkError>()) {
    return net->timeout ? T("请求超时，请检查网络后重试。") : T("网络不可达，请检查网络连接与服务地址。");
  }
  // The transport's own failures reach here from object storage, which no token manager wraps,
  // and from every exchange whose failure is no failure of the network.
  if (const auto* transport = err.As<http::TransportError>()) {
    // Tested before the handshake flag, so a failure with both flags set is reported as a
    // certificate problem.
    if (transport->tls_certificate) return T("服务证书不受信任，连接已中止（未重试）。请检查系统时间、代理或证书配置。");
    if (transport->tls_handshake) {
      return T("error.tlsHandshake", {{"url", http::RedactURL(transport->url)}, {"cause", transport->detail}});
    }
    // A transport failure that is none of these three kinds gets no sentence here and goes on to
    // the rules below.
    if (transport->Network()) {
      return transport->timeout ? T("请求超时，请检查网络后重试。") : T("网络不可达，请检查网络连接与服务地址。");
    }
  }
  // Must precede the text rules: a refusal whose sentence happens to contain "captcha" would
  // otherwise be replaced by the sign-in sentence.
  if (const auto* refusal = err.As<RefusalMark>()) return refusal->sentence;
  if (auto sentence = TextSentence(err.Text(), Reach::kCauses)) return *sentence;
  // Last resort for errors that reach here as bare text. Lower-casing makes "Invalid_Grant" match
  // as well.
  const std::string low = ToLowerASCII(err.Text());
  if (Contains(low, "invalid_grant") || Contains(low, "password") || Contains(low, "captcha")) {
    return T("账号或密码不正确，或人机验证未通过。");
  }
  return err.Text();
}

std::string PrecheckMessage(std::string_view fail_code) {
  if (fail_code.empty()) return T("上传前检查未通过，本次同步已中止。");
  if (fail_code == "MEMBER_EXPIRED") return T("账号权益已到期，无法上传。请续费后重试。");
  if (fail_code == "STORAGE_QUOTA_INSUFFICIENT") return T("存储空间不足，本次同步未开始。请清理附件或扩容后重试。");
  if (fail_code == "LITERATURE_QUOTA_INSUFFICIENT") {
    return T("文献数量已达上限，本次同步未开始。请扩容或清理云端文献后重试。");
  }
  // An unknown code is shown in the sentence, so a new code of the service stays recognisable.
  return Tf("上传前检查未通过（%s），本次同步已中止。", fail_code);
}

std::string PrecheckSentence(const syncengine::PrecheckDeniedError& d) {
  if (d.fail_code == syncengine::kLiteratureQuotaCode) {
    // PrecheckMessage says for the quota codes that the sync did not start, which is untrue once
    // something was uploaded. With 40 uploaded, 25 still needed and 10 left, the sentence gives
    // all three numbers; without a known remainder it gives the first two.
    if (d.uploaded > 0) {
      if (d.left) {
        return Tf("文献数量额度不足：本次同步已上传 %d 条后停止，其余还需要 %d 篇，额度只剩 %d 篇。请扩容或清理云端文献后重试，其余条目会在下次同步时继续。",
                  d.uploaded, d.needed_records, d.left->records);
      }
      return Tf("文献数量额度不足：本次同步已上传 %d 条后停止，其余还需要 %d 篇。请扩容或清理云端文献后重试，其余条目会在下次同步时继续。",
                d.uploaded, d.needed_records);
    }
    // With nothing uploaded, 120 needed and 30 left, both numbers are shown. With 0 left, or the
    // remainder unknown, the general sentence at the end is used.
    if (d.left && d.left->records > 0 && d.needed_records > 0) {
      return Tf("文献数量额度不足：本次同步需要 %d 篇，额度只剩 %d 篇，本次同步未开始。请扩容或清理云端文献后重试。",
                d.needed_records, d.left->records);
    }
  } else if (d.fail_code == syncengine::kStorageQuotaCode && d.uploaded > 0) {
    // Storage is counted in bytes, not records, hence BytesText for both the need and the
    // remainder.
    if (d.left) {
      return Tf("存储空间不足：本次同步已上传 %d 条后停止，其余还需要 %s，存储空间只剩 %s。请清理附件或扩容后重试，其余条目会在下次同步时继续。",
                d.uploaded, BytesText(d.needed_bytes), BytesText(d.left->bytes));
    }
    return Tf("存储空间不足：本次同步已上传 %d 条后停止，其余还需要 %s。请清理附件或扩容后重试，其余条目会在下次同步时继续。",
              d.uploaded, BytesText(d.needed_bytes));
  }
  return PrecheckMessage(d.fail_code);
}

std::string ErrorText(const std::optional<Error>& err) { return err ? err->Text() : T("未给出原因"); }

Error Refusal(std::string sentence) {
  // Copied first, because the next line moves the sentence into the mark.
  std::string text = sentence;
  return Error::Typed(RefusalMark{std::move(sentence)}, std::move(text));
}

// Since the cause is kept, FriendlyError can answer with the cause's own sentence, and the prefix
// is then dropped. The prefix shows when the walk ends with the error's text.
Error WithUserPrefix(std::string prefix, const Error& cause) { return Error(prefix + cause.Text(), {cause}); }

}  // namespace qb::appsvc
