// The captcha page in a real browser (headless Chromium). A stand-in for the vendor's script,
// served by a second loopback server, records what the page handed it and drives the page's
// verify callback the way the vendor's slider does.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "captcha/captcha.h"
#include "headless_chromium.h"
#include "i18n/i18n.h"

namespace qb::captcha {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The value the stand-in slider hands to the page; it needs URL encoding on the way back.
constexpr const char* kSolvedParam = R"({"sceneId":"sc12ab34","certifyId":"stand-in+1","data":"a/b=c&d 中"})";

// The stand-in script. It reports (to the server it came from) the configuration object and
// the options the page passed, then calls the verify callback first with a blank result (which
// the program refuses) and then with a real one, reporting each answer and the status line.
const std::string kStandInScript = std::string(R"JS(
(function () {
  var origin = new URL(document.currentScript.src).origin;
  var statusLine = function () {
    var s = document.getElementById("status");
    return { text: s.textContent, className: s.className };
  };
  window.initAliyunCaptcha = function (options) {
    var seen = {
      config: window.AliyunCaptchaConfig,
      SceneId: options.SceneId,
      prefix: options.prefix,
      mode: options.mode,
      element: options.element,
      elementFound: document.querySelector(options.element) !== null,
      slideStyle: options.slideStyle,
      language: options.language,
      immediate: options.immediate,
      autoRefresh: options.autoRefresh,
      callbacks: [typeof options.captchaVerifyCallback, typeof options.onBizResultCallback,
                  typeof options.getInstance],
      pwned: typeof window.pwned,
      title: document.title
    };
    options.captchaVerifyCallback("   ").then(function (answer) {
      seen.blankAnswer = answer;
      seen.statusAfterBlank = statusLine();
      return options.captchaVerifyCallback()JS") +
                                   json(kSolvedParam).dump() + R"JS();
    }).then(function (answer) {
      seen.solvedAnswer = answer;
      seen.statusAfterSolved = statusLine();
      return fetch(origin + "/report", { method: "POST", mode: "no-cors",
                                         headers: { "Content-Type": "text/plain" },
                                         body: JSON.stringify(seen) });
    });
  };
})();
)JS";

// The second loopback server: serves the stand-in script and collects its report.
class VendorServer {
 public:
  VendorServer() {
    server_.Get("/vendor.js", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kStandInScript, "text/javascript; charset=utf-8");
    });
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        report_ = req.body;
      }
      cv_.notify_all();
      res.status = 204;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~VendorServer() { server_.stop(); }

  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // The stand-in's report, or null when none came within a few seconds.
  json Report() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [this] { return !report_.empty(); });
    return report_.empty() ? json() : json::parse(report_, nullptr, false);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string report_;
  std::jthread thread_;
};

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = browser::FindChromium();
    ASSERT_FALSE(chromium_.empty()) << "Chromium is required for this test (Debian package chromium); "
                                       "scripts/install-deps installs it";
  }
  void TearDown() override { i18n::SetLanguage("zh-CN"); }

  Config ConfigFor(const std::string& sdk_url) {
    Config c;
    c.Prefix = "ab12cd";
    c.SceneID = "sc12ab34";
    c.SDKURL = sdk_url;
    return c;
  }

  std::string chromium_;
  VendorServer vendor_;
};

TEST_F(BrowserTest, StandInSliderResultReachesWait) {
  i18n::SetLanguage("en-US");
  auto session = Begin(ConfigFor(vendor_.Url("/vendor.js")));
  ASSERT_TRUE(session) << session.error().Text();
  auto dom = browser::DumpDom(chromium_, session->URL());
  ASSERT_TRUE(dom) << dom.error().Text();

  auto got = session->Wait(Context::Background(), 5s);
  ASSERT_TRUE(got) << got.error().Text() << "\n" << *dom;
  EXPECT_EQ(*got, kSolvedParam);

  json seen = vendor_.Report();
  ASSERT_TRUE(seen.is_object()) << "no report from the stand-in script\n" << *dom;
  EXPECT_EQ(seen["config"], json({{"region", "cn"}}));
  EXPECT_EQ(seen["SceneId"], "sc12ab34");
  EXPECT_EQ(seen["prefix"], "ab12cd");
  EXPECT_EQ(seen["mode"], "embed");
  EXPECT_EQ(seen["element"], "#captcha-element");
  EXPECT_EQ(seen["elementFound"], true);
  EXPECT_EQ(seen["slideStyle"], json({{"width", 380}, {"height", 40}}));
  EXPECT_EQ(seen["language"], "en");
  EXPECT_EQ(seen["immediate"], true);
  EXPECT_EQ(seen["autoRefresh"], false);
  EXPECT_EQ(seen["callbacks"], json({"function", "function", "function"}));
  // The refused blank result lets the user slide again; the real one is confirmed.
  EXPECT_EQ(seen["blankAnswer"], json({{"captchaResult", false}, {"bizResult", false}}));
  EXPECT_EQ(
      seen["statusAfterBlank"],
      json({{"text", "Failed to return the verification result. Drag the slider again."}, {"className", "error"}}));
  EXPECT_EQ(seen["solvedAnswer"], json({{"captchaResult", true}, {"bizResult", true}}));
  EXPECT_EQ(seen["statusAfterSolved"],
            json({{"text", "Verification complete, returning to the client…"}, {"className", ""}}));
  EXPECT_EQ(seen["title"], "Human verification · FolioScribe Library Sync");
}

TEST_F(BrowserTest, MissingScriptShowsTheLoadFailure) {
  i18n::SetLanguage("zh-CN");
  auto session = Begin(ConfigFor(vendor_.Url("/missing.js")));
  ASSERT_TRUE(session) << session.error().Text();
  auto dom = browser::DumpDom(chromium_, session->URL());
  ASSERT_TRUE(dom) << dom.error().Text();
  EXPECT_NE(dom->find(R"(<div id="status" role="status" class="error">验证码组件加载失败，请检查网络后重试。</div>)"),
            std::string::npos)
      << *dom;
  auto waited = session->Wait(Context::Background(), 50ms);
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().Is(ErrTimeout()));
}

TEST_F(BrowserTest, HostileSettingsRunNoScript) {
  Config c = ConfigFor(vendor_.Url("/vendor.js"));
  c.Prefix = R"(</script><script>window.pwned=1;document.title="pwned"</script>)";
  c.SceneID = R"(";window.pwned=2;//)";
  c.Region = "'-(window.pwned=3)-'\u2028<!--";
  auto session = Begin(c);
  ASSERT_TRUE(session) << session.error().Text();
  auto dom = browser::DumpDom(chromium_, session->URL());
  ASSERT_TRUE(dom) << dom.error().Text();

  json seen = vendor_.Report();
  ASSERT_TRUE(seen.is_object()) << "the page did not reach the stand-in script\n" << *dom;
  EXPECT_EQ(seen["pwned"], "undefined");
  EXPECT_EQ(seen["title"], "人机验证 · FolioScribe 文献同步");
  // Each value arrived as the text it is.
  EXPECT_EQ(seen["prefix"], c.Prefix);
  EXPECT_EQ(seen["SceneId"], c.SceneID);
  EXPECT_EQ(seen["config"], json({{"region", c.Region}}));
  auto got = session->Wait(Context::Background(), 5s);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, kSolvedParam);
}

}  // namespace
}  // namespace qb::captcha
