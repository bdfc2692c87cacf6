// A desktop that records what the window asks of it and answers what the test says.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "workbench/platform/desktop.h"

namespace qb::workbench::testing {

// Each request is logged under the mutex before its error is looked at, so a refused call still
// leaves its entry and a test can check both the attempt and what followed it. A set error answers
// every later call of its kind until the test resets it.
class FakeDesktop final : public platform::Desktop {
 public:
  Result<> OpenURL(const std::string& url) override {
    std::lock_guard lock(mu_);
    opened.push_back(url);
    if (open_error) return Fail(*open_error);
    return {};
  }
  Result<> RevealFile(const std::string& path) override {
    std::lock_guard lock(mu_);
    revealed.push_back(path);
    if (reveal_error) return Fail(*reveal_error);
    return {};
  }
  Result<> StartProgram(const std::string& program, const std::vector<std::string>& args) override {
    std::lock_guard lock(mu_);
    // The program goes in front of its arguments, so one entry of started compares with a whole
    // command line.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    started.push_back(argv);
    if (start_error) return Fail(*start_error);
    return {};
  }
  bool PrefersDark() override { return false; }

  std::vector<std::string> opened, revealed;
  std::vector<std::vector<std::string>> started;
  std::optional<Error> open_error, reveal_error, start_error;

 private:
  std::mutex mu_;
};

}  // namespace qb::workbench::testing
