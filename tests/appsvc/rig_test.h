// The fixture of the tests that drive the real service: a fresh rig per test, Chinese texts, and
// the process log captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "appsvc/friendly_error.h"
#include "base/strings.h"
#include "i18n/i18n.h"
#include "logging/logger.h"
#include "servicerig/service_rig.h"

namespace qb::appsvc::testing {

class RigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetLanguage(i18n::kZhCN);
    log_ = std::make_unique<logging::CaptureLog>();
    auto rig = ServiceRig::Start(Options());
    ASSERT_TRUE(rig.has_value()) << rig.error().Text();
    rig_ = std::move(*rig);
  }
  void TearDown() override {
    rig_.reset();
    i18n::SetLanguage(i18n::kZhCN);
  }
  virtual RigOptions Options() const { return {}; }

  Service& svc() { return rig_->service(); }
  State St() { return rig_->service().Snapshot(); }
  void SignIn() {
    auto r = rig_->SignIn();
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }
  template <class T>
  static T Ok(Result<T> r) {
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r ? std::move(*r) : T{};
  }
  static void Ok(Result<> r) { EXPECT_TRUE(r.has_value()) << r.error().Text(); }

  std::unique_ptr<logging::CaptureLog> log_;
  std::unique_ptr<ServiceRig> rig_;
};

}  // namespace qb::appsvc::testing
