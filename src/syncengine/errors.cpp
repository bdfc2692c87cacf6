/*
 * Turns a refused quota pre-check into error text and back, and sorts failures by what a caller
 * may conclude from them. The writing and reading sides share one wording, so a changed format
 * string needs the same change in ParseProgress, or the counts are lost on reading. The predicates
 * build on IsRefusal and IsSessionGone: an error matching neither leaves a write's outcome
 * unknown.
 */
#include "syncengine/errors.h"

#include "auth/errors.h"
#include "base/format.h"
#include "base/strings.h"
#include "folioscribe/types.h"
#include "http/client.h"

namespace qb::syncengine {

namespace {

constexpr std::string_view kPrecheckHead = "syncengine: upload precheck rejected (failCode=";

// Reads `text` from its start: literal parts and decimal numbers in turn.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  bool Literal(std::string_view part) {
    if (!text_.starts_with(part)) return false;
    text_.remove_prefix(part.size());
    return true;
  }
  bool Number(int64_t* out) {
    size_t n = 0;
    auto value = LeadingNumber(text_, &n);
    if (!value) return false;
    *out = *value;
    text_.remove_prefix(n);
    return true;
  }

 private:
  std::string_view text_;
};

// "<n> uploaded, <n> records (<n> bytes) still needed[, <n> records (<n> bytes) left]".
bool ParseProgress(std::string_view text, PrecheckDeniedError* denied) {
  Scanner s(text);
  // Counts are stored as they are read, so a false return can leave `denied` partly filled.
  if (!(s.Number(&denied->uploaded) && s.Literal(" uploaded, ") && s.Number(&denied->needed_records) &&
        s.Literal(" records (") && s.Number(&denied->needed_bytes) && s.Literal(" bytes) still needed"))) {
    return false;
  }
  // The tail is optional and read into a local first: one that breaks off leaves `left` unset, and
  // the result is still true.
  QuotaLeft left;
  if (s.Literal(", ") && s.Number(&left.records) && s.Literal(" records (") && s.Number(&left.bytes) &&
      s.Literal(" bytes) left")) {
    denied->left = left;
  }
  return true;
}

}  // namespace

Error MakePrecheckDeniedError(std::string fail_code) {
  return MakePrecheckDeniedError(PrecheckDeniedError{std::move(fail_code)});
}

Error MakePrecheckDeniedError(PrecheckDeniedError denied) {
  std::string text = Sprintf("%s%s)", kPrecheckHead, denied.fail_code);
  if (denied.uploaded > 0 || denied.needed_records > 0 || denied.needed_bytes > 0 || denied.left) {
    text += Sprintf(": %d uploaded, %d records (%d bytes) still needed", denied.uploaded, denied.needed_records,
                    denied.needed_bytes);
    if (denied.left) text += Sprintf(", %d records (%d bytes) left", denied.left->records, denied.left->bytes);
  }
  return Error::Typed(std::move(denied), std::move(text));
}

std::optional<PrecheckDeniedError> ParsePrecheckDenied(std::string_view text) {
  const size_t at = text.find(kPrecheckHead);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + kPrecheckHead.size());
  PrecheckDeniedError denied;
  // For "X): 3 uploaded, ..." `end` is 1 and the progress starts at 4, just past "): ".
  if (const size_t end = rest.find("): "); end != std::string_view::npos && ParseProgress(rest.substr(end + 3), &denied)) {
    denied.fail_code = std::string(rest.substr(0, end));
    return denied;
  }
  // Starts afresh because a failed ParseProgress may have set some counts. The code runs to the
  // last ")", or to the end of the text without one.
  denied = PrecheckDeniedError{std::string(rest.substr(0, rest.rfind(')')))};
  return denied;
}

bool IsQuotaFailCode(std::string_view fail_code) {
  return fail_code == kLiteratureQuotaCode || fail_code == kStorageQuotaCode;
}

bool IsRefusal(const Error& err) {
  const auto* api = err.As<folioscribe::APIError>();
  if (api == nullptr) return false;
  // Without an HTTP status the envelope code decides; with one, only the 4xx range counts, so a
  // 503 is no refusal whatever its code.
  if (api->http_status == 0) return api->code != 200;
  return api->http_status >= 400 && api->http_status < 500;
}

bool IsSessionGone(const Error& err) { return err.Is(auth::ErrNoSession()); }

bool WriteOutcomeUnknown(const Error& err) { return !IsRefusal(err) && !IsSessionGone(err); }

bool RetryCannotHelp(const Error& err) { return IsSessionGone(err) || http::IsCertificateFailure(err); }

}  // namespace qb::syncengine
