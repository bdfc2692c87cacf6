// A desktop for tests: records what the window asks of it and answers what the test says.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "workbench/platform/desktop.h"

namespace qb::workbench::testing {

class FakeDesktop final : public platform::Desktop {
 public:
  Result<> OpenURL(const std::string& url) override {
    std::lock_guard lock(mu_);
    opened.push_back(url);
    return {};
  }
  Result<> RevealFile(const std::string& path) override {
    std::lock_guard lock(mu_);
    revealed.push_back(path);
    if (reveal_error) return Fail(*reveal_error);
    return {};
  }
  Result<> StartProgram(const std::string& program, const std::vector<std::string>&) override {
    std::lock_guard lock(mu_);
    started.push_back(program);
    return {};
  }
  bool PrefersDark() override { return false; }

  std::vector<std::string> opened, revealed, started;
  std::optional<Error> reveal_error;

 private:
  std::mutex mu_;
};

}  // namespace qb::workbench::testing
