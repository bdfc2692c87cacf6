// A real Zotero library (Zotero's own schema) synced through the real cloud client and uploader
// into the fake cloud on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "base/crypto.h"
#include "base/files.h"
#include "cloud_rig_test.h"
#include "datasource/zotero/library_identity.h"
#include "datasource/zotero/snapshot.h"
#include "engine_fixture.h"
#include "i18n/i18n.h"
#include "mapping/type_table.h"
#include "syncengine/errors.h"
#include "zotero_fixture/zotero_fixture.h"

namespace qb::syncengine {
namespace {

namespace fx = qb::zotero_fixture;

class CloudEngineTest : public testing::CloudRigTest {
 protected:
  void SetUp() override {
    CloudRigTest::SetUp();
    if (HasFatalFailure()) return;
    zotero_dir_ = JoinPath(dir_.path(), "Zotero");
    auto lib = fx::Library::Create(zotero_dir_, schema_);
    ASSERT_TRUE(lib) << lib.error().Text();
    lib_ = std::move(*lib);
  }
  void TearDown() override {
    if (lib_) (void)lib_->Close();
    CloudRigTest::TearDown();
  }

  // A library synced with Zotero's servers: collections Physics > Quantum, an article with a PDF
  // and tags in Quantum, a book with two files in Physics, a web page, a report without file,
  // and a note.
  void BuildLibrary() {
    auto ok = [](const auto& r) { ASSERT_TRUE(r) << r.error().Text(); };
    ok(lib_->AddCollection({.name = "Physics", .key = "PHYS2222"}));
    ok(lib_->AddCollection({.name = "Quantum", .parent = "PHYS2222", .key = "QUAN2222"}));
    ok(lib_->AddItem({.type = "journalArticle",
                      .fields = {{"title", "Entanglement"}},
                      .tags = {"physics", "qm"},
                      .collections = {"QUAN2222"},
                      .version = 5,
                      .key = "ARTC2222"}));
    ok(lib_->AddAttachment({.parent = "ARTC2222", .file_name = "entanglement.pdf", .content = "%PDF entangled",
                            .version = 5, .key = "ATT12222"}));
    ok(lib_->AddItem({.type = "book", .fields = {{"title", "Mechanics"}}, .collections = {"PHYS2222"},
                      .version = 6, .key = "BOOK2222"}));
    ok(lib_->AddAttachment({.parent = "BOOK2222", .file_name = "vol1.pdf", .content = "%PDF one", .version = 6,
                            .key = "ATT22222"}));
    ok(lib_->AddAttachment({.parent = "BOOK2222", .file_name = "vol2.epub", .content = "epub two",
                            .content_type = "application/epub+zip", .version = 6, .key = "ATT32222"}));
    ok(lib_->AddItem({.type = "webpage",
                      .fields = {{"title", "A blog"}, {"url", "https://example.org/blog"}},
                      .version = 7,
                      .key = "WEBP2222"}));
    ok(lib_->AddItem({.type = "report", .fields = {{"title", "Tech report"}}, .version = 8, .key = "REPT2222"}));
    ok(lib_->AddNote("ARTC2222", "<p>a note</p>"));
    ok(lib_->Checkpoint());
  }

  RunOutcome Sync(std::string_view mode) {
    auto session = datasource::zotero::OpenSnapshot(zotero_dir_);
    EXPECT_TRUE(session) << session.error().Text();
    if (!session) return RunOutcome{};
    Deps d = RigDeps();
    d.source_name = "Zotero";
    d.server_instance = (*session)->Instance();
    d.session = session->get();
    d.whitelist = {".pdf", ".docx", ".epub"};
    scope_ = storage::Scope{"zotero", d.server_instance, testing::kRigWorkspace, 0, ""};
    Engine engine(d);
    auto out = engine.Run(Context::Background(), mode);
    (void)(*session)->Close();
    return out;
  }

  // Syncs the library, loses local state with `lose`, and syncs it again: no folder is made
  // twice and no file goes up twice, the literatures with a file are mapped again, and the web
  // page (a record without a file, known to the cloud by its names alone) gets a record of its
  // own again while its earlier one stays as it was.
  void ExpectLostStateAddsAgainOnlyTheRecordWithoutAFile(const std::function<void()>& lose) {
    BuildLibrary();
    auto& fake = rig_->fake();
    auto first = Sync(mode::kFull);
    ASSERT_FALSE(first.error) << first.error->Text();
    ASSERT_EQ(first.uploaded, 4);
    EXPECT_EQ(fake.Count("LiteratureByFolder"), 0u) << "a first sync reads no folder";
    const json::Json before = rig_->Workspace();
    std::set<int64_t> earlier;
    for (const auto& l : before["literatures"]) earlier.insert(l["id"].get<int64_t>());

    lose();
    fake.ClearJournal();
    auto again = Sync(mode::kFull);
    ASSERT_FALSE(again.error) << again.error->Text() << "\n" << log_->Text();
    EXPECT_EQ(again.failed, 0) << again.first_failure;
    EXPECT_EQ(again.uploaded, 4);
    for (const char* route : {"OssPut", "FolderAdd"}) EXPECT_EQ(fake.Count(route), 0u) << route;
    EXPECT_EQ(fake.Count("LiteratureAdd"), 1u) << "only the web page";
    json::Json ws = rig_->Workspace();
    EXPECT_EQ(ws["literatures"].size(), earlier.size() + 1);
    EXPECT_EQ(ws["folders"].size(), before["folders"].size());
    for (const auto& l : before["literatures"]) {
      if (l["file_name"] != "") continue;
      EXPECT_TRUE(std::find(ws["literatures"].begin(), ws["literatures"].end(), l) != ws["literatures"].end())
          << "the earlier record without a file is kept as it was: " << l.dump();
    }
    for (const char* key : {"ARTC2222", "BOOK2222", "BOOK2222#ATT32222", "WEBP2222"}) {
      SCOPED_TRACE(key);
      auto m = store_->GetMappingPost(scope_, key);
      ASSERT_TRUE(m && *m);
      EXPECT_EQ(earlier.contains((*m)->LiteratureID), std::string_view(key) != "WEBP2222");
    }

    fake.ClearJournal();
    auto third = Sync(mode::kFull);
    ASSERT_FALSE(third.error);
    EXPECT_EQ(third.uploaded, 0) << "mapped again";
    EXPECT_EQ(fake.Count("SupplementMetaData"), 0u);
  }

  fx::Schema schema_ = fx::Schema::kZotero7;  // of the library SetUp makes
  std::string zotero_dir_;
  std::unique_ptr<fx::Library> lib_;
  storage::Scope scope_;
};

// The unit keys of BuildLibrary's records.
constexpr const char* kRecordKeys[] = {"ARTC2222", "BOOK2222", "BOOK2222#ATT32222", "WEBP2222"};
constexpr std::string_view kCopyTakenOver = "msg=\"records of a copy of the library taken over\"";

std::string SchemaName(fx::Schema schema) { return schema == fx::Schema::kZotero7 ? "Zotero7" : "Zotero10"; }

// How a library's folder comes to be at another path.
enum class Relocation { kCopied, kRenamed, kLinked };

std::string MovedLibraryName(const ::testing::TestParamInfo<std::tuple<fx::Schema, Relocation>>& param) {
  static constexpr const char* kHow[] = {"Copied", "Renamed", "Linked"};
  return SchemaName(std::get<0>(param.param)) + "_" + kHow[static_cast<int>(std::get<1>(param.param))];
}

class MovedLibraryTest : public CloudEngineTest,
                         public ::testing::WithParamInterface<std::tuple<fx::Schema, Relocation>> {
 protected:
  MovedLibraryTest() { schema_ = std::get<0>(GetParam()); }

  // Puts the library's folder at another path, as `how` says, and gives that path.
  std::string Relocate(Relocation how) {
    const std::string to = JoinPath(dir_.path(), "Moved Zotero");
    std::error_code ec;
    switch (how) {
      case Relocation::kCopied:
        std::filesystem::copy(zotero_dir_, to, std::filesystem::copy_options::recursive, ec);
        break;
      case Relocation::kRenamed:
        EXPECT_TRUE(lib_->Close());
        std::filesystem::rename(zotero_dir_, to, ec);
        break;
      case Relocation::kLinked:
        std::filesystem::create_directory_symlink(zotero_dir_, to, ec);
        break;
    }
    EXPECT_FALSE(ec) << ec.message();
    return to;
  }
};

// The same library read from another folder, the local store as it was: every record, with a
// file or without, stays mapped to the literature it has, and nothing goes to the cloud.
TEST_P(MovedLibraryTest, SendsNothingAgainAndKeepsEveryRecordMapped) {
  BuildLibrary();
  auto first = Sync(mode::kIncremental);
  ASSERT_FALSE(first.error) << first.error->Text();
  ASSERT_EQ(first.uploaded, 4);
  const storage::Scope original = scope_;
  std::map<std::string, int64_t> literature_of;
  for (const char* key : kRecordKeys) {
    auto m = store_->GetMappingPost(original, key);
    ASSERT_TRUE(m && *m) << key;
    literature_of[key] = (*m)->LiteratureID;
  }
  const json::Json records = rig_->Workspace()["literatures"];

  const Relocation how = std::get<1>(GetParam());
  zotero_dir_ = Relocate(how);
  if (HasFailure()) return;
  auto& fake = rig_->fake();
  fake.ClearJournal();
  const size_t logged = log_->Text().size();
  auto moved = Sync(mode::kIncremental);
  ASSERT_FALSE(moved.error) << moved.error->Text() << "\n" << log_->Text();
  EXPECT_EQ(moved.failed, 0) << moved.first_failure;
  EXPECT_EQ(moved.uploaded, 0);
  for (const char* route : {"LiteratureAdd", "OssPut", "AttachmentExists", "LiteratureByFolder", "FolderAdd", "TagAdd",
                            "SetLiteratureTag", "SupplementMetaData"})
    EXPECT_EQ(fake.Count(route), 0u) << route;
  EXPECT_EQ(rig_->Workspace()["literatures"], records);
  for (const auto& [key, literature] : literature_of) {
    SCOPED_TRACE(key);
    auto m = store_->GetMappingPost(scope_, key);
    ASSERT_TRUE(m && *m);
    EXPECT_EQ((*m)->LiteratureID, literature);
    EXPECT_TRUE((*m)->PostDone);
  }
  // A link leads to the same folder, and so to the same identity; a copy or a renamed folder is
  // known by another, which takes the records over.
  const bool other_identity = scope_.Instance != original.Instance;
  EXPECT_EQ(other_identity, how != Relocation::kLinked);
  EXPECT_EQ(log_->Text().find(kCopyTakenOver, logged) != std::string::npos, other_identity);

  fake.ClearJournal();
  auto again = Sync(mode::kIncremental);
  ASSERT_FALSE(again.error) << again.error->Text();
  EXPECT_EQ(again.uploaded, 0);
  for (const char* route : {"LiteratureAdd", "OssPut", "FolderAdd"}) EXPECT_EQ(fake.Count(route), 0u) << route;
}

INSTANTIATE_TEST_SUITE_P(BothSchemas, MovedLibraryTest,
                         ::testing::Combine(::testing::Values(fx::Schema::kZotero7, fx::Schema::kZotero10),
                                            ::testing::Values(Relocation::kCopied, Relocation::kRenamed,
                                                              Relocation::kLinked)),
                         MovedLibraryName);

class CopiedLibraryTest : public CloudEngineTest, public ::testing::WithParamInterface<fx::Schema> {
 protected:
  CopiedLibraryTest() { schema_ = GetParam(); }
};

// A library and a copy of its folder, each changed on its own afterwards and synced in turn into
// one workspace with one store. Each copy counts its versions on its own: the copy's page comes
// at a version the original never reaches, the original's page later at a lower one. Every page
// is sent once, and an edit never sends a record again.
TEST_P(CopiedLibraryTest, TheOriginalAndItsCopySyncedInTurnSendEachChangeOnce) {
  auto ok = [](const auto& r) { ASSERT_TRUE(r) << r.error().Text(); };
  BuildLibrary();
  auto first = Sync(mode::kIncremental);
  ASSERT_FALSE(first.error) << first.error->Text();
  ASSERT_EQ(first.uploaded, 4);

  const std::string original_dir = zotero_dir_;
  const std::string copy_dir = JoinPath(dir_.path(), "Copy of Zotero");
  ok(lib_->Close());
  std::error_code ec;
  std::filesystem::copy(original_dir, copy_dir, std::filesystem::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
  auto reopened = fx::Library::Open(original_dir, schema_);
  ASSERT_TRUE(reopened) << reopened.error().Text();
  lib_ = std::move(*reopened);
  auto copy = fx::Library::Open(copy_dir, schema_);
  ASSERT_TRUE(copy) << copy.error().Text();

  auto& fake = rig_->fake();
  struct Turn {
    std::string name;
    std::function<void()> change;
    std::string dir;
    int64_t adds;
  };
  const Turn turns[] = {
      {"the copy adds a page",
       [&] {
         ok((*copy)->AddItem({.type = "webpage", .fields = {{"title", "Copy's page"}, {"url", "https://copy.example.org/"}},
                              .version = 20, .key = "CPYP3333"}));
         ok((*copy)->Checkpoint());
       },
       copy_dir, 1},
      {"the original adds a page",
       [&] {
         ok(lib_->AddItem({.type = "webpage", .fields = {{"title", "Original's page"}, {"url", "https://orig.example.org/"}},
                           .version = 9, .key = "ORGP4444"}));
         ok(lib_->Checkpoint());
       },
       original_dir, 1},
      {"the copy edits the page both have",
       [&] {
         ok((*copy)->SetItemVersion("WEBP2222", 21));
         ok((*copy)->Checkpoint());
       },
       copy_dir, 0},
      {"the original edits the page both have",
       [&] {
         ok(lib_->SetItemVersion("WEBP2222", 10));
         ok(lib_->Checkpoint());
       },
       original_dir, 0},
      {"nothing changed", [] {}, copy_dir, 0},
  };
  for (const Turn& turn : turns) {
    SCOPED_TRACE(turn.name);
    turn.change();
    if (HasFatalFailure()) return;
    zotero_dir_ = turn.dir;
    fake.ClearJournal();
    auto out = Sync(mode::kIncremental);
    ASSERT_FALSE(out.error) << out.error->Text();
    EXPECT_EQ(out.failed, 0) << out.first_failure;
    EXPECT_EQ(out.uploaded, turn.adds);
    EXPECT_EQ(fake.Count("LiteratureAdd"), static_cast<size_t>(turn.adds));
    for (const char* route : {"OssPut", "FolderAdd"}) EXPECT_EQ(fake.Count(route), 0u) << route;
  }

  std::map<std::string, int> names;
  const json::Json ws = rig_->Workspace();
  for (const auto& l : ws["literatures"]) ++names[l["name"].get<std::string>()];
  EXPECT_EQ(names, (std::map<std::string, int>{{"A blog", 1},
                                               {"Copy's page", 1},
                                               {"Entanglement", 1},
                                               {"Mechanics (vol1)", 1},
                                               {"Mechanics (vol2)", 1},
                                               {"Original's page", 1}}));
}

INSTANTIATE_TEST_SUITE_P(BothSchemas, CopiedLibraryTest,
                         ::testing::Values(fx::Schema::kZotero7, fx::Schema::kZotero10),
                         [](const ::testing::TestParamInfo<fx::Schema>& param) { return SchemaName(param.param); });

TEST_F(CloudEngineTest, FullThenIncrementalRunOfAZoteroLibrary) {
  BuildLibrary();
  auto first = Sync(mode::kFull);
  ASSERT_FALSE(first.error) << first.error->Text() << "\n" << log_->Text();
  EXPECT_EQ(first.status, "completed");
  EXPECT_EQ(first.total, 5);     // article, two book files, web page, report
  EXPECT_EQ(first.uploaded, 4);  // the report has no file
  EXPECT_EQ(first.skipped, 1);

  json::Json ws = rig_->Workspace();
  std::map<std::string, std::string> folder_paths;
  for (const auto& f : ws["folders"]) folder_paths[f["name"]] = f["path"];
  EXPECT_EQ(folder_paths.at("Quantum"), "来自 Zotero/Physics/Quantum");
  std::map<std::string, json::Json> lits;
  for (const auto& l : ws["literatures"]) lits[l["name"]] = l;
  ASSERT_EQ(lits.size(), 4u);
  const auto& article = lits.at("Entanglement");
  EXPECT_EQ(article["folder_path"], "来自 Zotero/Physics/Quantum");
  EXPECT_EQ(article["type"], 1);
  EXPECT_EQ(article["original_name"], "entanglement.pdf");
  EXPECT_EQ(article["object"]["md5"], HexEncode(Md5("%PDF entangled")));
  EXPECT_EQ(article["metadata_requests"], 1);
  std::set<std::string> article_tags;
  for (const auto& t : article["tags"]) article_tags.insert(t.is_string() ? t.get<std::string>() : t["name"].get<std::string>());
  EXPECT_EQ(article_tags, (std::set<std::string>{"physics", "qm"}));
  EXPECT_EQ(lits.at("Mechanics (vol1)")["type"], 4);
  EXPECT_EQ(lits.at("Mechanics (vol2)")["type"], 4);
  EXPECT_EQ(lits.at("Mechanics (vol2)")["file_type"], "epub");
  EXPECT_EQ(lits.at("A blog")["file_path"], "https://example.org/blog");
  EXPECT_EQ(lits.at("A blog")["folder_path"], "来自 Zotero");

  auto m = store_->GetMappingPost(scope_, "BOOK2222#ATT32222");
  ASSERT_TRUE(m && *m);
  EXPECT_TRUE((*m)->PostDone);
  auto cursor = store_->GetCursor(scope_);
  ASSERT_TRUE(cursor);
  EXPECT_GE(cursor->ItemsVersion, 8);

  // Edit one item: the incremental run reads it alone and adds nothing new.
  ASSERT_TRUE(lib_->SetItemVersion("WEBP2222", 20));
  ASSERT_TRUE(lib_->Checkpoint());
  rig_->fake().ClearJournal();
  auto second = Sync(mode::kIncremental);
  ASSERT_FALSE(second.error) << second.error->Text();
  EXPECT_EQ(second.total, 1);
  EXPECT_EQ(second.skipped, 1);
  EXPECT_EQ(rig_->fake().Count("LiteratureAdd"), 0);
  EXPECT_EQ(rig_->fake().Count("OssPut"), 0);
  EXPECT_EQ(rig_->fake().Count("FolderAdd"), 0);
  EXPECT_EQ(rig_->Workspace()["literatures"].size(), 4u);
}

// The store emptied, or a new one (the database setting pointed elsewhere).
TEST_F(CloudEngineTest, ANewStoreAddsAgainOnlyTheRecordWithoutAFile) {
  ExpectLostStateAddsAgainOnlyTheRecordWithoutAFile([&] {
    auto store = storage::Open(JoinPath(dir_.path(), "other-data"), "", 0);
    ASSERT_TRUE(store) << store.error().Text();
    store_ = std::move(*store);
  });
}

// Two web pages of one title in one collection: the cloud lists their records by name alone.
// With the store lost after the first page was edited (so that the library lists it last), each
// page still ends mapped to a record of its own address, added anew.
TEST_F(CloudEngineTest, TwoWebPagesOfOneTitleKeepTheirOwnRecordsAfterTheStoreIsLost) {
  auto ok = [](const auto& r) { ASSERT_TRUE(r) << r.error().Text(); };
  ok(lib_->AddCollection({.name = "Sites", .key = "SITE2222"}));
  ok(lib_->AddItem({.type = "webpage", .fields = {{"title", "Home"}, {"url", "https://one.example.org/"}},
                    .collections = {"SITE2222"}, .version = 3, .key = "HOME1111"}));
  ok(lib_->AddItem({.type = "webpage", .fields = {{"title", "Home"}, {"url", "https://two.example.org/"}},
                    .collections = {"SITE2222"}, .version = 4, .key = "HOME2222"}));
  ok(lib_->Checkpoint());
  auto first = Sync(mode::kFull);
  ASSERT_FALSE(first.error) << first.error->Text();
  ASSERT_EQ(first.uploaded, 2);

  ok(lib_->SetItemVersion("HOME1111", 9));
  ok(lib_->Checkpoint());
  auto store = storage::Open(JoinPath(dir_.path(), "other-data"), "", 0);
  ASSERT_TRUE(store) << store.error().Text();
  store_ = std::move(*store);
  auto again = Sync(mode::kFull);
  ASSERT_FALSE(again.error) << again.error->Text();
  EXPECT_EQ(again.failed, 0) << again.first_failure;

  const json::Json ws = rig_->Workspace();
  std::map<int64_t, std::string> addresses;
  for (const auto& l : ws["literatures"]) addresses[l["id"].get<int64_t>()] = l["file_path"];
  const std::map<std::string, std::string> want = {{"HOME1111", "https://one.example.org/"},
                                                   {"HOME2222", "https://two.example.org/"}};
  for (const auto& [key, url] : want) {
    SCOPED_TRACE(key);
    auto m = store_->GetMappingPost(scope_, key);
    ASSERT_TRUE(m && *m);
    ASSERT_TRUE(addresses.contains((*m)->LiteratureID));
    EXPECT_EQ(addresses.at((*m)->LiteratureID), url);
  }
}

// Two people's libraries, each with a collection "Shared" holding web pages of the same titles,
// synced into one workspace, from data folders of their own or from one. The cloud lists a record
// without a file by its names alone, and a second data folder's empty store looks like a lost
// one; in one data folder the store holds the first library's records under another identity.
// Either way the second library, whose keys are its own, adds records of its own, with its own
// addresses, and the first library's records stay as they were, mapped under its own identity.
class TwoLibrariesTest : public CloudEngineTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool OneDataFolder() const { return GetParam(); }
};

TEST_P(TwoLibrariesTest, ALibraryNeverTakesOverAnotherLibrarysRecordWithoutAFile) {
  struct Page {
    std::string key;
    std::string title;
    std::string url;
  };
  struct Side {
    std::string zotero_dir;
    std::vector<Page> pages;
    std::unique_ptr<storage::Store> store;
    storage::Scope scope;
  };
  Side first{zotero_dir_, {{"HOME2222", "Home", "https://x/4"}, {"UNIQ2222", "Unique Page", "https://x/6"}}, {}, {}};
  Side second{JoinPath(dir_.path(), "Zotero B"),
              {{"HOME3333", "Home", "https://y/5"}, {"UNIQ3333", "Unique Page", "https://y/7"}},
              {},
              {}};
  auto build = [](fx::Library& lib, const std::string& collection, const std::vector<Page>& pages) {
    auto ok = [](const auto& r) { ASSERT_TRUE(r) << r.error().Text(); };
    ok(lib.AddCollection({.name = "Shared", .key = collection}));
    int64_t version = 3;
    for (const Page& p : pages) {
      ok(lib.AddItem({.type = "webpage", .fields = {{"title", p.title}, {"url", p.url}},
                      .collections = {collection}, .version = version++, .key = p.key}));
    }
    ok(lib.Checkpoint());
  };
  build(*lib_, "SHAR2222", first.pages);
  auto other = fx::Library::Create(second.zotero_dir, fx::Schema::kZotero7);
  ASSERT_TRUE(other) << other.error().Text();
  build(**other, "SHAR3333", second.pages);
  ASSERT_TRUE((*other)->Close());
  if (HasFatalFailure()) return;

  auto& fake = rig_->fake();
  auto sync = [&](Side& side, std::string_view data_dir) {
    auto store = storage::Open(JoinPath(dir_.path(), data_dir), "", 0);
    ASSERT_TRUE(store) << store.error().Text();
    store_ = std::move(*store);
    zotero_dir_ = side.zotero_dir;
    fake.ClearJournal();
    auto out = Sync(mode::kIncremental);
    ASSERT_FALSE(out.error) << out.error->Text();
    EXPECT_EQ(out.failed, 0) << out.first_failure;
    EXPECT_EQ(out.uploaded, 2);
    EXPECT_EQ(fake.Count("LiteratureAdd"), 2u) << "each page adds a record of its own";
    side.store = std::move(store_);
    side.scope = scope_;
  };
  sync(first, "data-a");
  if (HasFatalFailure()) return;
  const json::Json before = rig_->Workspace()["literatures"];
  sync(second, OneDataFolder() ? "data-a" : "data-b");
  if (HasFatalFailure()) return;

  const json::Json ws = rig_->Workspace();
  std::map<int64_t, json::Json> records;
  for (const auto& l : ws["literatures"]) records[l["id"].get<int64_t>()] = l;
  EXPECT_EQ(records.size(), 4u);
  for (const auto& l : before) {
    const int64_t id = l["id"].get<int64_t>();
    ASSERT_TRUE(records.contains(id));
    EXPECT_EQ(records.at(id), l) << "the first library's record is untouched";
  }
  // Each store maps its own pages to records of their own addresses, and no other store's.
  std::map<int64_t, std::string> mapped_by;
  for (Side* side : {&first, &second}) {
    for (const Page& p : side->pages) {
      SCOPED_TRACE(p.key);
      auto m = side->store->GetMappingPost(side->scope, p.key);
      ASSERT_TRUE(m && *m);
      const int64_t id = (*m)->LiteratureID;
      ASSERT_TRUE(records.contains(id));
      EXPECT_EQ(records.at(id)["file_path"], p.url);
      EXPECT_EQ(records.at(id)["metadata_requests"], 1);
      EXPECT_TRUE(mapped_by.emplace(id, p.key).second) << "also mapped by " << mapped_by[id];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DataFolders, TwoLibrariesTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "OneDataFolder" : "OwnDataFolders");
                         });

// The service checks each pre-check group against the quota still free. A later group is asked
// for only once the groups before it have used theirs, so files over the quota never go up: the
// run stops at the group the quota cannot take, with one literature for every stored file.
TEST_F(CloudEngineTest, TheQuotaPrecheckCountsWhatTheRunUsedBeforeEachGroup) {
  auto& fake = rig_->fake();
  fakecloud::QuotaSeed quota;
  quota.unlimited = false;
  quota.literature_total = 3;
  quota.storage_total = int64_t{64} << 30;
  ASSERT_TRUE(fake.SetQuota(testing::kRigWorkspace, quota));
  // Five files the library reports at 600 MiB each: one pre-check group each.
  testing::FakeSession session(JoinPath(dir_.path(), "files"));
  for (int i = 1; i <= 5; ++i) {
    const std::string key = "Q" + std::to_string(i);
    auto att = session.AddFile("A" + key, key + ".pdf", "%PDF " + key);
    att.size = int64_t{600} << 20;
    session.Add(testing::MakeItem(key, "Paper " + key, "journalArticle", i, {}, {}, {att}));
  }
  Deps d;
  d.source_id = "zotero";
  d.server_instance = session.instance;
  d.session = &session;
  d.workspace_id = testing::kRigWorkspace;
  d.api = rig_->api();
  d.uploader = rig_->uploader();
  d.store = store_.get();
  d.types = mapping::LoadTypeTableForSource("", "zotero").table;
  d.whitelist = {".pdf"};
  d.default_folder_name = "来自 {source}";
  d.sleeper = &sleeper_;
  Engine engine(d);
  auto out = engine.Run(Context::Background(), mode::kFull);
  ASSERT_TRUE(out.error);
  const auto* denied = out.error->As<PrecheckDeniedError>();
  ASSERT_NE(denied, nullptr) << out.error->Text();
  EXPECT_EQ(denied->fail_code, "LITERATURE_QUOTA_INSUFFICIENT");
  // What went up before the refusal, what the rest needs and what the quota has left.
  EXPECT_EQ(denied->uploaded, 3);
  EXPECT_EQ(denied->needed_records, 2);
  ASSERT_TRUE(denied->left.has_value());
  EXPECT_EQ(denied->left->records, 0);
  EXPECT_EQ(out.uploaded, 3);
  EXPECT_EQ(out.failed, 0);
  EXPECT_EQ(fake.Count("UploadPrecheck"), 4u);
  EXPECT_EQ(fake.Count("OssPut"), 3u) << "no file went up without its literature";
  EXPECT_EQ(rig_->Workspace()["literatures"].size(), 3u);
  auto task = store_->GetTask(out.task_id);
  ASSERT_TRUE(task && *task);
  EXPECT_EQ((*task)->Status, "failed");
  EXPECT_EQ((*task)->Uploaded, 3);
}

TEST_F(CloudEngineTest, GatewayFaultsAreRetriedAndLostAnswersVerified) {
  BuildLibrary();
  auto& fake = rig_->fake();
  ASSERT_TRUE(fake.AddFault("FolderAdd", fakecloud::Fault::CloseAfterEffect()));
  ASSERT_TRUE(fake.AddFault("LiteratureAdd", fakecloud::Fault::StatusAfterEffect(504)));
  ASSERT_TRUE(fake.AddFault("OssPut", fakecloud::Fault::Status(503, "<Error>SlowDown</Error>", "application/xml")));
  ASSERT_TRUE(fake.AddFault("SupplementMetaData", fakecloud::Fault::Status(503, "busy")));
  auto out = Sync(mode::kFull);
  ASSERT_FALSE(out.error) << out.error->Text() << "\n" << log_->Text();
  EXPECT_EQ(out.uploaded, 4);
  EXPECT_EQ(out.failed, 0);
  json::Json ws = rig_->Workspace();
  EXPECT_EQ(ws["folders"].size(), 3u);       // the lost folder answer did not make a second one
  EXPECT_EQ(ws["literatures"].size(), 4u);    // nor the lost add a second literature
  EXPECT_EQ(listener_.With("recovered:").size(), 1u);
  EXPECT_FALSE(listener_.With("retry:ossPut:").empty());
  EXPECT_FALSE(listener_.With("retry:supplementMetaData:").empty());
}

TEST_F(CloudEngineTest, ReadsWhoseConnectionWasDroppedAreTriedAgain) {
  BuildLibrary();
  auto& fake = rig_->fake();
  // Dropped twice, so that the transport's own fresh attempt on a reused connection that turned
  // out closed cannot hide the drop.
  ASSERT_TRUE(fake.AddFault("FolderList", fakecloud::Fault::Close().Times(2)));
  ASSERT_TRUE(fake.AddFault("UploadPrecheck", fakecloud::Fault::Close()));
  auto out = Sync(mode::kFull);
  ASSERT_FALSE(out.error) << out.error->Text() << "\n" << log_->Text();
  EXPECT_EQ(out.uploaded, 4);
  EXPECT_FALSE(listener_.With("retry:folderList:").empty());
  EXPECT_EQ(listener_.With("retry:precheck:"), std::vector<std::string>{"retry:precheck:1/3"});
  EXPECT_EQ(fake.Count("FolderList"), 3u);
}

}  // namespace
}  // namespace qb::syncengine
