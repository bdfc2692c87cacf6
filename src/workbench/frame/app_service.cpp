#include "workbench/frame/app_service.h"

#include "appsvc/service.h"

namespace qb::workbench {
namespace {

class ServiceAdapter final : public AppService {
 public:
  explicit ServiceAdapter(appsvc::Service& svc) : svc_(svc) {}
  void SetNotifier(std::function<void()> notifier) override { svc_.SetNotifier(std::move(notifier)); }
  appsvc::State Snapshot() const override { return svc_.Snapshot(); }
  bool HasSession() const override { return svc_.HasSession(); }
  void SetNotice(std::string text, bool is_error) override { svc_.SetNotice(std::move(text), is_error); }
  void ClearNotice() override { svc_.ClearNotice(); }
  std::string LogDir() const override { return svc_.LogDir(); }
  void Refresh(const Context& ctx) override { svc_.Refresh(ctx); }
  Result<std::shared_ptr<const appsvc::LibraryView>> Scan(const Context& ctx) override { return svc_.Scan(ctx); }
  Result<> SaveLanguage(std::string_view code) override { return svc_.SaveLanguage(code); }
  Result<> LocalizeDefaultFolder() override { return svc_.LocalizeDefaultFolder(); }

 private:
  appsvc::Service& svc_;
};

}  // namespace

std::unique_ptr<AppService> WrapService(appsvc::Service& svc) { return std::make_unique<ServiceAdapter>(svc); }

}  // namespace qb::workbench
