/*
 * Builds the slider page and the done page from session settings and translated texts. Each
 * template is parsed once into a function-local static, which C++ initializes under a lock, so
 * concurrent first requests are fine. A parse failure is kept for the life of the process;
 * CheckTemplates brings it out before serving starts, as the render functions can only answer with
 * an empty text.
 */
#include "captcha/pages.h"

#include "captcha/page_template.h"
#include "i18n/i18n.h"

namespace qb::captcha {
std::string_view PageHTML();
std::string_view DoneHTML();
}  // namespace qb::captcha

namespace qb::captcha {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

// Parsed once, on first use.
const Result<PageTemplate>& SliderTemplate() {
  // These names must stay in step with the keys in RenderPage. A placeholder whose name is not
  // listed here fails the parse, whereas a listed name without a value there is filled as empty
  // without an error.
  static const Result<PageTemplate> tpl = PageTemplate::Parse(
      PageHTML(), {"Prefix", "SceneID", "Region", "SDKURL", "Token", "HtmlLang", "CaptchaLang", "Title",
                               "H1", "Lead", "Foot", "JSLoadFail", "JSDone", "JSCallback"});
  return tpl;
}

const Result<PageTemplate>& DoneTemplate() {
  static const Result<PageTemplate> tpl = PageTemplate::Parse(DoneHTML(), {"HtmlLang", "Title", "Text"});
  return tpl;
}

bool IsEnglish(std::string_view lang) { return lang == i18n::kEnUS; }

std::string HtmlLangFor(std::string_view lang) { return IsEnglish(lang) ? "en" : "zh-CN"; }

}  // namespace

PageData MakePageData(const PageSettings& settings, std::string_view lang) {
  PageData d;
  d.Prefix = settings.Prefix;
  d.SceneID = settings.SceneID;
  d.Region = settings.Region;
  d.SDKURL = settings.SDKURL;
  d.Token = settings.Token;
  // Two codes for one language: HtmlLang is "zh-CN" where CaptchaLang is "cn", so they can't be
  // merged into one field.
  d.HtmlLang = HtmlLangFor(lang);
  d.CaptchaLang = IsEnglish(lang) ? "en" : "cn";
  // The Chinese text is itself what Tr looks up, so a changed wording here needs the same change
  // in the language packs.
  d.Title = i18n::Tr(lang, "人机验证 · FolioScribe 文献同步");
  d.H1 = i18n::Tr(lang, "请完成滑块验证");
  d.Lead = i18n::Tr(lang, "与网页端登录使用同一套人机验证。验证通过后本页会自动把结果送回客户端，无需复制任何内容。");
  d.Foot = i18n::Tr(lang, "验证完成后本窗口会自动关闭；若没有关闭，请手动关闭并回到客户端窗口。");
  d.JSLoadFail = i18n::Tr(lang, "验证码组件加载失败，请检查网络后重试。");
  d.JSDone = i18n::Tr(lang, "验证完成，正在返回客户端…");
  d.JSCallback = i18n::Tr(lang, "验证结果回传失败，请重新拖动滑块。");
  return d;
}

Result<> CheckTemplates() {
  // The call itself triggers the parse, so after a successful check no request has to pay for it.
  if (!SliderTemplate()) return Fail(SliderTemplate().error());
  if (!DoneTemplate()) return Fail(DoneTemplate().error());
  return {};
}

std::string RenderPage(const PageData& d) {
  if (!SliderTemplate()) return "";
  return SliderTemplate()->Fill(Values{
      {"Prefix", d.Prefix},
      {"SceneID", d.SceneID},
      {"Region", d.Region},
      {"SDKURL", d.SDKURL},
      {"Token", d.Token},
      {"HtmlLang", d.HtmlLang},
      {"CaptchaLang", d.CaptchaLang},
      {"Title", d.Title},
      {"H1", d.H1},
      {"Lead", d.Lead},
      {"Foot", d.Foot},
      {"JSLoadFail", d.JSLoadFail},
      {"JSDone", d.JSDone},
      {"JSCallback", d.JSCallback},
  });
}

std::string DonePage(std::string_view lang) {
  if (!DoneTemplate()) return "";
  // Only HtmlLang follows the two-way choice of HtmlLangFor; the texts are looked up with `lang`
  // as given.
  return DoneTemplate()->Fill(Values{
      {"HtmlLang", HtmlLangFor(lang)},
      {"Title", i18n::Tr(lang, "验证完成")},
      {"Text", i18n::Tr(lang, "请回到 FolioScribe 文献同步窗口，登录会自动继续。")},
  });
}

}  // namespace qb::captcha
