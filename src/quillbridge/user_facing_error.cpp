#include "quillbridge/user_facing_error.h"

#include <optional>

#include "appsvc/friendly_error.h"
#include "appsvc/text_sentences.h"
#include "auth/errors.h"
#include "base/strings.h"
#include "datasource/source_unavailable.h"
#include "http/client.h"
#include "http/url.h"
#include "i18n/i18n.h"
#include "quillbridge/sign_in.h"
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

// The transport's failures: a refused certificate, then a failure of the network (the cloud
// client's NetworkError, or an upload's own transport failure).
std::optional<std::string> TransportSentence(const Error& err) {
  const auto* transport = err.As<http::TransportError>();
  if (transport != nullptr && transport->tls_certificate) {
    return i18n::T("error.certificate", {{"url", http::RedactURL(transport->url)}, {"cause", transport->detail}});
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

}  // namespace

std::string UserFacingError(const Error& err) {
  if (auto sentence = PrecheckSentence(err)) return *sentence;
  // Its local-API channel failing to connect is no failure of the cloud service.
  if (const auto* source = err.As<datasource::SourceUnavailableError>()) return SourceSentence(err, *source);
  if (auto sentence = TransportSentence(err)) return *sentence;
  return Sentence(err);
}

std::string SignInFailureLine(const Error& err) {
  if (err.Is(ErrEmptyPassword())) return Because(i18n::T("login.emptyPassword"));
  if (err.Is(auth::ErrClientCredentialsMissing())) return Because(i18n::T("login.noClientCredentials"));
  if (auto sentence = TransportSentence(err)) return Because(*sentence);
  if (const auto* te = err.As<auth::TokenError>()) {
    if (auto sentence = TokenRejectionSentence(*te)) return Because(*sentence);
    return i18n::T("login.failed") + ": " + Sentence(err);
  }
  return Because(Sentence(err));
}

}  // namespace qb::quillbridge
