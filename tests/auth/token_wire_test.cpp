// Reading token answers and refusals, and the excerpts that may reach logs and errors.
#include "auth/token_wire.h"

#include <gtest/gtest.h>

#include "auth/errors.h"

namespace qb::auth::wire {
namespace {

// The arguments are grant type, user name, password, refresh token and captcha parameter, and an
// empty one leaves its member out. A refresh therefore sends neither "username" nor "password",
// not even as empty texts. The whole body is compared, so the member order is fixed too.
TEST(TokenRequestBodyTest, GrantFirstThenOnlyTheMembersThatAreSet) {
  EXPECT_EQ(TokenRequestBody("password", "alice", "0123abcd", "", "cv-1"),
            R"({"grant_type":"password","username":"alice","password":"0123abcd","captchaVerifyParam":"cv-1"})");
  EXPECT_EQ(TokenRequestBody("refresh_token", "", "", "rt-1", ""),
            R"({"grant_type":"refresh_token","refresh_token":"rt-1"})");
}

// The top level is tried first, and "data" is used when the top level yields no access token. The
// levels are not merged: with "outer" above and "rt-inner" inside data, the result has an empty
// refresh token, so tokens of two different grants cannot be mixed.
TEST(ParseTokensTest, ReadsEitherLevelAndEitherSpelling) {
  struct Case {
    const char* name;
    const char* answer;
    std::optional<Tokens> want;  // expires_at is never set here
  };
  // Within a level each member falls back on its own: expires_in 0 gives way to expiresIn 99, and
  // an empty token_type to tokenType "mac", while access_token "s" beats accessToken "c". A
  // lifetime of the wrong type is different: "7200" in quotes or 7200.5 rejects the answer
  // altogether, even beside a usable access token.
  const Case cases[] = {
      {"snake case at the top",
       R"({"access_token":"at","refresh_token":"rt","expires_in":7200,"token_type":"bearer","scope":"all"})",
       Tokens{"at", "rt", 7200, "bearer", "all", 0}},
      {"camel case inside data",
       R"({"code":200,"msg":"ok","data":{"accessToken":"at","refreshToken":"rt","expiresIn":60,"tokenType":"bearer"}})",
       Tokens{"at", "rt", 60, "bearer", "", 0}},
      {"access token at both levels: the outer one",
       R"({"access_token":"outer","data":{"access_token":"inner","refresh_token":"rt-inner"}})",
       Tokens{"outer", "", 0, "", "", 0}},
      {"snake case wins over camel case; a zero lifetime gives way",
       R"({"access_token":"s","accessToken":"c","expires_in":0,"expiresIn":99,"token_type":"","tokenType":"mac"})",
       Tokens{"s", "", 99, "mac", "", 0}},
      {"member names in another letter case", R"({"ACCESS_TOKEN":"at","Refresh_Token":"rt"})",
       Tokens{"at", "rt", 0, "", "", 0}},
      {"nulls are absent members", R"({"access_token":"at","refresh_token":null,"expires_in":null})",
       Tokens{"at", "", 0, "", "", 0}},
      {"lifetime in quotes fails both levels", R"({"access_token":"at","expires_in":"7200"})", std::nullopt},
      {"lifetime in quotes inside data", R"({"data":{"accessToken":"at","expiresIn":"7200"}})", std::nullopt},
      {"a fractional lifetime", R"({"access_token":"at","expires_in":7200.5})", std::nullopt},
      {"data null", R"({"code":200,"data":null})", std::nullopt},
      {"data without a token", R"({"data":{"refreshToken":"rt"}})", std::nullopt},
      {"data is a text", R"({"data":"at"})", std::nullopt},
      {"an array", R"([{"access_token":"at"}])", std::nullopt},
      {"not JSON", "access_token=at", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Tokens> got = ParseTokens(c.answer);
    // Must be an ASSERT: after a mismatch, *c.want could read an empty optional.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.name;
    }
  }
}

// The message is the first found of msg, message, error_description and error, in that order
// whatever their order in the answer; failing all of them, it is an excerpt of a non-2xx answer.
// The numeric code and the OAuth code are taken independently of it.
TEST(TokenErrorOfTest, TakesCodesAndTheFirstMessage) {
  struct Case {
    const char* name;
    int status;
    std::string answer;
    int64_t code;
    std::string oauth;
    std::string message;
    // Kept for refusals outside 2xx. A 2xx answer may carry tokens, so its text stays out of both
    // body and message.
    std::string body;
  };
  const Case cases[] = {
      {"service envelope in a 200 answer", 200, R"({"code":500,"msg":"验证码校验失败","data":null})", 500, "",
       "验证码校验失败", ""},
      {"OAuth refusal", 400, R"({"error":"invalid_grant","error_description":"Bad credentials"})", 0, "invalid_grant",
       "Bad credentials", R"({"error":"invalid_grant","error_description":"Bad credentials"})"},
      {"msg before message before the description", 400,
       R"({"message":"second","msg":"first","error_description":"third"})", 0, "", "first",
       R"({"message":"second","msg":"first","error_description":"third"})"},
      {"only the OAuth code", 401, R"({"error":"invalid_client"})", 0, "invalid_client", "invalid_client",
       R"({"error":"invalid_client"})"},
      {"a member of the wrong type is skipped, the others count", 400, R"({"code":"500","msg":7,"message":"m"})", 0, "",
       "m", R"({"code":"500","msg":7,"message":"m"})"},
      {"no message members: an excerpt of the answer", 503, "<html>\n<b>busy</b>\n</html>", 0, "",
       "<html> <b>busy</b> </html>", "<html> <b>busy</b> </html>"},
      {"an empty answer", 401, "", 0, "", "", ""},
      {"a 2xx answer is never excerpted", 200, R"({"refresh_token":"rt-secret"})", 0, "", "", ""},
  };
  for (const Case& c : cases) {
    TokenError e = TokenErrorOf(c.answer, c.status, "http://gw/token");
    EXPECT_EQ(e.endpoint, "http://gw/token") << c.name;
    EXPECT_EQ(e.http_status, c.status) << c.name;
    EXPECT_EQ(e.code, c.code) << c.name;
    EXPECT_EQ(e.oauth_code, c.oauth) << c.name;
    EXPECT_EQ(e.message, c.message) << c.name;
    EXPECT_EQ(e.body, c.body) << c.name;
    // Counts the bytes of the raw answer, even where body is left empty. TokenError needs this to
    // tell a withheld body from an empty one.
    EXPECT_EQ(e.body_len, static_cast<int64_t>(c.answer.size())) << c.name;
  }
}

TEST(TokenErrorOfTest, LongPlainAnswerIsCutForMessageAndBody) {
  std::string answer;
  // 10 lines of 8 bytes and 90 of 9 make 890 bytes. Flattened, at least 789 characters remain,
  // which is beyond both limits checked below.
  for (int i = 0; i < 100; ++i) answer += "line " + std::to_string(i) + "\r\n";
  TokenError e = TokenErrorOf(answer, 502, "u");
  // The limit is far above the length, so this is the uncut flat text to compare with. It is plain
  // ASCII, so substr, which counts bytes, cuts at the same place as a count of characters.
  std::string flat = Snippet(answer, 100000);
  EXPECT_EQ(flat.find('\n'), std::string::npos);
  EXPECT_EQ(e.message, flat.substr(0, 256) + "…");
  EXPECT_EQ(e.body, flat.substr(0, 512) + "…");
  EXPECT_EQ(e.body_len, static_cast<int64_t>(answer.size()));
}

// A non-zero code is shown in place of the HTTP status. After it comes the message, else the body;
// with neither, body_len decides the wording: 30 gives "body withheld", 0 gives "empty body".
TEST(TokenErrorTest, TextFollowsWhatTheAnswerGave) {
  struct Case {
    TokenError e;
    std::string want;
  };
  // Designated initialisers must follow the order in which TokenError declares its members; those
  // not named keep their defaults.
  const Case cases[] = {
      {{.http_status = 200, .code = 500, .message = "验证码错误", .body_len = 40},
       "auth: token rejected (code 500): 验证码错误"},
      {{.http_status = 400, .message = "Bad credentials", .body_len = 40},
       "auth: token rejected (HTTP 400): Bad credentials"},
      {{.http_status = 502, .body_len = 9, .body = "<html/>"}, "auth: token rejected (HTTP 502): <html/>"},
      {{.http_status = 200, .body_len = 30}, "auth: token rejected (HTTP 200, body withheld)"},
      {{.http_status = 401}, "auth: token rejected (HTTP 401, empty body)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.Error(), c.want);
    EXPECT_EQ(MakeTokenError(c.e).Text(), c.want);
    // The wrapped error still yields the TokenError, so callers can read the status and codes
    // instead of parsing the text.
    ASSERT_NE(MakeTokenError(c.e).As<TokenError>(), nullptr);
  }
}

// Either field is enough. The Latin word is found in any letter case and inside a longer name, as
// in "verify_captcha"; the Chinese messages are recognised by their own wording.
TEST(TokenErrorTest, CaptchaIsRecognisedInMessageOrOAuthCode) {
  struct Case {
    std::string message;
    std::string oauth;
    bool captcha;
  };
  const Case cases[] = {
      {"CAPTCHA verification failed", "", true},
      {"", "verify_captcha", true},
      {"请完成人机验证", "", true},
      {"验证码已过期", "", true},
      {"滑块校验未通过", "", true},
      {"Bad credentials", "invalid_grant", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    TokenError e;
    e.message = c.message;
    e.oauth_code = c.oauth;
    EXPECT_EQ(e.IsCaptcha(), c.captcha) << c.message << " / " << c.oauth;
  }
}

TEST(SnippetTest, FlattensTrimsAndCutsByCharacters) {
  struct Case {
    std::string in;
    // Counted in characters, not bytes: the six Chinese characters below take 18 bytes, and a
    // limit of 3 keeps the first nine. The ellipsis is added on top of the limit, and a text of
    // exactly n characters gets none.
    size_t n;
    std::string want;
  };
  // Tabs and line breaks become blanks, while other control characters vanish without a gap. The
  // bytes e3 80 80 are the wide blank U+3000, trimmed like an ordinary one. A byte that is not
  // valid UTF-8 turns into U+FFFD. The literal "a\xff" is split before "b" because b is a hex
  // digit and would join the escape.
  const Case cases[] = {
      {"  a\tb\nc\rd  ", 10, "a b c d"},
      {std::string("x\x01y\x7fz\x1b", 6), 10, "xyz"},
      {"\xe3\x80\x80 wide blank trimmed \xe3\x80\x80", 40, "wide blank trimmed"},
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "abcde…"},
      {"验证码错误了", 3, "验证码…"},
      {"a\xff"
       "b",
       5,
       "a\xef\xbf\xbd"
       "b"},
      {"", 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Snippet(c.in, c.n), c.want) << c.in;
}

TEST(RedactSecretsTest, BlanksSecretMembersAtAnyDepth) {
  struct Case {
    std::string in;
    std::string want;
  };
  // The member stays and its value becomes an empty text, whatever its type: the password object
  // is replaced as a whole. Names match in either spelling and any letter case. The spaced-out
  // answer shows that text is not re-serialised when nothing was blanked, as that would drop its
  // blanks.
  const Case cases[] = {
      {R"({"error":"x","access_token":"at1","data":{"refreshToken":"rt1","items":[{"Client_Secret":"cs"}]}})",
       R"({"error":"x","access_token":"","data":{"refreshToken":"","items":[{"Client_Secret":""}]}})"},
      {R"({"password":{"md5":"abc"},"user":"u"})", R"({"password":"","user":"u"})"},
      // Nothing to blank: the answer stays exactly as it came.
      {"{ \"error\" : \"invalid_grant\" }", "{ \"error\" : \"invalid_grant\" }"},
      {"access_token=at1&x=1", "access_token=at1&x=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactSecrets(c.in), c.want);
}

}  // namespace
}  // namespace qb::auth::wire
