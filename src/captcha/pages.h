// The two pages the captcha server answers with: the page that shows the vendor's slider and
// posts its result back, and the small page shown after the result was received.
//
// Both are built from templates embedded in the program and filled in the interface language
// current when they are asked for. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace qb::captcha {

// What the slider page is filled with. Every field is plain text; the template escapes each
// one for the place it stands in.
struct PageData {
  std::string Prefix;
  std::string SceneID;
  std::string Region;
  std::string SDKURL;
  std::string Token;
  std::string HtmlLang;     // "en" or "zh-CN"
  std::string CaptchaLang;  // "en" or "cn"
  std::string Title;
  std::string H1;
  std::string Lead;
  std::string Foot;
  std::string JSLoadFail;
  std::string JSDone;
  std::string JSCallback;
};

// The page settings of one session; the texts come from the language packs.
struct PageSettings {
  std::string Prefix;
  std::string SceneID;
  std::string Region;
  std::string SDKURL;
  std::string Token;
};

// PageData for `settings` in the interface language `lang` ("en-US" gives English texts and
// language codes; anything else Chinese).
PageData MakePageData(const PageSettings& settings, std::string_view lang);

// Nothing when both embedded templates parse; otherwise the parse error. The pages below are
// empty when this fails.
Result<> CheckTemplates();

// The slider page.
std::string RenderPage(const PageData& data);
// The page answered to a received result, in the interface language `lang`.
std::string DonePage(std::string_view lang);

}  // namespace qb::captcha
