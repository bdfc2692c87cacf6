/*
 * Binds the HTTP server to the page builder and the result slot. The page and callback handlers
 * check the token before doing anything else. An accepted callback then runs through the body
 * reader, the form parser and trimming before its value reaches the slot, where a waiting caller
 * picks it up.
 */
#include "captcha/routes.h"

#include "base/crypto.h"
#include "base/strings.h"
#include "captcha/form.h"
#include "i18n/i18n.h"

namespace qb::captcha {
namespace {

constexpr const char* kHTML = "text/html; charset=utf-8";
constexpr const char* kNotFound = "404 page not found";

void PlainError(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(text, "text/plain; charset=utf-8");
}

// The result is still encoded, as ParseForm decodes it later, and it points into req.target, so it
// must not outlive the request.
std::string_view QueryOf(const httplib::Request& req) {
  std::string_view target = req.target;
  size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// Parameters are cut off first, so "application/x-www-form-urlencoded; charset=UTF-8" matches too.
bool IsFormBody(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  std::string_view media = type;
  if (size_t semi = media.find(';'); semi != std::string_view::npos) media = media.substr(0, semi);
  return EqualFoldASCII(TrimSpace(media), "application/x-www-form-urlencoded");
}

}  // namespace

bool TokenMatches(std::string_view query, std::string_view token) {
  std::string given = ParseForm(query).Value("t");
  // Refusing an empty value means that an empty token can never match. Comparing sizes first
  // reveals only the token's length, not its content.
  if (given.empty() || given.size() != token.size()) return false;
  return ConstantTimeEqual(given, token);
}

void InstallRoutes(httplib::Server& server, const PageSettings& settings, ResultSlot& slot) {
  // The handlers run after this function has returned, so they copy these pointers.
  const PageSettings* page = &settings;
  ResultSlot* result = &slot;

  auto serve_page = [page](const httplib::Request& req, httplib::Response& res) {
    if (!TokenMatches(QueryOf(req), page->Token)) return PlainError(res, 403, "invalid link");
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    // Built anew for each request, so a reload shows the page in the language set by then.
    res.set_content(RenderPage(MakePageData(*page, i18n::Current())), kHTML);
  };
  server.Get("/", serve_page);  // GET and HEAD
  server.Post("/", serve_page);
  server.Put("/", serve_page);
  server.Patch("/", serve_page);
  server.Delete("/", serve_page);
  server.Options("/", serve_page);

  auto not_post = [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Allow", "POST");
    PlainError(res, 405, "method not allowed");
  };
  server.Get("/cb", not_post);
  server.Put("/cb", not_post);
  server.Patch("/cb", not_post);
  server.Delete("/cb", not_post);
  server.Options("/cb", not_post);

  // The body is read here rather than by the server, so the token is checked before it is
  // read and the size limit is the one above.
  server.Post(
      "/cb", [page, result](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        if (!TokenMatches(QueryOf(req), page->Token)) return PlainError(res, 403, "invalid link");
        std::string body;
        bool too_large = false;
        bool read = reader([&](const char* data, size_t n) {
          // Tested before appending, so `body` never grows past kMaxFormBytes (1 << 20 = 1,048,576
          // bytes); a body of exactly that size still passes. Returning false stops the reading.
          if (body.size() + n > kMaxFormBytes) {
            too_large = true;
            return false;
          }
          body.append(data, n);
          return true;
        });
        if (!read || too_large) return PlainError(res, 400, "bad form");
        Form form;
        // With another content type the form stays empty, so the answer is "missing
        // captchaVerifyParam" rather than "bad form".
        if (IsFormBody(req)) form = ParseForm(body);
        // One faulty pair refuses the whole body, even when captchaVerifyParam itself decoded.
        if (form.error) return PlainError(res, 400, "bad form");
        std::string param = TrimSpaceCopy(form.Value("captchaVerifyParam"));
        // Must come before Offer: the slot accepts only once, so a blank value would use up the
        // session's single result.
        if (param.empty()) return PlainError(res, 400, "missing captchaVerifyParam");
        result->Offer(std::move(param));  // a repeated or late result is dropped here
        res.status = 200;
        res.set_content(DonePage(i18n::Current()), kHTML);
      });

  // Paths without a route; the routes above write their own bodies.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // The server calls this for error statuses set by the handlers as well, so the 403, 400 and
    // 405 answers must pass through unchanged.
    if (res.status != 404 || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    PlainError(res, 404, kNotFound);
    return httplib::Server::HandlerResponse::Handled;
  }));
}

}  // namespace qb::captcha
