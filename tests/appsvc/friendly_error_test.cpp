// The user's sentence for every kind of error the lower packages give, found bare, wrapped and
// inside errors with several causes.
#include "appsvc/friendly_error.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "appsvc/run_texts.h"
#include "auth/errors.h"
#include "base/context.h"
#include "base/crypto.h"
#include "base/files.h"
#include "captcha/captcha.h"
#include "datasource/source_unavailable.h"
#include "folioscribe/types.h"
#include "http/client.h"
#include "i18n/i18n.h"
#include "huge_file/huge_file.h"
#include "securestore/key_file_store.h"
#include "securestore/unreadable_file.h"
#include "securestore/vault.h"
#include "syncengine/errors.h"

namespace qb::appsvc {
namespace {

using i18n::T;

auth::TokenError Token(int status, std::string message, std::string oauth = "", int64_t body_len = 0,
                       std::string content_type = "") {
  auth::TokenError e;
  e.http_status = status;
  e.message = std::move(message);
  e.oauth_code = std::move(oauth);
  e.body_len = body_len;
  e.content_type = std::move(content_type);
  return e;
}

Error TokenErr(auth::TokenError e) { return auth::MakeTokenError(std::move(e)); }

Error Transport(bool timeout) {
  http::TransportError t;
  t.method = "GET";
  t.url = "https://gw.example/x";
  t.timeout = timeout;
  t.unreachable = !timeout;
  return auth::WrapNetwork("request", "https://gw.example/x",
                           Error::Typed(t, timeout ? "Get \"https://gw.example/x\": timeout" : "Get: refused"));
}

// An https address at a port that speaks plain http, as the HTTP client reports it.
Error NoSecureConnection() {
  http::TransportError t;
  t.method = "POST";
  t.url = "https://ops:s3cret@gw.example:8080/restapi/token?x=1";
  t.tls_handshake = true;
  t.detail = "SSL routines::wrong version number";
  return Error::Typed(t, "Post \"https://gw.example:8080/restapi/token\": SSL routines::wrong version number");
}

Error Source(bool missing, std::optional<Error> snap) {
  datasource::SourceUnavailableError d;
  d.source_id = "zotero";
  d.source_name = " ";  // blank: the id names the source
  d.dir = "/home/u/Zotero";
  d.missing = missing;
  d.snap_err = std::move(snap);
  return datasource::MakeSourceUnavailableError(std::move(d));
}

// How a refresh token refused in the middle of a call reaches the caller.
Error RefreshRejected() {
  Error refused = TokenErr(Token(400, "Invalid refresh token", "invalid_grant"));
  return Error(Sprintf("auth: refresh token rejected and signed out: %v", refused), {auth::ErrNoSession()});
}

using Kind = securestore::UnreadableFile::Kind;
constexpr const char* kSessionFile =
    "无法读取本地会话文件 {0}：{1}。请确认它是当前用户可以读写的普通文件后重试；也可以删除它，然后重新登录。";
constexpr const char* kKeyFile =
    "无法读取密钥文件 {0}：{1}。本地保险库的主密钥由它保护，读不到它就无法解锁。请确认它是当前用户可以读写的普通"
    "文件后重新启动；在它能够读取之前，重置保险库也无济于事。";

// The vault's failure to read the file of `kind` at `path` that is there: with the system's
// `err`, or, for nullopt, because it is not a regular file.
Error Unreadable(Kind kind, const std::string& path, std::optional<int> err) {
  Error cause = err ? MakePathError("open", path, *err)
                    : Error::Typed(PathError{"open", path, EISDIR}, "open " + path + ": not a regular file", {ErrNotRegular()});
  std::string text = std::string(kind == Kind::kItem ? "securestore: read item failed: " : "securestore: read key file failed: ") +
                     cause.Text();
  return securestore::UnreadableFileError(kind, path, std::move(text), cause);
}

struct Row {
  const char* name;
  std::function<Error()> make;
  std::function<std::string()> want;
};

std::vector<Row> Rows() {
  return {
      {"source missing", [] { return Source(true, std::nullopt); },
       [] { return T("未找到 {0} 数据目录（{1}）。请先安装并运行一次 {0}，或在设置里把数据目录改成正确路径。", "zotero",
                     "/home/u/Zotero"); }},
      {"source unreadable without snapshot cause", [] { return Source(false, std::nullopt); },
       [] { return T("已找到 {0} 数据目录（{1}），但无法读取数据库：{2}。请确认文件未被占用、当前用户有读取权限，或在 {0} 中开启本地 API 后重试。",
                     "zotero", "/home/u/Zotero", T("未给出原因")); }},
      {"business code 401 in a 200 answer", [] { return folioscribe::MakeAPIError(0, 401, "token expired"); },
       [] { return T("登录已过期，请重新登录。"); }},
      {"HTTP 403", [] { return folioscribe::MakeAPIError(403, 0, "forbidden"); },
       [] { return T("没有访问权限，请确认账号权益或联系管理员。"); }},
      {"HTTP 502", [] { return folioscribe::MakeAPIError(502, 0, ""); }, [] { return T("服务暂时不可用，请稍后重试。"); }},
      {"refused with a message", [] { return folioscribe::MakeAPIError(0, 4001, "目录名称重复"); },
       [] { return i18n::Tf("服务端拒绝了本次请求：%s", "目录名称重复"); }},
      {"HTTP 404 without the service's envelope",
       [] { return folioscribe::MakeAPIError(404, 0, "<html>Not Found</html>"); },
       [] { return i18n::Tf("服务端返回了错误（HTTP %d），请稍后重试；若持续出现，请联系管理员。", 404); }},
      {"HTTP 400 in the service's envelope without a message",
       [] { return folioscribe::MakeHTTPError(400, R"({"code":40001,"msg":""})"); },
       [] { return i18n::Tf("服务端拒绝了本次请求（错误码 %d）。", 40001); }},
      {"HTTP 500 in the service's envelope", [] { return folioscribe::MakeHTTPError(500, R"({"code":500,"msg":"x"})"); },
       [] { return T("服务暂时不可用，请稍后重试。"); }},
      {"refresh token refused during a call", [] { return RefreshRejected(); },
       [] { return T("登录状态已失效，请重新登录。"); }},
      {"captcha refusal, even as an empty 401", [] { return TokenErr(Token(401, "验证码错误")); },
       [] { return T("人机验证未通过或已失效，请重新完成滑块验证后再登录。"); }},
      {"client rejected with an empty 401", [] { return TokenErr(Token(401, "")); },
       [] { return T("服务端拒绝了客户端认证（HTTP 401，响应为空）：请求未携带可用的 OAuth 客户端凭据。通常是 FOLIOSCRIBE_SYNC_CLIENT_ID / FOLIOSCRIBE_SYNC_CLIENT_SECRET 被设成了空值，清掉后重启即可。"); }},
      {"invalid client", [] { return TokenErr(Token(401, "", "invalid_client", 30)); },
       [] { return i18n::Tf("客户端凭据未通过服务端校验（%s）：当前 client_id 与该环境不匹配，请检查是否被环境变量覆盖。", "invalid_client"); }},
      {"wrong password", [] { return TokenErr(Token(400, "用户名或密码错误", "invalid_grant", 60)); },
       [] { return T("账号或密码不正确。"); }},
      {"sign-in service down", [] { return TokenErr(Token(502, "bad gateway", "", 11)); },
       [] { return i18n::Tf("登录服务暂时不可用（HTTP %d）。请稍后重试；若持续出现，请把数据目录 logs 下的日志发给技术支持。", 502); }},
      {"token refusal with its own words", [] { return TokenErr(Token(400, "账号已冻结", "", 20)); },
       [] { return std::string("账号已冻结"); }},
      {"token refusal without a reason", [] { return TokenErr(Token(400, "")); },
       [] { return i18n::Tf("登录接口返回了 HTTP %d，但没有给出原因（响应 %d 字节，Content-Type: %s）。详细信息已写入数据目录下的 logs 日志，请据此排查或联系管理员。",
                            400, 0, T("无")); }},
      {"client credentials missing", [] { return Errorf("%w: %s", auth::ErrClientCredentialsMissing(), "https://x/token"); },
       [] { return T("当前生效配置里没有 OAuth 客户端凭据，服务端无法识别本客户端，登录必然失败。请检查是否把 FOLIOSCRIBE_SYNC_CLIENT_ID / FOLIOSCRIBE_SYNC_CLIENT_SECRET 设成了空值，清掉后重启。"); }},
      {"pre-check refused with an unlisted code", [] { return syncengine::MakePrecheckDeniedError("QUOTA_X"); },
       [] { return i18n::Tf("上传前检查未通过（%s），本次同步已中止。", "QUOTA_X"); }},
      {"no session", [] { return auth::ErrNoSession(); }, [] { return T("登录状态已失效，请重新登录。"); }},
      {"a session file the user may not read", [] { return Unreadable(Kind::kItem, "/data/auth.tokens", EACCES); },
       [] { return T(kSessionFile, "/data/auth.tokens", T("当前用户没有读取权限")); }},
      {"a folder in the session file's place, met while refreshing",
       [] {
         return Errorf("auth: refresh failed while reading session: %w",
                       Unreadable(Kind::kItem, "/data/auth.tokens", std::nullopt));
       },
       [] { return T(kSessionFile, "/data/auth.tokens", T("它不是普通文件")); }},
      {"a key file that fails to read, as the vault opens",
       [] {
         return Errorf("%w: %w", securestore::ErrMasterKeyUnavailable(),
                       Unreadable(Kind::kKeyFile, "/home/u/.config/keys/vault-wrapping.key", EIO));
       },
       [] { return T(kKeyFile, "/home/u/.config/keys/vault-wrapping.key", std::string(std::strerror(EIO))); }},
      {"captcha not configured", [] { return captcha::ErrNotConfigured(); },
       [] { return T("尚未配置阿里云验证码（设置 → 人机验证 的 prefix 与 scene_id 为空），无法登录。填好后重试。"); }},
      {"captcha timed out", [] { return captcha::ErrTimeout(); }, [] { return T("人机验证超时，请重新发起验证。"); }},
      {"captcha result empty", [] { return captcha::ErrEmptyParam(); }, [] { return T("人机验证未完成，请重新验证。"); }},
      {"captcha cancelled", [] { return captcha::ErrCancelled(); }, [] { return T("操作已取消。"); }},
      {"deadline", [] { return ErrDeadlineExceeded(); }, [] { return T("请求超时，请检查网络后重试。"); }},
      {"network time-out", [] { return Transport(true); }, [] { return T("请求超时，请检查网络后重试。"); }},
      {"cancelled", [] { return ErrCanceled(); }, [] { return T("操作已取消。"); }},
      {"network unreachable", [] { return Transport(false); }, [] { return T("网络不可达，请检查网络连接与服务地址。"); }},
      {"no secure connection at the address", [] { return NoSecureConnection(); },
       [] {
         return T("error.tlsHandshake",
                  {{"url", "https://gw.example:8080/restapi/token"}, {"cause", "SSL routines::wrong version number"}});
       }},
      {"refusal speaking of the password", [] { return Refusal(T("请输入密码")); }, [] { return T("请输入密码"); }},
      {"plain text", [] { return Error("disk full"); }, [] { return std::string("disk full"); }},
      {"plain text naming a Password", [] { return Error("bad Password hash"); },
       [] { return T("账号或密码不正确，或人机验证未通过。"); }},
  };
}

class FriendlyErrorTest : public ::testing::Test {
 protected:
  void TearDown() override { i18n::SetLanguage(i18n::kZhCN); }
};

TEST_F(FriendlyErrorTest, EachRuleBareWrappedAndAmongSeveralCauses) {
  for (std::string_view language : {i18n::kZhCN, i18n::kEnUS}) {
    i18n::SetLanguage(language);
    for (const Row& row : Rows()) {
      SCOPED_TRACE(std::string(language) + ": " + row.name);
      Error bare = row.make();
      std::string want = row.want();
      EXPECT_EQ(FriendlyError(bare), want);
      if (std::string_view(row.name).starts_with("plain")) {
        continue;  // the own words of a wrapped error are the wrapper's
      }
      EXPECT_EQ(FriendlyError(WithUserPrefix(T("读取云端目录失败："), bare)), want);
      EXPECT_EQ(FriendlyError(Join({Error("syncengine: first step failed"), Errorf("second: %w", bare)})), want);
    }
  }
  EXPECT_EQ(FriendlyError(std::nullopt), "");
}

TEST_F(FriendlyErrorTest, PrecheckCodesAndMissingCauses) {
  EXPECT_EQ(PrecheckMessage(""), T("上传前检查未通过，本次同步已中止。"));
  EXPECT_EQ(PrecheckMessage("MEMBER_EXPIRED"), T("账号权益已到期，无法上传。请续费后重试。"));
  EXPECT_EQ(PrecheckMessage("STORAGE_QUOTA_INSUFFICIENT"), T("存储空间不足，本次同步未开始。请清理附件或扩容后重试。"));
  EXPECT_EQ(PrecheckMessage("LITERATURE_QUOTA_INSUFFICIENT"),
            T("文献数量已达上限，本次同步未开始。请扩容或清理云端文献后重试。"));
  EXPECT_EQ(PrecheckMessage("member_expired"), i18n::Tf("上传前检查未通过（%s），本次同步已中止。", "member_expired"))
      << "codes compare with their letter case";
  EXPECT_EQ(ErrorText(std::nullopt), T("未给出原因"));
  EXPECT_EQ(ErrorText(Error("x")), "x");
}

// A quota too small for the run: the sentence says what is true of it. Nothing went up and the
// limit is reached (or what is left is unknown): the refusal's own sentence. Nothing went up
// but the quota had room for part of the run: what the run needs against what is left.
// Something went up: how much, what the rest needs and what is left. The same sentence comes
// from the live error and from its text as the task keeps it.
TEST_F(FriendlyErrorTest, QuotaRefusalsSayWhatWentUpWhatTheRestNeedsAndWhatIsLeft) {
  using syncengine::PrecheckDeniedError;
  using syncengine::QuotaLeft;
  const std::string lit(syncengine::kLiteratureQuotaCode);
  const std::string storage(syncengine::kStorageQuotaCode);
  struct Case {
    const char* name;
    PrecheckDeniedError denied;
    std::string zh;
    std::string en;
  };
  const Case cases[] = {
      {"nothing uploaded, the limit reached", {lit, 0, 5, 0, QuotaLeft{0, 4096}},
       "文献数量已达上限，本次同步未开始。请扩容或清理云端文献后重试。",
       "The literature count has reached its limit; this sync did not start. Expand your quota or clean up cloud "
       "literature, then retry."},
      {"nothing uploaded, what is left unknown", {lit, 0, 5, 0, std::nullopt},
       "文献数量已达上限，本次同步未开始。请扩容或清理云端文献后重试。",
       "The literature count has reached its limit; this sync did not start. Expand your quota or clean up cloud "
       "literature, then retry."},
      {"nothing uploaded, 0 of 40 used and 306 needed", {lit, 0, 306, 1 << 20, QuotaLeft{40, 1 << 30}},
       "文献数量额度不足：本次同步需要 306 篇，额度只剩 40 篇，本次同步未开始。请扩容或清理云端文献后重试。",
       "Not enough literature quota: this sync needs 306, and the quota has 40 left; this sync did not start. Expand "
       "your quota or clean up cloud literature, then retry."},
      {"some uploaded", {lit, 3, 2, 0, QuotaLeft{0, 0}},
       "文献数量额度不足：本次同步已上传 3 条后停止，其余还需要 2 篇，额度只剩 0 篇。请扩容或清理云端文献后重试，其余条目会在下次同步时继续。",
       "Not enough literature quota: this sync stopped after uploading 3; the rest needs 2 more, and the quota has 0 "
       "left. Expand your quota or clean up cloud literature, then retry; the rest continues with the next sync."},
      {"some uploaded, what is left unknown", {lit, 1, 1, 0, std::nullopt},
       "文献数量额度不足：本次同步已上传 1 条后停止，其余还需要 1 篇。请扩容或清理云端文献后重试，其余条目会在下次同步时继续。",
       "Not enough literature quota: this sync stopped after uploading 1; the rest needs 1 more. Expand your quota or "
       "clean up cloud literature, then retry; the rest continues with the next sync."},
      {"nothing uploaded, storage", {storage, 0, 4, 40960, QuotaLeft{98, 1536}},
       "存储空间不足，本次同步未开始。请清理附件或扩容后重试。",
       "Insufficient storage; this sync did not start. Clean up attachments or expand your quota, then retry."},
      {"some uploaded, storage", {storage, 2, 4, 40960, QuotaLeft{98, 1536}},
       "存储空间不足：本次同步已上传 2 条后停止，其余还需要 40.0 KB，存储空间只剩 1.5 KB。请清理附件或扩容后重试，其余条目会在下次同步时继续。",
       "Insufficient storage: this sync stopped after uploading 2; the rest needs 40.0 KB more, and the quota has "
       "1.5 KB left. Clean up attachments or expand your quota, then retry; the rest continues with the next sync."},
      {"some uploaded, storage, what is left unknown", {storage, 2, 4, 3 << 20, std::nullopt},
       "存储空间不足：本次同步已上传 2 条后停止，其余还需要 3.0 MB。请清理附件或扩容后重试，其余条目会在下次同步时继续。",
       "Insufficient storage: this sync stopped after uploading 2; the rest needs 3.0 MB more. Clean up attachments "
       "or expand your quota, then retry; the rest continues with the next sync."},
  };
  for (const Case& c : cases) {
    const Error err = syncengine::MakePrecheckDeniedError(c.denied);
    for (const auto& [language, want] : {std::pair{i18n::kZhCN, c.zh}, std::pair{i18n::kEnUS, c.en}}) {
      SCOPED_TRACE(std::string(language) + ": " + c.name);
      i18n::SetLanguage(language);
      EXPECT_EQ(FriendlyError(err), want);
      EXPECT_EQ(FriendlyError(Errorf("syncengine: batch failed: %w", err)), want);
      EXPECT_EQ(TaskMessageText(err.Text()), want) << err.Text();
    }
  }
}

// The vault's files that stand in the way, as the vault meets them, in both languages: each is
// named, with what is wrong with it and what to do.
TEST_F(FriendlyErrorTest, VaultFilesInTheWayAreNamedInBothLanguages) {
  const std::string root = JoinPath(TempDir(), "qb-friendly-vault-" + HexEncode(RandomBytes(4)));
  const std::string data = JoinPath(root, "data"), key_file = JoinPath(root, "keys", "wrap.key");
  const std::string master_key = JoinPath(data, "vault.key"), session = JoinPath(data, "auth.tokens");
  const std::string gone = JoinPath(root, "unmounted", "vault.key");
  auto open_and_load = [&]() -> Error {
    securestore::KeyFileKeyStore keys(key_file);
    auto vault = securestore::Open(data, keys);
    if (!vault) return vault.error();
    auto loaded = vault->Load("auth.tokens");
    return loaded ? Error("loaded") : loaded.error();
  };
  struct Case {
    const char* name;
    std::function<void()> put;
    std::string zh, en;
  };
  const Case cases[] = {
      {"a session file of 4 GiB", [&] { ASSERT_TRUE(huge_file::MakeSparseFile(session).has_value()); },
       "本地会话文件 " + session + " 有 4.0 GB（4294967296 字节），远大于会话文件应有的大小（至多 64.0 KB），不是本程序写下的。请把它移走或删除，然后重新登录。",
       "The local session file " + session + " holds 4.0 GB (4294967296 bytes), far more than a session file holds "
       "(at most 64.0 KB); this program did not write it. Move it away or delete it, then sign in again."},
      {"vault.key linked to nothing",
       [&] {
         ASSERT_TRUE(RemoveFile(master_key).has_value());
         ASSERT_EQ(::symlink(gone.c_str(), master_key.c_str()), 0);
       },
       "主密钥文件 " + master_key + " 是指向 " + gone + " 的符号链接，但链接的目标不存在。请恢复目标（例如挂载它所在的磁盘）或改正链接后重新启动；用 -reset-vault 启动则会删除这个链接（不动它指向的位置）并生成新的主密钥，之后需要重新登录。",
       "The master key file " + master_key + " is a symbolic link to " + gone + ", which does not exist. Restore the "
       "target (for example, mount the disk it is on) or correct the link, then start again; starting with "
       "-reset-vault instead deletes the link (not what it points to) and makes a new master key, after which you "
       "will need to sign in again."},
      {"vault.key a named pipe",
       [&] {
         ASSERT_TRUE(RemoveFile(master_key).has_value());
         ASSERT_EQ(::mkfifo(master_key.c_str(), 0600), 0);
       },
       "无法读取主密钥文件 " + master_key + "：它不是普通文件。请确认它是当前用户可以读写的普通文件后重新启动；也可以用 -reset-vault 启动：它会被删除并生成新的主密钥，之后需要重新登录。",
       "The master key file " + master_key + " cannot be read: it is not a regular file. Make sure it is a regular "
       "file that the current user can read and write, then start again; or start with -reset-vault: it is deleted "
       "and a new master key is made, after which you will need to sign in again."},
      {"an emptied vault.key", [&] { ASSERT_TRUE(WriteFileAtomic(master_key, "").has_value()); },
       "主密钥文件 " + master_key + " 已损坏（它是空文件），无法从中取得本地保险库的主密钥。如有备份，请用备份替换它后重新启动；否则请用 -reset-vault 启动：它会被删除并生成新的主密钥，之后需要重新登录。",
       "The master key file " + master_key + " is damaged (it is empty), so the local vault's master key cannot be "
       "taken from it. If you have a backup, put it in its place and start again; otherwise start with -reset-vault: "
       "it is deleted and a new master key is made, after which you will need to sign in again."},
      {"a vault.key of random bytes", [&] { ASSERT_TRUE(WriteFileAtomic(master_key, RandomBytes(100)).has_value()); },
       "主密钥文件 " + master_key + " 已损坏（它的内容不是有效的主密钥），无法从中取得本地保险库的主密钥。如有备份，请用备份替换它后重新启动；否则请用 -reset-vault 启动：它会被删除并生成新的主密钥，之后需要重新登录。",
       "The master key file " + master_key + " is damaged (its content is not a valid master key), so the local "
       "vault's master key cannot be taken from it. If you have a backup, put it in its place and start again; "
       "otherwise start with -reset-vault: it is deleted and a new master key is made, after which you will need to "
       "sign in again."},
      {"an empty key file", [&] { ASSERT_TRUE(WriteFileAtomic(key_file, "").has_value()); },
       "密钥文件 " + key_file + " 已损坏（它是空文件），本地保险库的主密钥由它保护，因此无法解锁。如有备份，请用备份替换它后重新启动；否则请用 -reset-vault 启动：损坏的密钥文件会改名保留，并生成新的密钥，之后需要重新登录。",
       "The key file " + key_file + " is damaged (it is empty). It protects the local vault's master key, so the "
       "vault cannot be unlocked. If you have a backup, put it in its place and start again; otherwise start with "
       "-reset-vault: the damaged key file is kept under a new name and a new key is made; you will need to sign in "
       "again."},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(RemoveAll(root).has_value());
    {
      securestore::KeyFileKeyStore keys(key_file);
      auto vault = securestore::Open(data, keys);
      ASSERT_TRUE(vault.has_value()) << vault.error().Text();
      ASSERT_TRUE(vault->Save("auth.tokens", "session").has_value());
    }
    if (PathExists(session)) {
      ASSERT_TRUE(RemoveFile(session).has_value());
    }
    ASSERT_NO_FATAL_FAILURE(c.put());
    huge_file::ReadGuard guard(session);
    const Error err = open_and_load();
    EXPECT_FALSE(guard.Cut()) << c.name << ": the session file was read";
    for (const auto& [language, want] : {std::pair{i18n::kZhCN, c.zh}, std::pair{i18n::kEnUS, c.en}}) {
      SCOPED_TRACE(std::string(language) + ": " + c.name);
      i18n::SetLanguage(language);
      EXPECT_EQ(FriendlyError(err), want) << err.Text();
    }
  }
  (void)RemoveAll(root);
}

// An override pack whose sentence carries verbs the call does not fill shows markers and never
// crashes.
// A data directory set to a file (or to a folder under one) was never found: the sentence names
// the file instead of a found folder whose database cannot be read.
TEST_F(FriendlyErrorTest, ADataDirectoryThatIsAFileIsSaidToBeNoFolder) {
  const std::string dir = JoinPath(TempDir(), "qb-friendly-" + HexEncode(RandomBytes(4)));
  const std::string file = JoinPath(dir, "notes.txt");
  ASSERT_TRUE(MakeDirs(dir).has_value());
  ASSERT_TRUE(WriteFileAtomic(file, "not a folder").has_value());
  for (const std::string& given : {file, JoinPath(file, "Zotero")}) {
    SCOPED_TRACE(given);
    datasource::SourceUnavailableError d;
    d.source_id = "zotero";
    d.source_name = "Zotero";
    d.dir = given;
    const std::string database = JoinPath(given, "zotero.sqlite");
    d.snap_err = Errorf("zotero: snapshot source not found: %w", MakePathError("stat", database, ENOTDIR));
    EXPECT_EQ(FriendlyError(datasource::MakeSourceUnavailableError(std::move(d))),
              T("{1} 不是文件夹，不能作为 {0} 数据目录。请在设置里把数据目录改成正确路径。", "Zotero", file));
  }
  (void)RemoveAll(dir);
}

TEST_F(FriendlyErrorTest, OverridePackWithStrayVerbsRendersVisibly) {
  const std::string dir = JoinPath(TempDir(), "qb-friendly-" + HexEncode(RandomBytes(4)));
  ASSERT_TRUE(MakeDirs(JoinPath(dir, "configs", "i18n")).has_value());
  ASSERT_TRUE(WriteFileAtomic(JoinPath(dir, "configs", "i18n", "en-US.json"),
                              R"({"服务端拒绝了本次请求：%s": "Refused %d %s %w %"})")
                  .has_value());
  ASSERT_TRUE(i18n::Load(dir, i18n::kEnUS).has_value());
  std::string text = FriendlyError(folioscribe::MakeAPIError(0, 4001, "quota"));
  ASSERT_TRUE(i18n::Load("", i18n::kZhCN).has_value());
  (void)RemoveAll(dir);
  EXPECT_EQ(text, "Refused %!d(string=quota) %!s(MISSING) %!w(MISSING) %!(NOVERB)");
}

}  // namespace
}  // namespace qb::appsvc
