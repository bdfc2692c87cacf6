// The fixture of the run tests: a signed-in service, Zotero items with PDF files, runs waited
// for to their end, and what arrived in the fake cloud.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "rig_test.h"

namespace qb::appsvc::testing {

class RunFixture : public RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    if (!HasFatalFailure()) SignIn();
  }

  // A journal article with a PDF file, in `collections`; gives its key.
  std::string AddPaper(const std::string& title, std::vector<std::string> collections = {}) {
    auto key = rig_->library().AddItem({.type = "journalArticle",
                                        .fields = {{"title", title}},
                                        .collections = std::move(collections)});
    EXPECT_TRUE(key.has_value()) << key.error().Text();
    if (!key) return "";
    auto att = rig_->library().AddAttachment({.parent = *key, .file_name = title + ".pdf", .content = "%PDF " + title});
    EXPECT_TRUE(att.has_value()) << att.error().Text();
    return *key;
  }
  std::string AddCollection(const std::string& name) {
    auto key = rig_->library().AddCollection({.name = name});
    EXPECT_TRUE(key.has_value()) << key.error().Text();
    return key ? *key : "";
  }

  // Starts a run or retry with `start` and waits until it has ended.
  void RunToEnd(const std::function<Result<>()>& start) {
    const int ended = rig_->RunsEnded();
    auto started = start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    ASSERT_TRUE(rig_->AwaitRunsEnded(ended + 1)) << "the run did not end";
  }
  void Sync(SyncOptions options = {}) {
    RunToEnd([&] { return svc().StartSync(options); });
  }

  // Holds `route` of the fake cloud at `point`.
  std::shared_ptr<fakecloud::RouteHold> Hold(const std::string& route, fakecloud::HoldPoint point) {
    auto hold = rig_->cloud().Hold(route, point);
    EXPECT_TRUE(hold.has_value()) << hold.error().Text();
    return hold ? *hold : nullptr;
  }

  // Title -> folder path of every literature in the personal space.
  std::map<std::string, std::string> Literatures() {
    std::map<std::string, std::string> out;
    const json::Json dump = rig_->cloud().Dump();
    for (const auto& ws : dump["workspaces"]) {
      if (ws["id"] != kPersonalSpace) continue;
      for (const auto& lit : ws["literatures"]) {
        out[lit["name"].get<std::string>()] = lit["folder_path"].get<std::string>();
      }
    }
    return out;
  }
  size_t LiteratureCount() { return Literatures().size(); }

  static std::vector<std::string> Texts(const std::deque<LogLine>& lines) {
    std::vector<std::string> out;
    for (const LogLine& l : lines) out.push_back(l.Text);
    return out;
  }
  static bool HasLine(const RunState& run, const std::string& text) {
    for (const LogLine& l : run.Logs) {
      if (l.Text == text) return true;
    }
    return false;
  }
};

}  // namespace qb::appsvc::testing
