#include "workbench/platform/web_view.h"

namespace qb::workbench::platform {
namespace {

class UnavailableWebViewHost final : public WebViewHost {
 public:
  void OnReady(std::function<void()>) override {}
  Result<std::unique_ptr<WebView>> Open(const std::string&) override {
    return Fail(Error("web view: no embedded web view on this platform"));
  }
};

}  // namespace

std::unique_ptr<WebViewHost> NewWebViewHost() { return std::make_unique<UnavailableWebViewHost>(); }

}  // namespace qb::workbench::platform
