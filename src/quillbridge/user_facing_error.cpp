#include "quillbridge/user_facing_error.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "appsvc/friendly_error.h"
#include "appsvc/text_sentences.h"
#include "auth/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/files.h"
#include "config/config.h"
#include "datasource/source_unavailable.h"
#include "datasource/zotero/snapshot.h"
#include "datasource/zotero/snapshot_files.h"
#include "http/client.h"
#include "http/url.h"
#include "i18n/i18n.h"
#include "quillbridge/sign_in.h"
#include "sqlite/sqlite.h"
#include "syncengine/errors.h"

namespace qb::quillbridge {

namespace {

std::optional<std::string> PrecheckSentence(const Error& err) {
  const auto* denied = err.As<syncengine::PrecheckDeniedError>();
  if (denied == nullptr) return std::nullopt;
  const std::string& code = denied->fail_code;
  if (code == "MEMBER_EXPIRED") return i18n::T("error.memberExpired");
  if (code == "STORAGE_QUOTA_INSUFFICIENT") return i18n::T("error.quotaStorage");
  if (code == "LITERATURE_QUOTA_INSUFFICIENT") return i18n::T("error.quotaLit");
  if (HasPrefix(code, "error.")) return i18n::T(code);
  return i18n::T("error.precheck");
}

// The transport's failures: a refused certificate, a secure connection that could not be made
// (an https address at a plain-http port), then a failure of the network (the cloud client's
// NetworkError, or an upload's own transport failure).
std::optional<std::string> TransportSentence(const Error& err) {
  const auto* transport = err.As<http::TransportError>();
  if (transport != nullptr && transport->tls_certificate) {
    return i18n::T("error.certificate", {{"url", http::RedactURL(transport->url)}, {"cause", transport->detail}});
  }
  if (transport != nullptr && transport->tls_handshake) {
    return i18n::T("error.tlsHandshake", {{"url", http::RedactURL(transport->url)}, {"cause", transport->detail}});
  }
  if (const auto* network = err.As<auth::NetworkError>()) {
    return i18n::T(network->timeout ? "error.timedOut" : "error.unreachable", {{"url", network->url}});
  }
  if (transport != nullptr && transport->Network()) {
    return i18n::T(transport->timeout ? "error.timedOut" : "error.unreachable",
                   {{"url", http::RedactURL(transport->url)}});
  }
  return std::nullopt;
}

// What a rejected token request says about its cause, when it is not the account.
std::optional<std::string> TokenRejectionSentence(const auth::TokenError& te) {
  const std::string low = ToLowerASCII(te.message + " " + te.oauth_code);
  if (te.http_status == 404 || te.http_status == 405) {
    return i18n::T("login.noEndpoint", {{"url", http::RedactURL(te.endpoint)}, {"status", te.http_status}});
  }
  if (te.http_status >= 500) return i18n::T("login.serviceDown", {{"status", te.http_status}});
  const bool client_refused = low.find("invalid_client") != std::string::npos ||
                              low.find("client authentication failed") != std::string::npos ||
                              low.find("invalid client") != std::string::npos ||
                              (te.http_status == 401 && te.body_len == 0);
  if (client_refused) {
    std::string reason = !te.message.empty()      ? te.message
                         : !te.oauth_code.empty() ? te.oauth_code
                                                  : Sprintf("HTTP %d", te.http_status);
    return i18n::T("login.clientRejected", {{"reason", reason}});
  }
  return std::nullopt;
}

std::string Because(const std::string& reason) { return i18n::T("login.failedBecause", {{"reason", reason}}); }

// The window's sentence for `err`; a chain that none of its rules names gets the general
// sentence of its package, since the headless run logs every error that it prints.
std::string Sentence(const Error& err) {
  std::string sentence = appsvc::FriendlyError(err);
  if (sentence != err.Text()) return sentence;
  return appsvc::TextSentence(sentence).value_or(sentence);
}

// A library that no channel could read: a missing data directory names the option that gives
// another one; an unreadable one has the window's sentence.
std::string SourceSentence(const Error& err, const datasource::SourceUnavailableError& source) {
  if (!source.missing) return Sentence(err);
  const std::string name = TrimSpace(source.source_name).empty() ? source.source_id : source.source_name;
  return i18n::T("未找到 {0} 数据目录（{1}）。请先安装并运行一次 {0}，或用 -zotero-dir 指定正确路径。", name, source.dir);
}

// The library's database file as the snapshot opened it.
std::string LibraryDatabase(const datasource::SourceUnavailableError& source) {
  auto dir = AbsPath(source.dir);
  return JoinPath(dir ? *dir : source.dir, datasource::zotero::kDatabaseFileName);
}

// What is wrong with the library that its snapshot could not be read, when the snapshot's
// error says: a data directory that is a file, a database file that is a link to nothing, a
// temporary folder that takes no copy, a database file the user may not read, an empty or
// damaged one. nullopt for anything else.
std::optional<std::string> SnapshotSentence(const datasource::SourceUnavailableError& source) {
  if (!source.snap_err) return std::nullopt;
  const Error& snap = *source.snap_err;
  const std::string database = LibraryDatabase(source);
  if (const auto* link = snap.As<datasource::zotero::DanglingDatabaseLink>()) {
    return i18n::T("{0} 是指向 {1} 的符号链接，但它指向的文件不存在。请恢复该文件或改正链接，或用 -zotero-dir 指定 Zotero 的数据目录。",
                   link->link, link->target);
  }
  if (const auto* file = snap.As<PathError>()) {
    // The database and its logs are read where they are; everything else is the copy's.
    if (!HasPrefix(file->path, database)) {
      return i18n::T("无法在临时文件夹 {0} 中为 Zotero 数据库建立副本（{1}）。请确认该文件夹存在、可写且空间足够，或用环境变量 TMPDIR 指定另一个临时文件夹。",
                     TempDir(), std::string(std::strerror(file->err)));
    }
    if (file->err == EACCES || file->err == EPERM) {
      return i18n::T("当前用户没有读取 {0} 的权限。请检查该文件及其所在文件夹的权限。", file->path);
    }
    if (file->err == ENOTDIR) {
      if (auto not_folder = FileInPlaceOfFolder(DirName(database))) {
        return i18n::T("{0} 不是文件夹。请用 -zotero-dir 指定 Zotero 的数据目录，即存放 zotero.sqlite 的文件夹。", *not_folder);
      }
    }
    return std::nullopt;
  }
  if (snap.As<sqlite::SqliteError>() == nullptr) return std::nullopt;
  struct stat st;
  if (::stat(database.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    return i18n::T("{0} 是空文件（0 字节），不是 Zotero 数据库。请确认 -zotero-dir 指向 Zotero 的数据目录，或从备份恢复该文件。", database);
  }
  if (sqlite::HasCode(snap, SQLITE_NOTADB) || sqlite::HasCode(snap, SQLITE_CORRUPT)) {
    return i18n::T("{0} 已损坏或不是数据库文件。请从备份恢复该文件，或用 -zotero-dir 指定 Zotero 的数据目录。", database);
  }
  return std::nullopt;
}

// What is wrong with a session file that does not open, other than its decryption.
std::string DamagedSessionReason(const securestore::DamagedItem& item) {
  return item.size == 0 ? i18n::T("它是空文件") : i18n::T("它的内容不是有效的会话");
}

}  // namespace

std::string SourceFailureLine(const Error& err) {
  const auto* source = err.As<datasource::SourceUnavailableError>();
  if (source == nullptr) return i18n::T("ds.zotero.notFound") + ": " + UserFacingError(err);
  // Checked first: a temporary folder that does not exist would read as a missing library.
  if (auto sentence = SnapshotSentence(*source)) return i18n::T("无法读取 Zotero 文献库") + ": " + *sentence;
  if (source->missing) return i18n::T("ds.zotero.notFound") + ": " + SourceSentence(err, *source);
  return i18n::T("无法读取 Zotero 文献库") + ": " + SourceSentence(err, *source);
}

std::optional<std::string> IgnoredGatewayLine(std::string_view value, config::TextFault fault) {
  const std::string name = config::kEnvGateway;
  // Enough of the value to recognise it, without the user information it may hold.
  constexpr size_t kShownBytes = 64;
  const std::string shown = Quote(Truncate(http::RedactURL(value), kShownBytes));
  switch (fault) {
    case config::TextFault::kNotUTF8:
      return i18n::T("环境变量 {0} 的值不是 UTF-8 文本，已忽略：{1}。请把它设为云端服务的网关地址，例如 https://gateway.example.org/restapi。",
                     name, shown);
    case config::TextFault::kTooLong:
      return i18n::T("环境变量 {0} 的值太长（{1} 字节，最多 {2} 字节），已忽略：{3}。请把它设为云端服务的网关地址，例如 https://gateway.example.org/restapi。",
                     name, value.size(), config::kMaxTextBytes, shown);
    case config::TextFault::kNUL:
    case config::TextFault::kNone:
      break;
  }
  return std::nullopt;
}

std::string UserFacingError(const Error& err) {
  if (auto sentence = PrecheckSentence(err)) return *sentence;
  // Its local-API channel failing to connect is no failure of the cloud service.
  if (const auto* source = err.As<datasource::SourceUnavailableError>()) return SourceSentence(err, *source);
  if (auto sentence = TransportSentence(err)) return *sentence;
  return Sentence(err);
}

std::string SignInFailureLine(const Error& err) {
  // No sign-in was tried: the session file says what stands in the way.
  if (auto sentence = appsvc::VaultFileSentence(err)) return *sentence;
  if (err.Is(ErrEmptyPassword())) return Because(i18n::T("login.emptyPassword"));
  if (err.Is(auth::ErrClientCredentialsMissing())) return Because(i18n::T("login.noClientCredentials"));
  if (auto sentence = TransportSentence(err)) return Because(*sentence);
  if (const auto* te = err.As<auth::TokenError>()) {
    if (auto sentence = TokenRejectionSentence(*te)) return Because(*sentence);
    return i18n::T("login.failed") + ": " + Sentence(err);
  }
  return Because(Sentence(err));
}

std::string NoCredentialsLine(const Error& err) {
  const auto* damaged = err.As<securestore::DamagedItem>();
  if (damaged == nullptr) return i18n::T("error.noUsername");
  if (damaged->failed_at_decryption) {
    return i18n::T("本地会话文件 {0} 已损坏，或是用另一个主密钥加密的（例如用 -reset-vault 重置之后），无法打开。请用 -username 登录，新的会话会替换它。",
                   damaged->path);
  }
  return i18n::T("本地会话文件 {0} 已损坏（{1}），无法打开。请用 -username 登录，新的会话会替换它。", damaged->path,
                 DamagedSessionReason(*damaged));
}

std::string ReplacedSessionLine(const securestore::DamagedItem& replaced) {
  if (replaced.failed_at_decryption) {
    return i18n::T("本地会话文件 {0} 已损坏或是用另一个主密钥加密的，已换成这次登录的会话。", replaced.path);
  }
  return i18n::T("本地会话文件 {0} 已损坏（{1}），已换成这次登录的会话。", replaced.path, DamagedSessionReason(replaced));
}

}  // namespace qb::quillbridge
