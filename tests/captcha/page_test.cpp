// The captcha pages: escaping of every value for its place, the template, the texts and the
// form decoding of the callback.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "captcha/escape.h"
#include "captcha/form.h"
#include "captcha/page_template.h"
#include "captcha/pages.h"

namespace qb::captcha {
namespace {

size_t Count(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

TEST(Escape, HTMLText) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{
           {"plain 中文", "plain 中文"},
           {R"(<b a="1" b='2'>&amp;</b>)", "&lt;b a=&#34;1&#34; b=&#39;2&#39;&gt;&amp;amp;&lt;/b&gt;"},
           {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
           {"bad \xC3 utf-8", "bad \xEF\xBF\xBD utf-8"},
       }) {
    EXPECT_EQ(EscapeHTML(c.in), c.want) << c.in;
  }
}

TEST(Escape, JSLiteralIsValidJSONAndCannotLeaveTheScript) {
  const std::vector<std::string> inputs = {
      "",
      "ab12cd",
      R"(</script><script>alert(1)</script>)",
      R"(";alert(1);//)",
      R"(\"; alert(1); //)",
      "'-alert(1)-'",
      "line\nbreak\r\ttab\b\f\x01\x1f\x7f",
      "sep\u2028ara\u2029tors",
      "<!-- comment",
      "中文 & emoji 😀",
  };
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in);
    std::string lit = JSLit(in);
    // Nothing that could end the element, the literal or the line survives.
    for (std::string_view bad : {"<", ">", "'", "\n", "\r", "\u2028", "\u2029"}) {
      EXPECT_EQ(lit.find(bad), std::string::npos) << "found " << bad << " in " << lit;
    }
    // The literal decodes back to the text.
    auto decoded = nlohmann::json::parse(lit, nullptr, false);
    ASSERT_TRUE(decoded.is_string()) << lit;
    EXPECT_EQ(decoded.get<std::string>(), in);
  }
  EXPECT_EQ(JSLit("</script>"), R"("\u003c/script\u003e")");
  EXPECT_EQ(JSLit("bad \xFF"), "\"bad \xEF\xBF\xBD\"");
}

TEST(Escape, ScriptAddressOnlyHttpOrHttps) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{
           {"https://cdn.example/captcha.js", "https://cdn.example/captcha.js"},
           {"HTTP://127.0.0.1:8080/v.js?a=1&b=2", "HTTP://127.0.0.1:8080/v.js?a=1&amp;b=2"},
           {"https://h/a b\"<x>'.js", "https://h/a%20b%22%3Cx%3E&#39;.js"},
           {"https://h/\xE4\xB8\xAD.js", "https://h/%E4%B8%AD.js"},
           {"javascript:alert(1)", "about:invalid#blocked"},
           {"JaVaScRiPt:alert(1)", "about:invalid#blocked"},
           {"data:text/javascript,alert(1)", "about:invalid#blocked"},
           {"//evil.example/x.js", "about:invalid#blocked"},
           {"/local.js", "about:invalid#blocked"},
           {" https://cdn.example/x.js", "about:invalid#blocked"},
           {"https://", "about:invalid#blocked"},
           {"https:///x.js", "about:invalid#blocked"},
           {"ftp://cdn.example/x.js", "about:invalid#blocked"},
           {"", "about:invalid#blocked"},
       }) {
    EXPECT_EQ(EscapeScriptURL(c.in), c.want) << c.in;
  }
}

TEST(PageTemplate, ParseErrorsNameTheLine) {
  struct Case {
    std::string text, want;
  };
  for (const Case& c : std::vector<Case>{
           {"a\n{{html:Name", "captcha: template: unclosed placeholder at line 2"},
           {"{{Name}}", "captcha: template: placeholder \"Name\" has no place at line 1"},
           {"\n\n{{css:Name}}", "captcha: template: unknown place \"css\" at line 3"},
           {"{{js:Other}}", "captcha: template: unknown name \"Other\" at line 1"},
       }) {
    auto t = PageTemplate::Parse(c.text, {"Name"});
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error().Text(), c.want);
  }
  auto ok =
      PageTemplate::Parse(R"(<p title="{{html:Name}}">{{html:Name}}</p><script>x={{js:Name}}</script>)", {"Name"});
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->Fill({{"Name", "a\"<"}}), R"(<p title="a&#34;&lt;">a&#34;&lt;</p><script>x="a\"\u003c"</script>)");
  EXPECT_EQ(ok->Fill({}), R"(<p title=""></p><script>x=""</script>)");
}

PageSettings Benign() { return {"ab12cd", "sc12ab34", "cn", "https://cdn.example/captcha.js", std::string(32, 'a')}; }

TEST(Pages, EmbeddedTemplatesParse) { EXPECT_TRUE(CheckTemplates()) << CheckTemplates().error().Text(); }

TEST(Pages, HostileSettingsStayData) {
  const std::string benign = RenderPage(MakePageData(Benign(), "zh-CN"));
  const std::vector<std::string> hostile = {
      R"(</script><script>alert(1)</script>)",
      R"(";alert(1);//)",
      R"("><img src=x onerror=alert(1)>)",
      "<!--<script>",
  };
  for (const std::string& h : hostile) {
    SCOPED_TRACE(h);
    PageData d = MakePageData({h, h, h, "javascript:alert(1)", h}, "zh-CN");
    d.Title = d.H1 = d.Lead = d.Foot = d.JSLoadFail = d.JSDone = d.JSCallback = h;
    std::string page = RenderPage(d);
    // The markup keeps exactly the template's elements and quotes around attribute values.
    for (std::string_view tag : {"<script", "</script", "<img", "<!--", "<title", "<h1"}) {
      EXPECT_EQ(Count(page, tag), Count(benign, tag)) << tag;
    }
    EXPECT_NE(page.find("SceneId: " + JSLit(h) + ","), std::string::npos);
    EXPECT_NE(page.find("<h1>" + EscapeHTML(h) + "</h1>"), std::string::npos);
    EXPECT_NE(page.find(R"(<script src="about:invalid#blocked">)"), std::string::npos);
  }
}

TEST(Pages, TextsAndLanguageCodesFollowTheInterfaceLanguage) {
  struct Case {
    std::string lang, html_lang, captcha_lang, h1, done_text;
  };
  for (const Case& c : std::vector<Case>{
           {"zh-CN", "zh-CN", "cn", "请完成滑块验证", "请回到 FolioScribe 文献同步窗口，登录会自动继续。"},
           {"en-US", "en", "en", "Please complete the slider verification",
            "Return to the FolioScribe Library Sync window; sign-in will continue automatically."},
       }) {
    SCOPED_TRACE(c.lang);
    PageData d = MakePageData(Benign(), c.lang);
    EXPECT_EQ(d.HtmlLang, c.html_lang);
    EXPECT_EQ(d.CaptchaLang, c.captcha_lang);
    EXPECT_EQ(d.H1, c.h1);
    std::string page = RenderPage(d);
    EXPECT_NE(page.find("<html lang=\"" + c.html_lang + "\">"), std::string::npos);
    EXPECT_NE(page.find("language: \"" + c.captcha_lang + "\""), std::string::npos);
    std::string done = DonePage(c.lang);
    EXPECT_NE(done.find("<html lang=\"" + c.html_lang + "\">"), std::string::npos);
    EXPECT_NE(done.find(EscapeHTML(c.done_text)), std::string::npos);
  }
  EXPECT_EQ(MakePageData(Benign(), "fr").HtmlLang, "zh-CN");
}

TEST(Form, DecodesLikeABrowserSendsIt) {
  Form f = ParseForm("a=1&&b=x+y%21&a=2&flag&%E4%B8%AD=%e6%96%87&empty=");
  EXPECT_FALSE(f.error);
  std::vector<std::pair<std::string, std::string>> want = {{"a", "1"},   {"b", "x y!"}, {"a", "2"},
                                                           {"flag", ""}, {"中", "文"},  {"empty", ""}};
  EXPECT_EQ(f.pairs, want);
  EXPECT_EQ(f.Value("a"), "1");
  EXPECT_EQ(f.Value("missing"), "");

  struct Bad {
    std::string text, kept_value;
  };
  for (const Bad& b : std::vector<Bad>{
           {"x=%zz&v=kept", "kept"}, {"x=%4&v=kept", "kept"}, {"v=kept&x=%", "kept"}, {"a;b=1&v=kept", "kept"}}) {
    Form bad = ParseForm(b.text);
    EXPECT_TRUE(bad.error) << b.text;
    EXPECT_EQ(bad.Value("v"), b.kept_value) << b.text;
  }
}

}  // namespace
}  // namespace qb::captcha
