// Seed documents and the start-up checks on what they describe.
#include <gtest/gtest.h>

#include "fixture.h"

namespace qb::fakecloud::testing {
namespace {

// Follows one document through both stages: ApplySeedJson turns it into Options and Seed, then a
// fake started from these must show the same data in its dump.
TEST(SeedTest, AppliesAWholeDocument) {
  auto doc = json::Parse(R"({
    "settings": {"client_id": "9", "client_secret": "s", "captcha": "required", "captcha_accept": ["ok"],
                 "access_token_lifetime_s": 60, "ids_as_text": true, "bucket": "demo-bucket"},
    "workspaces": [{"id": 4, "name": "W", "type": 2,
                    "quota": {"unlimited": false, "literature_total": 5, "precheck_fail_code": "MEMBER_EXPIRED"},
                    "folders": [{"id": 40, "name": "A"}, {"id": 41, "name": "B", "pid": 40}],
                    "tags": [{"name": "t"}]}],
    "accounts": [{"username": "u", "password": "p", "workspaces": [4], "avatar": "a.png"}],
    "objects": [{"key": "a.png", "content_base64": "UE5H", "content_type": "image/png", "public": true}]
  })");
  ASSERT_TRUE(doc.has_value());
  Options o;
  Seed s;
  ASSERT_TRUE(ApplySeedJson(*doc, &o, &s).has_value());
  EXPECT_EQ(o.client_id, "9");
  EXPECT_EQ(o.captcha, CaptchaPolicy::kRequired);
  EXPECT_EQ(o.captcha_accept, std::vector<std::string>{"ok"});
  EXPECT_EQ(o.access_token_lifetime, std::chrono::seconds(60));
  EXPECT_TRUE(o.ids_as_text);
  EXPECT_EQ(o.bucket, "demo-bucket");
  ASSERT_EQ(s.workspaces.size(), 1u);
  // Folder 41 names its parent by id, and the dump below must resolve that link to the path "A/B".
  EXPECT_EQ(s.workspaces[0].folders[1].pid, 40);
  EXPECT_FALSE(s.workspaces[0].quota.unlimited);
  EXPECT_EQ(s.workspaces[0].quota.precheck_fail_code, "MEMBER_EXPIRED");
  EXPECT_EQ(s.accounts[0].workspaces, std::vector<int64_t>{4});
  // The base64 text is already decoded when it reaches the seed.
  EXPECT_EQ(s.objects[0].content, "PNG");

  // Reading the document checks its form; starting the fake also checks that the ids in it fit
  // together.
  auto fake = FakeCloud::Start(o, s);
  ASSERT_TRUE(fake.has_value()) << fake.error().Text();
  json::Json dump = (*fake)->Dump();
  EXPECT_EQ(dump["workspaces"][0]["folders"][1]["path"], "A/B");
  EXPECT_EQ(dump["objects"][0]["bucket"], "demo-bucket");
  EXPECT_EQ(dump["accounts"][0]["selected_workspace"], 4) << "the first workspace is selected by default";
}

TEST(SeedTest, RefusesABadDocumentAndChangesNothing) {
  // These texts are all valid JSON, so the refusal comes from ApplySeedJson and not from the
  // parser. They cover an unknown policy word, a number for text and text for a number, an unknown
  // member, an id of the wrong type in a list, broken base64, an object where a list belongs, and
  // a root that is no object.
  for (const char* text : {
           R"({"settings": {"captcha": "sometimes"}})",
           R"({"settings": {"client_id": 9}})",
           R"({"workspaces": [{"id": "4"}]})",
           R"({"workspaces": [{"folders": [{"name": "A", "parent": 1}]}]})",
           R"({"accounts": [{"username": "u", "workspaces": ["1"]}]})",
           R"({"objects": [{"key": "k", "content_base64": "***"}]})",
           R"({"workspaces": {}})",
           R"([])",
       }) {
    SCOPED_TRACE(text);
    Options o;
    Seed s;
    // An account that is there beforehand makes changes visible both ways: the list must still
    // hold exactly one entry after the refusal.
    s.accounts.push_back(AccountSeed{});
    auto doc = json::Parse(text);
    ASSERT_TRUE(doc.has_value());
    auto ok = ApplySeedJson(*doc, &o, &s);
    ASSERT_FALSE(ok.has_value());
    // rfind with start position 0 can match only at the front, so this tests for a prefix.
    EXPECT_EQ(ok.error().Text().rfind("fakecloud: seed: ", 0), 0u) << ok.error().Text();
    EXPECT_EQ(o.client_id, Options{}.client_id);
    EXPECT_EQ(o.captcha, CaptchaPolicy::kOptional);
    EXPECT_EQ(s.accounts.size(), 1u);
    EXPECT_TRUE(s.workspaces.empty());
  }
}

TEST(SeedTest, StartRefusesAnInconsistentModel) {
  // Builds the smallest valid model, workspace 1 with folder 10, lets the caller change it and
  // tries to start a fake from it. Folder entries are id, name and parent id; a parent of 0 puts
  // the folder at the top level.
  auto with = [](auto change) {
    Options o;
    Seed s;
    s.workspaces.push_back(WorkspaceSeed{.id = 1, .name = "W", .folders = {{10, "A", 0}}});
    change(o, s);
    return FakeCloud::Start(o, s);
  };
  // `change` makes the valid model inconsistent in one respect, and `message` is a fragment that
  // the error text must contain.
  struct Case {
    std::string name;
    std::function<void(Options&, Seed&)> change;
    std::string message;
  };
  std::vector<Case> cases = {
      {"folder under an unknown parent", [](Options&, Seed& s) { s.workspaces[0].folders.push_back({11, "B", 99}); },
       "unknown parent 99"},
      {"folder id used twice", [](Options&, Seed& s) { s.workspaces[0].folders.push_back({10, "B", 0}); },
       "folder id 10 used twice"},
      {"workspace id used twice", [](Options&, Seed& s) { s.workspaces.push_back(s.workspaces[0]); },
       "workspace 1 exists already"},
      {"account selecting a foreign workspace",
       [](Options&, Seed& s) { s.accounts.push_back(AccountSeed{.username = "u", .workspaces = {1}, .selected = 2}); },
       "does not belong to"},
      {"account named twice",
       [](Options&, Seed& s) {
         // Neither account lists a workspace, so the repeated name is the one thing left to
         // refuse.
         s.accounts.push_back(AccountSeed{.username = "u"});
         s.accounts.push_back(AccountSeed{.username = "u"});
       },
       "account \"u\" exists already"},
      {"bucket name with capitals", [](Options& o, Seed&) { o.bucket = "Fake"; }, "invalid bucket name"},
      {"object key with a leading slash", [](Options&, Seed& s) { s.objects.push_back({"/a.png", "x"}); },
       "invalid object key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = with(c.change);
    ASSERT_FALSE(fake.has_value());
    EXPECT_NE(fake.error().Text().find(c.message), std::string::npos) << fake.error().Text();
  }
  // The control run: the unchanged model starts, so each refusal above is due to its change.
  EXPECT_TRUE(with([](Options&, Seed&) {}).has_value());
}

}  // namespace
}  // namespace qb::fakecloud::testing
