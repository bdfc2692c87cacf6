// Tests of the engine against the fake cloud on loopback: a signed-in rig, a fresh store and a
// captured log for each test, and the dependencies every run of such a test shares.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "base/files.h"
#include "cloud_rig.h"
#include "engine_fixture.h"
#include "i18n/i18n.h"
#include "logging/logger.h"
#include "mapping/type_table.h"
#include "storage/store.h"
#include "syncengine/engine.h"

namespace qb::syncengine::testing {

class CloudRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetLanguage(i18n::kZhCN);
    log_ = std::make_unique<logging::CaptureLog>();
    auto rig = CloudRig::Start();
    ASSERT_TRUE(rig) << rig.error().Text();
    rig_ = std::move(*rig);
    auto store = storage::Open(JoinPath(dir_.path(), "data"), "", 0);
    ASSERT_TRUE(store) << store.error().Text();
    store_ = std::move(*store);
  }
  void TearDown() override { rig_.reset(); }

  // A run of the "zotero" source into the rig's workspace through its client and uploader; the
  // test adds its session, its library's instance and its whitelist.
  Deps RigDeps() {
    Deps d;
    d.source_id = "zotero";
    d.workspace_id = kRigWorkspace;
    d.api = rig_->api();
    d.uploader = rig_->uploader();
    d.store = store_.get();
    d.types = mapping::LoadTypeTableForSource("", "zotero").table;
    d.default_folder_name = "来自 {source}";
    d.listener = &listener_;
    d.sleeper = &sleeper_;
    return d;
  }

  TestDir dir_;
  std::unique_ptr<logging::CaptureLog> log_;
  std::unique_ptr<CloudRig> rig_;
  std::unique_ptr<storage::Store> store_;
  RecordingListener listener_;
  RecordingSleeper sleeper_;
};

}  // namespace qb::syncengine::testing
