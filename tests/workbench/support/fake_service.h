// A stand-in for the application service: a published state the test sets, and operations
// that record their calls and answer what the test says.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "workbench/frame/app_service.h"

namespace qb::workbench::testing {

class FakeService final : public AppService {
 public:
  void SetNotifier(std::function<void()> notifier) override {
    std::lock_guard lock(mu_);
    notifier_ = std::move(notifier);
  }
  appsvc::State Snapshot() const override {
    std::lock_guard lock(mu_);
    return state;
  }
  bool HasSession() const override { return has_session; }
  void SetNotice(std::string text, bool is_error) override {
    std::lock_guard lock(mu_);
    state.Notice = std::move(text);
    state.NoticeErr = is_error;
  }
  void ClearNotice() override { SetNotice("", false); }
  std::string LogDir() const override { return "/data/logs"; }
  void Refresh(const Context&) override {
    if (during_refresh) during_refresh();
    std::lock_guard lock(mu_);
    ++refreshes;
  }
  Result<std::shared_ptr<const appsvc::LibraryView>> Scan(const Context&) override {
    std::lock_guard lock(mu_);
    ++scans;
    if (scan_error) return Fail(*scan_error);
    auto view = std::make_shared<appsvc::LibraryView>();
    view->TotalItems = scans;
    return std::shared_ptr<const appsvc::LibraryView>(view);
  }
  Result<> SaveLanguage(std::string_view code) override {
    std::lock_guard lock(mu_);
    saved_languages.emplace_back(code);
    return {};
  }
  Result<> LocalizeDefaultFolder() override {
    std::lock_guard lock(mu_);
    ++localized;
    return {};
  }
  bool HasNotifier() const {
    std::lock_guard lock(mu_);
    return static_cast<bool>(notifier_);
  }

  // What the test sets and reads (under the test's own ordering).
  appsvc::State state;
  bool has_session = false;
  std::optional<Error> scan_error;
  std::function<void()> during_refresh;  // runs inside Refresh (time passing, say)
  int refreshes = 0, scans = 0, localized = 0;
  std::vector<std::string> saved_languages;

 private:
  mutable std::mutex mu_;
  std::function<void()> notifier_;
};

}  // namespace qb::workbench::testing
