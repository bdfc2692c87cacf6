// The classifiers the engine uses on the client's errors.
#include <gtest/gtest.h>

#include "auth/errors.h"
#include "base/context.h"
#include "folioscribe/types.h"
#include "http/client.h"

namespace qb::folioscribe {
namespace {

// Builds the error the auth layer gives for a request that got no answer. The timeout flag is the
// one thing that differs between its uses, so the classifiers must read the flag and not the text.
Error Network(bool timeout) {
  auth::NetworkError n;
  n.op = "request";
  n.url = "https://gw.example/x";
  n.timeout = timeout;
  n.err = Error("Get \"https://gw.example/x\": connection refused");
  // The text is taken before n is moved. Written inside the call below, it could be evaluated
  // after the move, since the order of arguments is unspecified.
  std::string text = n.Error();
  return Error::Typed(std::move(n), std::move(text));
}

// A bare transport error without the auth layer's NetworkError around it. The flag must still
// decide, as the text says "timeout" in both cases.
Error Transport(bool timeout) {
  http::TransportError t;
  t.timeout = timeout;
  return Error::Typed(std::move(t), "Put \"https://b.example/k\": timeout");
}

// Each error goes through the three classifiers, so a row also pins the answers that must be
// false.
TEST(ClassifyTest, UncertainRetryableAndTagExists) {
  struct Case {
    const char* name;
    Error err;
    // Uncertain means the request may have taken effect although no usable answer came back. In
    // this table every uncertain error is retryable too, but not the reverse: a plain network
    // failure is retryable and not uncertain.
    bool uncertain;
    bool retryable;
    bool tag_exists;
  };
  // The first argument of MakeAPIError is the HTTP status, the second the service's own code. So
  // (502, 0) is a gateway failure with an unknown outcome, while (0, 502) is a definite answer.
  // Plain errors that merely contain the right words match nothing, and wrapping with %w must not
  // hide the type.
  const Case cases[] = {
      {"gateway 502", MakeAPIError(502, 0, "<html>bad gateway</html>"), true, true, false},
      {"gateway 503", MakeAPIError(503, 0, ""), true, true, false},
      {"gateway 504", MakeAPIError(504, 0, ""), true, true, false},
      {"server 500", MakeAPIError(500, 0, "oops"), false, false, false},
      {"business code 502 is an answer", MakeAPIError(0, 502, "busy"), false, false, false},
      {"network time-out", Network(true), true, true, false},
      {"network failure", Network(false), false, true, false},
      {"wrapped network time-out", Errorf("folioscribe: x: %w", Network(true)), true, true, false},
      {"transport time-out without classification", Transport(true), true, true, false},
      {"transport failure without classification", Transport(false), false, false, false},
      {"add answered without id", ErrNoLiteratureID(), true, true, false},
      {"cancelled", Errorf("Get \"x\": %w", ErrCanceled()), false, false, false},
      {"deadline", Errorf("Get \"x\": %w", ErrDeadlineExceeded()), false, false, false},
      {"no session", auth::ErrNoSession(), false, false, false},
      {"words alone are not a time-out", Error("request timeout 504"), false, false, false},
      {"tag link exists (Chinese)", MakeAPIError(0, 500, "标签关联已存在"), false, false, true},
      {"tag link exists (English, any case)", MakeAPIError(0, 400, "Tag relation ALREADY EXISTS"), false, false, true},
      {"wrapped tag link exists", Errorf("sync: %w", MakeAPIError(0, 500, "标签关联已存在")), false, false, true},
      {"tag words outside an API error", Error("标签关联已存在"), false, false, false},
      {"other refusal", MakeAPIError(0, 500, "标签不存在"), false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUncertainResultErr(c.err), c.uncertain) << c.name;
    EXPECT_EQ(IsRetryableNetErr(c.err), c.retryable) << c.name;
    EXPECT_EQ(IsTagRelationAlreadyExists(c.err), c.tag_exists) << c.name;
  }
}

TEST(ClassifyTest, APIErrorTextAndPayload) {
  Error e = MakeAPIError(502, 0, "Bad Gateway");
  // Code 0 is still printed, next to the HTTP status; the status part is dropped when it is 0, as
  // the last row of the next test shows.
  EXPECT_EQ(e.Text(), "folioscribe: business error code=0 (HTTP 502): Bad Gateway");
  const APIError* api = e.As<APIError>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->http_status, 502);
  EXPECT_EQ(api->code, 0);
  EXPECT_EQ(api->message, "Bad Gateway");

  // A 10 MiB error page, with invalid UTF-8 in it, is neither stored nor shown whole.
  std::string page = "\xff" + std::string(10 * 1024 * 1024, 'x');
  Error big = MakeAPIError(500, 0, page);
  // The page has 10485761 bytes. The cap on the message leaves some 80 bytes of the 600 for the
  // fixed words in front of it.
  EXPECT_LE(big.As<APIError>()->message.size(), 520u);
  EXPECT_LE(big.Text().size(), 600u);
  // The single byte 0xFF became U+FFFD, which takes three bytes in UTF-8, hence the comparison of
  // the first three.
  EXPECT_EQ(big.As<APIError>()->message.substr(0, 3), "\xEF\xBF\xBD");
}

// An HTTP error answer is read for the service's envelope; a text never ends in a colon.
TEST(ClassifyTest, HTTPErrorAnswersAndTheirTexts) {
  struct Case {
    const char* name;
    Error err;
    int http_status;
    int64_t code;
    std::string message;
    std::string text;
  };
  // An envelope is taken over when its code is not 0, whether written as number or text: "40001"
  // gives 40001. With code 0, or without a code, the raw body stays the message. A blank body is
  // stored as it came, but the text calls it empty.
  const Case cases[] = {
      {"envelope under HTTP 500", MakeHTTPError(500, R"({"code":500,"msg":"服务器内部错误","data":null})"), 500, 500,
       "服务器内部错误", "folioscribe: business error code=500 (HTTP 500): 服务器内部错误"},
      {"envelope with an empty message", MakeHTTPError(400, R"({"code":"40001","msg":""})"), 400, 40001, "",
       "folioscribe: business error code=40001 (HTTP 400)"},
      {"error page", MakeHTTPError(502, "<html>bad</html>"), 502, 0, "<html>bad</html>",
       "folioscribe: business error code=0 (HTTP 502): <html>bad</html>"},
      {"JSON of another service", MakeHTTPError(404, R"({"error":"Not Found"})"), 404, 0, R"({"error":"Not Found"})",
       R"(folioscribe: business error code=0 (HTTP 404): {"error":"Not Found"})"},
      {"envelope code 0", MakeHTTPError(500, R"({"code":0,"msg":"x"})"), 500, 0, R"({"code":0,"msg":"x"})",
       R"(folioscribe: business error code=0 (HTTP 500): {"code":0,"msg":"x"})"},
      {"blank answer", MakeHTTPError(502, " "), 502, 0, " ", "folioscribe: business error code=0 (HTTP 502) with an empty body"},
      {"refusal in an HTTP 200 answer without a message", MakeAPIError(0, 40001, ""), 0, 40001, "",
       "folioscribe: business error code=40001"},
  };
  for (const Case& c : cases) {
    // The trace names the row in a failure below, including the ASSERT, which ends the whole test
    // and so skips the remaining rows.
    SCOPED_TRACE(c.name);
    const APIError* api = c.err.As<APIError>();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->http_status, c.http_status);
    EXPECT_EQ(api->code, c.code);
    EXPECT_EQ(api->message, c.message);
    EXPECT_EQ(c.err.Text(), c.text);
  }
}

}  // namespace
}  // namespace qb::folioscribe
