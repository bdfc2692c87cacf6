// Exactly-once creation against a power loss: whatever the machine loses after a cloud call,
// the store still knows every literature and folder created before that call.
#include <gtest/gtest.h>

#include <map>

#include "base/files.h"
#include "engine_fixture.h"
#include "power_loss/power_loss.h"
#include "syncengine/add_trace.h"
#include "syncengine/folder_adds.h"

namespace qb::syncengine {
namespace {

using testing::EngineTest;
using testing::FakeAPI;
using testing::MakeItem;

// A cloud whose every call first runs `check`, and whose literature adds first run `check_add`.
class CheckedAPI : public FakeAPI {
 public:
  std::function<void(const mapping::AddDocumentDTO&)> check_add;
  Result<int64_t> LiteratureAdd(const Context& ctx, const mapping::AddDocumentDTO& dto) override {
    if (check_add) check_add(dto);
    return FakeAPI::LiteratureAdd(ctx, dto);
  }
};

class DurabilityTest : public EngineTest {
 protected:
  void SetUp() override {
    power_loss::Install();
    EngineTest::SetUp();
    api_ = std::make_shared<CheckedAPI>();
    uploader_ = std::make_shared<testing::FakeUploader>(*api_);
  }
  CheckedAPI& api() { return static_cast<CheckedAPI&>(*api_); }

  // The store as a power loss at this moment would leave it.
  std::unique_ptr<storage::Store> AfterPowerLoss() {
    const std::string image = JoinPath(dir_->path(), "image-" + std::to_string(++images_));
    EXPECT_TRUE(MakeDirs(image, 0700).has_value());
    auto saved = power_loss::SaveImage(store_->Path(), image);
    EXPECT_TRUE(saved.has_value()) << saved.error().Text();
    auto opened = storage::Open(image, "", 0);
    EXPECT_TRUE(opened.has_value()) << opened.error().Text();
    return opened ? std::move(*opened) : nullptr;
  }

  int images_ = 0;
};

TEST_F(DurabilityTest, EveryCreationIsOnTheDiskBeforeTheNextCloudCall) {
  session_->collections = {{"C1", "Topic", "", 1}};
  session_->Add(MakeItem("P1", "First", "journalArticle", 1, {"C1"}, {"t1"},
                         {session_->AddFile("A1", "first.pdf", "%PDF first")}));
  session_->Add(MakeItem("P2", "Second", "book", 2, {}, {}, {session_->AddFile("A2", "second.epub", "epub")}));
  session_->Add(MakeItem("W1", "Site", "webpage", 3, {}, {"t2"}));
  const std::map<std::string, std::string> key_of = {{"First", "P1"}, {"Second", "P2"}, {"Site", "W1"}};

  int adds_checked = 0;
  int calls_checked = 0;
  // Sent only once its trace is on the disk: a literature whose answer a power loss takes is
  // looked for before it is added again.
  api().check_add = [&](const mapping::AddDocumentDTO& dto) {
    auto image = AfterPowerLoss();
    ASSERT_NE(image, nullptr);
    const std::string key = key_of.at(dto.name);
    auto items = image->TaskItems(1);
    ASSERT_TRUE(items.has_value());
    bool traced = false;
    for (const storage::TaskItem& item : *items) {
      if (item.SourceKey == key) traced = item.Status == "failed" && ParseAddTrace(item.Message).has_value();
    }
    EXPECT_TRUE(traced) << key << " was added before its trace was flushed";
    ++adds_checked;
  };
  // Every literature and folder that exists when a call is made is mapped on the disk, and a
  // folder is added only once the intent to add it is there.
  int folder_adds = 0;
  api_->before = [&](const std::string& op) {
    if (op == "FolderAdd") ++folder_adds;
    if (api_->literatures.empty() && api_->folders.empty() && op != "FolderAdd") return;
    auto image = AfterPowerLoss();
    ASSERT_NE(image, nullptr);
    if (op == "FolderAdd") {
      auto keys = image->ListFolderMappings(Scope());
      ASSERT_TRUE(keys.has_value());
      int intents = 0;
      for (const auto& [key, id] : *keys) intents += IsFolderAddKey(key) ? 1 : 0;
      EXPECT_GE(intents, folder_adds) << "a folder was added before its intent was flushed";
    }
    for (const auto& [id, lit] : api_->literatures) {
      auto mapping = image->GetMappingPost(Scope(), key_of.at(lit.dto.name));
      ASSERT_TRUE(mapping.has_value());
      EXPECT_TRUE(mapping->has_value() && (*mapping)->LiteratureID == id)
          << lit.dto.name << " is not mapped on the disk at the call " << op;
    }
    auto folders = image->ListFolderMappings(Scope());
    ASSERT_TRUE(folders.has_value());
    for (const auto& [id, folder] : api_->folders) {
      bool mapped = false;
      for (const auto& [key, mapped_id] : *folders) mapped = mapped || mapped_id == id;
      EXPECT_TRUE(mapped) << "folder " << folder.name << " is not mapped on the disk at the call " << op;
    }
    ++calls_checked;
  };

  auto out = RunMode(mode::kFull);
  api_->before = nullptr;
  ASSERT_FALSE(out.error) << out.error->Text();
  EXPECT_EQ(out.uploaded, 3);
  EXPECT_EQ(adds_checked, 3);
  EXPECT_GT(calls_checked, 6);
}

}  // namespace
}  // namespace qb::syncengine
