// A sleeper that records what it is asked to wait and returns at once.
#pragma once

#include <chrono>
#include <vector>

#include "base/clock.h"

namespace qb::workbench::testing {

class RecordingSleeper final : public Sleeper {
 public:
  Result<> Sleep(const Context&, std::chrono::nanoseconds d) override {
    asked.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    return {};
  }
  std::vector<std::chrono::milliseconds> asked;
};

}  // namespace qb::workbench::testing
