// The headless run's one-line description of an error.
#include "quillbridge/user_facing_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "auth/errors.h"
#include "base/files.h"
#include "datasource/source_unavailable.h"
#include "datasource/zotero/snapshot.h"
#include "http/client.h"
#include "i18n/i18n.h"
#include "quillbridge/sign_in.h"
#include "securestore/unreadable_file.h"
#include "syncengine/errors.h"

namespace qb::quillbridge {
namespace {

// The refusal has to be found through two layers of wrapping and also as one of several causes
// side by side. A known code gets its own sentence, an empty code the general one about the
// precheck. The last case has no refusal, so the description follows the step that failed.
TEST(UserFacingErrorTest, RefusedPrecheckIsFoundAnywhereInTheChain) {
  // The expected texts are Chinese and the language is shared by the whole process, so each test
  // loads the one it needs. A failed load ends the test here, before it can cause misleading
  // differences below.
  ASSERT_TRUE(i18n::Load("", i18n::kZhCN).has_value());
  struct Case {
    const char* name;
    Error err;
    std::string text;
  };
  const Error storage = syncengine::MakePrecheckDeniedError("STORAGE_QUOTA_INSUFFICIENT");
  const Case cases[] = {
      {"as it is", storage, "存储配额不足，请清理附件或升级会员"},
      {"wrapped twice", Errorf("outer: %w", Errorf("syncengine: step failed: %w", storage)), "存储配额不足，请清理附件或升级会员"},
      {"beside another cause", Error("two causes", {Error("network down"), syncengine::MakePrecheckDeniedError("")}),
       "上传预检未通过，本次同步已中止"},
      {"no refusal in it", Errorf("syncengine: fetch item failed: %w", Error("disk gone")),
       "读取 Zotero 资料库失败，请确认 Zotero 数据目录可以读取后重试。"},
  };
  for (const Case& c : cases) EXPECT_EQ(UserFacingError(c.err), c.text) << c.name;
}

// A transport failure as the HTTP client gives it.
Error Transport(std::string url, bool timeout, bool unreachable, bool tls_certificate, std::string detail) {
  // Flags without a parameter here, such as tls_handshake, keep their defaults.
  http::TransportError t;
  t.method = "POST";
  t.url = std::move(url);
  t.timeout = timeout;
  t.unreachable = unreachable;
  t.tls_certificate = tls_certificate;
  t.detail = std::move(detail);
  // Put together before the struct is moved into the error, since the text needs its url and
  // detail.
  std::string text = "Post \"" + t.url + "\": " + t.detail;
  // The typed error carries the struct along with the text, so the flags remain available however
  // often the error is wrapped.
  return Error::Typed(std::move(t), std::move(text));
}

// The TLS negotiation at `url` failed: the port speaks plain http.
Error NoSecureConnection(std::string url) {
  http::TransportError t;
  t.method = "POST";
  t.url = std::move(url);
  // The only flag set here. It separates a failed negotiation from a refused certificate, which
  // Transport marks with tls_certificate.
  t.tls_handshake = true;
  t.detail = "SSL routines::wrong version number";
  std::string text = "Post \"" + t.url + "\": " + t.detail;
  return Error::Typed(std::move(t), std::move(text));
}

constexpr const char* kTokenURL = "https://gw.example.org/restapi/kelvaron-server-auth/oauth2/token";

// A sign-in answer with the given HTTP status. The body length is set apart from the message, so a
// case can describe an answer with no body at all by passing 0.
Error Rejected(int status, std::string oauth_code, std::string message, int64_t body_len = 40) {
  auth::TokenError te;
  te.endpoint = kTokenURL;
  te.http_status = status;
  te.oauth_code = std::move(oauth_code);
  te.message = std::move(message);
  te.body_len = body_len;
  return auth::MakeTokenError(std::move(te));
}

TEST(UserFacingErrorTest, TransportFailuresSayWhatWentWrongAndWhere) {
  ASSERT_TRUE(i18n::Load("", i18n::kZhCN).has_value());
  const std::string url = "https://gw.example.org/restapi/p";
  // The query belongs to the failed request but must not show: the expected lines end the address
  // at "/restapi/p".
  const Error refused = Transport(url + "?q=1", false, true, false, "Couldn't connect to server");
  const Error slow = Transport(url, true, false, false, "Operation timed out");
  const Error certificate =
      Transport(url + "?q=1", false, false, true, "SSL certificate problem: self-signed certificate");
  struct Case {
    const char* name;
    Error err;
    std::string text;
  };
  // The same refused connection gives the same line whether it comes through the token manager or
  // a plain wrapper. Inside an error about an unavailable library it must not win: there the line
  // speaks of the library, since the refused connection was only the local API. With the fourth
  // field true the library counts as not found; with false the line quotes the database error,
  // here "locked".
  const Case cases[] = {
      {"unreachable, through the token manager",
       Errorf("syncengine: step failed: %w", auth::WrapNetwork("request", url, refused)),
       "无法连接到服务 " + url + "，请检查网络连接与服务地址。"},
      {"time-out", auth::WrapNetwork("request", url, slow), "服务 " + url + " 没有在规定时间内应答，请检查网络连接后重试。"},
      {"unreachable object storage", Errorf("syncengine: OSS direct upload failed: %w", refused),
       "无法连接到服务 " + url + "，请检查网络连接与服务地址。"},
      {"a missing library whose local API did not answer",
       datasource::MakeSourceUnavailableError({"zotero", "Zotero", "/home/u/Zotero", true, refused, std::nullopt}),
       "未找到 Zotero 数据目录（/home/u/Zotero）。请先安装并运行一次 Zotero，或用 -zotero-dir 指定正确路径。"},
      {"an unreadable library",
       datasource::MakeSourceUnavailableError({"zotero", "Zotero", "/home/u/Zotero", false, refused, Error("locked")}),
       "已找到 Zotero 数据目录（/home/u/Zotero），但无法读取数据库：locked。请确认文件未被占用、当前用户有读取权限，或在 "
       "Zotero 中开启本地 API 后重试。"},
      {"refused certificate", Errorf("syncengine: dedupe check failed: %w", certificate),
       "服务 " + url + " 的证书未通过校验，连接不安全，已停止（SSL certificate problem: self-signed certificate）。"
       "请检查服务地址；若该服务使用自己的证书机构，请用 SSL_CERT_FILE 指定它。"},
  };
  for (const Case& c : cases) EXPECT_EQ(UserFacingError(c.err), c.text) << c.name;
}

TEST(UserFacingErrorTest, SignInFailuresSayWhatFailed) {
  ASSERT_TRUE(i18n::Load("", i18n::kZhCN).has_value());
  // Only a refusal of the account itself starts with this advice to check account and password.
  // The other failures of the sign-in have a different beginning, because a new password would not
  // help.
  const std::string account = "登录失败，请检查账号密码: ";
  struct Case {
    const char* name;
    Error err;
    std::string line;
  };
  // Status and code decide together. 400 with "invalid_grant" gives a fixed sentence instead of
  // the service's message, while 400 without a code passes that message on. 401 blames the client
  // credentials, quoting the message if there is one and "HTTP 401" if not. 404 points to the
  // gateway address and 503 asks to try later. The unreadable session file is no sign-in failure,
  // so its line does not begin like one. An error of no known kind refers to the log and does not
  // show its own text.
  const Case cases[] = {
      {"the account is refused", Rejected(400, "invalid_grant", "用户名或密码错误"),
       account + "账号或密码不正确。"},
      {"the account is refused in the service's words", Rejected(400, "", "账号已冻结"), account + "账号已冻结"},
      {"refused without a reason", Rejected(401, "", "", 0), "登录失败：服务拒绝了本程序的 OAuth 客户端凭据（HTTP 401）。"
                                                           "请检查 FOLIOSCRIBE_SYNC_CLIENT_ID 和 FOLIOSCRIBE_SYNC_CLIENT_SECRET。"},
      {"the client is refused", Rejected(401, "invalid_client", "Bad client credentials"),
       "登录失败：服务拒绝了本程序的 OAuth 客户端凭据（Bad client credentials）。请检查 FOLIOSCRIBE_SYNC_CLIENT_ID 和 "
       "FOLIOSCRIBE_SYNC_CLIENT_SECRET。"},
      {"no sign-in endpoint there", Rejected(404, "", "Not Found"),
       std::string("登录失败：") + kTokenURL + " 不是登录接口（HTTP 404）。请检查网关地址 FOLIOSCRIBE_SYNC_GATEWAY。"},
      {"sign-in service down", Rejected(503, "", "busy"), "登录失败：登录服务暂时不可用（HTTP 503），请稍后重试。"},
      {"client credentials missing", Errorf("%w: %s", auth::ErrClientCredentialsMissing(), kTokenURL),
       "登录失败：没有配置本程序的 OAuth 客户端凭据。请设置环境变量 FOLIOSCRIBE_SYNC_CLIENT_ID 和 "
       "FOLIOSCRIBE_SYNC_CLIENT_SECRET（或 configs/app.yaml 中的 auth.client_id 和 auth.client_secret）。"},
      {"empty password", ErrEmptyPassword(), "登录失败：密码为空，没有发送登录请求。请用 -password 给出密码，或在提示时输入。"},
      {"gateway unreachable",
       auth::WrapNetwork("token", kTokenURL, Transport(kTokenURL, false, true, false, "Couldn't connect to server")),
       std::string("登录失败：无法连接到服务 ") + kTokenURL + "，请检查网络连接与服务地址。"},
      {"gateway too slow", auth::WrapNetwork("token", kTokenURL, Transport(kTokenURL, true, false, false, "timed out")),
       std::string("登录失败：服务 ") + kTokenURL + " 没有在规定时间内应答，请检查网络连接后重试。"},
      {"https at a port that speaks plain http", auth::WrapNetwork("token", kTokenURL, NoSecureConnection(kTokenURL)),
       std::string("登录失败：无法与服务 ") + kTokenURL +
           " 建立安全连接（TLS），连接已停止（SSL routines::wrong version number）。请检查网关地址（环境变量 "
           "FOLIOSCRIBE_SYNC_GATEWAY 或 configs/app.yaml 中的 server.gateway_base_url）是否应以 http:// 而不是 "
           "https:// 开头，以及端口是否正确。"},
      {"a session file that cannot be read, before any sign-in",
       securestore::UnreadableFileError(securestore::UnreadableFile::Kind::kItem, "/data/auth.tokens",
                                        "securestore: read item failed: open /data/auth.tokens: Permission denied",
                                        MakePathError("open", "/data/auth.tokens", EACCES)),
       "无法读取本地会话文件 /data/auth.tokens：当前用户没有读取权限。请确认它是当前用户可以读写的普通文件后重试；"
       "也可以删除它，然后重新登录。"},
      {"anything else", Error("securestore: write item failed: disk full"),
       "登录失败：操作失败，详细信息已写入日志目录下的日志。"},
  };
  for (const Case& c : cases) EXPECT_EQ(SignInFailureLine(c.err), c.line) << c.name;
}

// The library could not be opened: a missing one is "not found"; one that was found says what
// is wrong with it.
TEST(UserFacingErrorTest, LibraryThatCannotBeOpenedSaysWhatIsWrongWithWhatWasFound) {
  ASSERT_TRUE(i18n::Load("", i18n::kZhCN).has_value());
  // Present in each case but in none of the expected lines: what the user can act on is the state
  // of the library, not the failed probe.
  const Error api_down = Error("zotero: local API probe failed: connection refused");
  const std::string dir = "/home/u/Zotero";
  const std::string db = dir + "/zotero.sqlite";
  // The cases differ only in whether the library counts as missing and in why the snapshot failed.
  auto unavailable = [&](bool missing, Error snapshot) {
    return datasource::MakeSourceUnavailableError({"zotero", "Zotero", dir, missing, api_down, snapshot});
  };
  // Starts the lines for a library that was found or could not be examined. A library that is not
  // there has its own beginning.
  const std::string heading = "无法读取 Zotero 文献库: ";
  struct Case {
    const char* name;
    Error err;
    std::string line;
  };
  // The failing path matters as much as the error number. EACCES on the database or on its "-wal"
  // file names exactly that file. ENOENT from "mkdtemp" means the temporary folder is missing, so
  // the line must not claim that Zotero is not installed, even though the error is marked as
  // missing. In the ENOSPC case the path ends in zotero.sqlite, but it lies in the temporary
  // folder and is the copy, not the user's database. The link case takes both ends of the link
  // from its typed error.
  const Case cases[] = {
      {"no library there",
       unavailable(true, Errorf("zotero: snapshot source not found: %w", MakePathError("stat", db, ENOENT))),
       "未检测到 Zotero，请确认已安装并至少启动一次: 未找到 Zotero 数据目录（/home/u/Zotero）。请先安装并运行一次 "
       "Zotero，或用 -zotero-dir 指定正确路径。"},
      {"database the user may not read",
       unavailable(false, Errorf("zotero: open snapshot source failed: %w", MakePathError("open", db, EACCES))),
       heading + "当前用户没有读取 " + db + " 的权限。请检查该文件及其所在文件夹的权限。"},
      {"write-ahead log the user may not read",
       unavailable(false, Errorf("zotero: open snapshot source failed: %w", MakePathError("open", db + "-wal", EACCES))),
       heading + "当前用户没有读取 " + db + "-wal 的权限。请检查该文件及其所在文件夹的权限。"},
      {"temporary folder missing, which reads as a missing file",
       unavailable(true, Errorf("zotero: create temporary snapshot directory failed: %w",
                                MakePathError("mkdtemp", "/gone/folioscribe-snapshot-XXXXXX", ENOENT))),
       heading + "无法在临时文件夹 " + TempDir() +
           " 中为 Zotero 数据库建立副本（No such file or directory）。请确认该文件夹存在、可写且空间足够，或用环境变量 "
           "TMPDIR 指定另一个临时文件夹。"},
      {"temporary folder full",
       unavailable(false, Errorf("zotero: copy snapshot failed: %w",
                                 MakePathError("write", TempDir() + "/folioscribe-snapshot-ab12cd/zotero.sqlite", ENOSPC))),
       heading + "无法在临时文件夹 " + TempDir() +
           " 中为 Zotero 数据库建立副本（No space left on device）。请确认该文件夹存在、可写且空间足够，或用环境变量 "
           "TMPDIR 指定另一个临时文件夹。"},
      {"database file a link to nothing",
       unavailable(false, Errorf("zotero: snapshot source not found: %w",
                                 Error::Typed(datasource::zotero::DanglingDatabaseLink{db, "/media/old/zotero.sqlite"},
                                              db + " is a symbolic link to /media/old/zotero.sqlite, which leads to no file"))),
       heading + db + " 是指向 /media/old/zotero.sqlite 的符号链接，但它指向的文件不存在。请恢复该文件或改正链接，或用 "
                      "-zotero-dir 指定 Zotero 的数据目录。"},
      {"any other failure of a found library", unavailable(false, Error("zotero: open snapshot failed: locked")),
       heading + "已找到 Zotero 数据目录（/home/u/Zotero），但无法读取数据库：zotero: open snapshot failed: locked。"
                 "请确认文件未被占用、当前用户有读取权限，或在 Zotero 中开启本地 API 后重试。"},
  };
  for (const Case& c : cases) EXPECT_EQ(SourceFailureLine(c.err), c.line) << c.name;
}

TEST(UserFacingErrorTest, IgnoredGatewayVariableIsShownSafely) {
  // This test compares English lines, unlike the others here.
  ASSERT_TRUE(i18n::Load("", i18n::kEnUS).has_value());
  const std::string tail = ". Set it to the gateway address of the cloud service, such as https://gateway.example.org/restapi.";
  // The byte 0xff and the escape character must come out as the visible texts \xff and \x1b.
  // Printed raw, the sequence after the escape character would be carried out by a terminal.
  EXPECT_EQ(IgnoredGatewayLine("https://gw\xff\x1b[2J/restapi", config::TextFault::kNotUTF8),
            "The environment variable FOLIOSCRIBE_SYNC_GATEWAY is not UTF-8 text and was ignored: "
            "\"https://gw\\xff\\x1b[2J/restapi\"" + tail);
  EXPECT_EQ(IgnoredGatewayLine("https://" + std::string(5000, 'a'), config::TextFault::kTooLong),
            "The environment variable FOLIOSCRIBE_SYNC_GATEWAY is too long (5008 bytes, at most 4096) and was ignored: "
            "\"https://" + std::string(56, 'a') + "...\"" + tail);
  // The user name and password are left out before the excerpt is cut, so it again shows 8 + 56
  // characters. The reported length still counts them: 8 + 11 + 5000 = 5019.
  EXPECT_EQ(IgnoredGatewayLine("https://ops:s3cret@" + std::string(5000, 'a'), config::TextFault::kTooLong),
            "The environment variable FOLIOSCRIBE_SYNC_GATEWAY is too long (5019 bytes, at most 4096) and was ignored: "
            "\"https://" + std::string(56, 'a') + "...\"" + tail);
  // Without a fault there is nothing to report, so no line is made.
  EXPECT_EQ(IgnoredGatewayLine("x", config::TextFault::kNone), std::nullopt);
  // Puts Chinese back, because the language outlives this test within the process.
  ASSERT_TRUE(i18n::Load("", i18n::kZhCN).has_value());
}

}  // namespace
}  // namespace qb::quillbridge
