// The built program syncing a Zotero library (made from Zotero's own schema) into the fake
// cloud on loopback, run as a user runs it: sign-in, the first full sync, incremental runs,
// refusals, failures, the lock and the crash path, with their console lines and exit statuses.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/json.h"
#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "fakecloud/fake_cloud.h"
#include "huge_file/huge_file.h"
#include "i18n/i18n.h"
#include "program.h"
#include "sqlite/sqlite.h"
#include "zotero_api/fake_zotero_api.h"
#include "zotero_fixture/sample_library.h"
#include "zotero_fixture/zotero_fixture.h"

namespace qb::quillbridge::testing {
namespace {

namespace zf = zotero_fixture;

constexpr const char* kClientId = "e2e-client";
constexpr const char* kClientSecret = "e2e-client-secret-4d1";
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "Alice-pass-42";
constexpr int64_t kWorkspace = 1001;

// Standard output without the log records that the logger also writes there.
std::vector<std::string> ConsoleLines(const std::string& out) {
  std::vector<std::string> lines;
  for (const std::string& line : Split(out, "\n")) {
    if (!line.empty() && !HasPrefix(line, "time=")) lines.push_back(line);
  }
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every log file of the data directory, concatenated.
std::string Logs(const std::string& data_dir) {
  std::string text;
  std::string dir = JoinPath(data_dir, "logs");
  for (const std::string& name : ListDir(dir)) text += Slurp(JoinPath(dir, name));
  return text;
}

std::string Md5Hex(std::string_view content) { return HexEncode(Md5(content)); }

// How earlier versions keyed a library read from its folder: a digest of the folder's text as
// it was given.
std::string FolderDigestInstance(std::string_view dir_text) { return "snapshot-" + HexEncode(Sha256(dir_text).substr(0, 8)); }

// Every library record of the store at `db_path` moved under `instance`, as an earlier version
// would have stored them.
void RekeyLibraryRecords(const std::string& db_path, const std::string& instance) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  for (const char* table : {"sync_mapping", "folder_mapping", "tag_mapping", "sync_cursor"}) {
    std::string sql = std::string("UPDATE ") + table + " SET server_instance = '" + instance + "'";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  }
  sqlite3_close(db);
}

class HeadlessSync : public ::testing::Test {
 protected:
  HeadlessSync() : program_(home_.Path()), data_dir_(root_.File("data")), zotero_dir_(root_.File("Zotero")) {}

  void SetUp() override {
    fakecloud::Options options;
    options.client_id = kClientId;
    options.client_secret = kClientSecret;
    options.threads = 8;
    fakecloud::Seed seed;
    fakecloud::WorkspaceSeed workspace;
    workspace.id = kWorkspace;
    workspace.name = "我的文献库";
    seed.workspaces = {workspace};
    fakecloud::AccountSeed account;
    account.username = kUser;
    account.password = kPassword;
    account.workspaces = {kWorkspace};
    seed.accounts = {account};
    auto fake = fakecloud::FakeCloud::Start(options, seed);
    ASSERT_TRUE(fake.has_value()) << fake.error().Text();
    fake_ = std::move(*fake);
    Configure(program_);
  }

  // The program talks to the fake: its gateway, its client and its test CA. With no session
  // bus to reach, the vault keeps its wrapping key in a file under the temporary home.
  void Configure(Program& program) const {
    program.SetEnv("FOLIOSCRIBE_SYNC_GATEWAY", fake_->GatewayURL());
    program.SetEnv("FOLIOSCRIBE_SYNC_CLIENT_ID", kClientId);
    program.SetEnv("FOLIOSCRIBE_SYNC_CLIENT_SECRET", kClientSecret);
    program.SetEnv("SSL_CERT_FILE", fake_->CaFile());
    program.SetEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.File("no-session-bus"));
  }

  // The per-user key file that protects vault.key, in the temporary home's configuration folder.
  std::string KeyFolder() const { return JoinPath(home_.Path(), "config", "FolioScribe-Literature-Sync-Tool-Keys"); }
  std::string KeyFile() const { return JoinPath(KeyFolder(), "vault-wrapping.key"); }

  std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"-headless", "-data-dir", data_dir_, "-zotero-dir", zotero_dir_};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  std::vector<std::string> SignInArgs(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = Args({"-username", kUser, "-password", kPassword});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  Outcome Sync(std::vector<std::string> extra = {}) const { return program_.Run(Args(std::move(extra))); }
  // A sync with the Zotero folder written as `dir`.
  Outcome SyncFrom(const std::string& dir, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"-headless", "-data-dir", data_dir_, "-zotero-dir", dir};
    args.insert(args.end(), extra.begin(), extra.end());
    return program_.Run(args);
  }
  Outcome SignInAndSync(std::vector<std::string> extra = {}) const { return program_.Run(SignInArgs(std::move(extra))); }

  std::string Hint(std::string_view lang = i18n::kZhCN) const {
    return i18n::Tr(lang, "error.seeLogs", {{"path", JoinPath(data_dir_, "logs")}}) + "\n";
  }

  void BuildSample() const {
    auto built = zf::BuildSampleLibrary(zotero_dir_);
    ASSERT_TRUE(built.has_value()) << built.error().Text();
  }

  json::Json Workspace() const {
    const json::Json dump = fake_->Dump();
    for (const auto& ws : dump["workspaces"]) {
      if (ws["id"] == kWorkspace) return ws;
    }
    return json::Json::object();
  }
  json::Json Literature(const std::string& name) const {
    const json::Json ws = Workspace();
    for (const auto& lit : ws["literatures"]) {
      if (lit["name"] == name) return lit;
    }
    return nullptr;
  }
  size_t Literatures() const { return Workspace()["literatures"].size(); }
  size_t Folders() const { return Workspace()["folders"].size(); }

  // A stand-in of Zotero's local API over the test's library, which the program is pointed at;
  // it answers as a Zotero with its API turned off until enabled.
  std::unique_ptr<zotero_api::FakeZoteroApi> ServeZoteroApi() {
    auto api = zotero_api::FakeZoteroApi::Start({.data_dir = zotero_dir_, .api_enabled = false});
    EXPECT_TRUE(api.has_value()) << api.error().Text();
    if (!api) return nullptr;
    program_.SetEnv("QB_TEST_ZOTERO_API", (*api)->base_url());
    return std::move(*api);
  }

  // Nothing of these reached the cloud since the journal was cleared.
  void ExpectNothingSent(std::initializer_list<const char*> routes) const {
    for (const char* route : routes) EXPECT_EQ(fake_->Count(route), 0u) << route;
  }

  // One value of the program's database, read after the program ended ("" when it cannot be read).
  std::string Stored(const std::string& sql) const {
    auto db = sqlite::Db::Open(JoinPath(data_dir_, "quillbridge.db"), {sqlite::Access::kReadOnly});
    if (!db) return "";
    auto text = db->QueryText(sql);
    (void)db->Close();
    return text ? *text : "";
  }

  // `n` journal articles with a PDF each, in no collection, synced in this order.
  void BuildPapers(int n) const {
    auto created = zf::Library::Create(zotero_dir_, zf::Schema::kZotero10);
    ASSERT_TRUE(created.has_value()) << created.error().Text();
    for (int i = 1; i <= n; ++i) {
      std::string title = Sprintf("Paper %02d", i);
      auto item = (*created)->AddItem({.fields = {{"title", title}}, .version = i});
      ASSERT_TRUE(item.has_value()) << item.error().Text();
      auto att = (*created)->AddAttachment({.parent = *item, .file_name = title + ".pdf",
                                            .content = "%PDF-1.4 " + title + "\n", .version = i});
      ASSERT_TRUE(att.has_value()) << att.error().Text();
    }
    ASSERT_TRUE((*created)->Checkpoint().has_value());
  }

  // The item-type override file of the data directory, its folder made.
  std::string ItemTypeOverride() const {
    std::string path = JoinPath(data_dir_, "configs", "mapping", "zotero.yaml");
    EXPECT_TRUE(MakeDirs(DirName(path)).has_value());
    return path;
  }
  // A first sync whose log warns with a message beginning with `warning` and whose records
  // have the types of the built-in table.
  void ExpectSyncWithTheBuiltInTypes(const std::string& warning) {
    Outcome run = SignInAndSync();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("level=WARN msg=\"" + warning), std::string::npos) << run.out;
    EXPECT_EQ(Literature("A study of citation habits")["type"], 3) << "the built-in table: a thesis";
    EXPECT_EQ(Literatures(), 7u);
  }

  void WriteConfig(std::string_view yaml) const {
    std::string path = JoinPath(data_dir_, "configs", "app.yaml");
    ASSERT_TRUE(MakeDirs(DirName(path)).has_value());
    ASSERT_TRUE(WriteFileAtomic(path, yaml).has_value());
  }

  TempFolder home_;
  TempFolder root_;
  Program program_;
  std::string data_dir_;
  std::string zotero_dir_;
  std::unique_ptr<fakecloud::FakeCloud> fake_;
};

TEST_F(HeadlessSync, FirstRunSyncsTheWholeLibraryAndTheNextSendsNothingAgain) {
  // The library in the home folder's "Zotero": found without -zotero-dir.
  zotero_dir_ = JoinPath(home_.Path(), "Zotero");
  BuildSample();
  program_.SetStdin(std::string(kPassword) + "\n");
  Outcome first = program_.Run({"-headless", "-data-dir", data_dir_, "-username", kUser});
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  EXPECT_EQ(first.err, "");

  std::vector<std::string> lines = ConsoleLines(first.out);
  ASSERT_EQ(lines.size(), 10u) << first.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{"同步中… 增量同步", "[fetch] ...", "[folders] ...", "[precheck] ...", "[upload] ...",
                                      "  进度 0/8"}));
  EXPECT_TRUE(HasPrefix(lines[6], "  跳过 ") && HasSuffix(lines[6], "（no-attachment）")) << lines[6];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.end()),
            (std::vector<std::string>{"  进度 8/8", "本轮结果：成功 7 条，跳过 1 条，失败 0 条", "同步完成"}));

  json::Json ws = Workspace();
  std::set<std::string> folders;
  for (const auto& f : ws["folders"]) folders.insert(f["path"].get<std::string>());
  EXPECT_EQ(folders, (std::set<std::string>{"来自 Zotero", "来自 Zotero/博士论文", "来自 Zotero/博士论文/Methods",
                                            "来自 Zotero/Reading list"}));

  // What each local file is, by name, to compare with what the cloud stored.
  std::map<std::string, std::string> local_md5;
  std::string storage = JoinPath(zotero_dir_, "storage");
  for (const std::string& key : ListDir(storage)) {
    for (const std::string& name : ListDir(JoinPath(storage, key))) {
      local_md5[name] = Md5Hex(Slurp(JoinPath(storage, key, name)));
    }
  }
  struct Expected {
    std::string file;  // the original file name, or the address of a link record
    std::string folder;
    std::set<std::string> tags;
  };
  const std::vector<Expected> expected = {
      {"Smith 2021 - triage.pdf", "来自 Zotero/博士论文/Methods", {"machine learning", "triage"}},
      {"王小明 2019 文献推荐.pdf", "来自 Zotero/博士论文", {"知识图谱"}},
      {"Roe 2022 - paper.pdf", "来自 Zotero/博士论文/Methods", {"reproducibility"}},
      {"Roe 2022 - supplement.pdf", "来自 Zotero/博士论文/Methods", {"reproducibility"}},
      {"Research Data Management.epub", "来自 Zotero/Reading list", {}},
      {"Kim 2018 thesis.docx", "来自 Zotero/博士论文", {}},
      {"https://example.org/open-science", "来自 Zotero", {"open science"}},
  };
  ASSERT_EQ(ws["literatures"].size(), expected.size()) << ws.dump(2);
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.file);
    const bool link = HasPrefix(e.file, "https://");
    const json::Json* found = nullptr;
    for (const auto& lit : ws["literatures"]) {
      if (link ? (lit["file_name"] == "" && lit["file_path"] == e.file) : lit["original_name"] == e.file) found = &lit;
    }
    ASSERT_NE(found, nullptr) << ws["literatures"].dump(1);
    const json::Json& lit = *found;
    EXPECT_EQ(lit["folder_path"], e.folder);
    std::set<std::string> tags;
    for (const auto& t : lit["tags"]) tags.insert(t.get<std::string>());
    EXPECT_EQ(tags, e.tags);
    EXPECT_EQ(lit["metadata_requests"], 1);
    if (!link) {
      ASSERT_TRUE(lit["object"].is_object()) << lit.dump();
      EXPECT_EQ(lit["object"]["md5"], local_md5[e.file]) << "the stored object is the local file";
    }
  }
  EXPECT_EQ(fake_->Dump()["objects"].size(), 6u);

  // The session is stored: the next run ignores the user name and a wrong password, asks
  // nothing, and finds everything synced already.
  fake_->ClearJournal();
  Program second(home_.Path());
  Configure(second);
  Outcome again = second.Run({"-headless", "-data-dir", data_dir_, "-username", kUser, "-password", "wrong-password"});
  ASSERT_EQ(again.status, 0) << again.err << again.out;
  EXPECT_TRUE(HasLine(ConsoleLines(again.out), "本轮结果：成功 0 条，跳过 8 条，失败 0 条")) << again.out;
  ExpectNothingSent({"Token", "LiteratureAdd", "OssPut", "AttachmentExists", "LiteratureAttachmentReplace", "FolderAdd"});
  EXPECT_EQ(Literatures(), expected.size());

  std::string everything = first.out + first.err + again.out + again.err + Logs(data_dir_);
  EXPECT_EQ(everything.find(kPassword), std::string::npos) << "the password is never shown or logged";
  EXPECT_FALSE(PathExists(JoinPath(data_dir_, "app.lock")));
}

TEST_F(HeadlessSync, IncrementalRunsSendOnlyWhatChanged) {
  // Versions as a library synced with Zotero's own servers has them, so that an incremental
  // run continues from its cursor.
  auto created = zf::Library::Create(zotero_dir_, zf::Schema::kZotero10);
  ASSERT_TRUE(created.has_value()) << created.error().Text();
  zf::Library& lib = **created;
  auto papers = lib.AddCollection({.name = "Papers", .version = 1});
  ASSERT_TRUE(papers.has_value());
  std::map<std::string, std::string> file_of;  // title → attachment path
  auto add = [&](const std::string& title, int64_t version) {
    auto item = lib.AddItem({.fields = {{"title", title}}, .tags = {ToLowerASCII(title.substr(0, 4))},
                             .collections = {*papers}, .version = version});
    ASSERT_TRUE(item.has_value()) << item.error().Text();
    std::string name = title + ".pdf";
    auto att = lib.AddAttachment({.parent = *item, .file_name = name, .content = "%PDF-1.4 " + title + "\n",
                                  .version = version});
    ASSERT_TRUE(att.has_value()) << att.error().Text();
    file_of[title] = lib.StoragePath(*att, name);
  };
  add("Alpha study", 5);
  add("Beta study", 6);
  ASSERT_TRUE(lib.Checkpoint().has_value());
  // The folder typed relatively: files on disk are still watched for changes.
  zotero_dir_ = std::filesystem::relative(zotero_dir_).string();
  ASSERT_FALSE(IsAbsPath(zotero_dir_));

  program_.SetEnv("FOLIOSCRIBE_SYNC_LANGUAGE", "en-US");
  Outcome first = SignInAndSync({"-full"});
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  EXPECT_EQ(ConsoleLines(first.out).front(), "Syncing… Full sync");
  EXPECT_EQ(ConsoleLines(first.out).back(), "Sync completed");
  ASSERT_EQ(Literatures(), 2u);
  const std::string folder = Literature("Alpha study")["folder_path"];

  // On disk Alpha's file changes; in the cloud Beta is deleted; a new item Gamma arrives.
  const std::string alpha_now = "%PDF-1.4 Alpha study, second edition with more pages\n";
  ASSERT_TRUE(WriteFileAtomic(file_of["Alpha study"], alpha_now).has_value());
  ASSERT_TRUE(fake_->DeleteLiterature(kWorkspace, Literature("Beta study")["id"].get<int64_t>()).has_value());
  add("Gamma study", 9);
  ASSERT_TRUE(lib.Checkpoint().has_value());

  fake_->ClearJournal();
  Outcome second = Sync();
  ASSERT_EQ(second.status, 0) << second.err << second.out;
  std::vector<std::string> lines = ConsoleLines(second.out);
  EXPECT_EQ(lines.front(), "Syncing… Incremental sync");
  EXPECT_TRUE(HasLine(lines, "  1 items deleted in the cloud will be synced again")) << second.out;
  EXPECT_EQ(fake_->Count("LiteratureAdd"), 2u) << "Beta again and Gamma";
  EXPECT_EQ(fake_->Count("LiteratureAttachmentReplace"), 1u) << "Alpha's new file";
  // Beta's file is still in storage under a reusable name: only Alpha's and Gamma's go up.
  EXPECT_EQ(fake_->Count("OssPut"), 2u);

  json::Json alpha = Literature("Alpha study");
  EXPECT_EQ(alpha["attachment_replacements"], 1);
  EXPECT_EQ(alpha["object"]["md5"], Md5Hex(alpha_now));
  for (const char* title : {"Beta study", "Gamma study"}) {
    json::Json lit = Literature(title);
    ASSERT_TRUE(lit.is_object()) << title;
    EXPECT_EQ(lit["folder_path"], folder) << title;
    EXPECT_EQ(lit["tags"], json::Json::array({ToLowerASCII(std::string(title).substr(0, 4))})) << title;
  }
  EXPECT_EQ(Literatures(), 3u);

  fake_->ClearJournal();
  Outcome third = Sync();
  ASSERT_EQ(third.status, 0) << third.err << third.out;
  EXPECT_EQ(ConsoleLines(third.out).back(), "Sync completed");
  ExpectNothingSent({"LiteratureAdd", "OssPut", "LiteratureAttachmentReplace", "FolderAdd", "SetLiteratureTag"});
}

// Zotero is started and quit between runs, and its folder is typed in several ways: the library
// stays one library, and only what is new goes up.
TEST_F(HeadlessSync, OneLibraryStaysOneAcrossChannelsAndFolderSpellings) {
  if (!HooksBuiltIn()) GTEST_SKIP() << "needs a build with QB_TEST_HOOKS";
  auto created = zf::Library::Create(zotero_dir_, zf::Schema::kZotero10);
  ASSERT_TRUE(created.has_value()) << created.error().Text();
  zf::Library& lib = **created;
  auto papers = lib.AddCollection({.name = "Papers", .version = 1});
  ASSERT_TRUE(papers.has_value());
  // `version` 0: added while Zotero's own sync is off.
  auto add = [&](const std::string& title, int64_t version, zf::AttachmentSpec file) {
    auto item = lib.AddItem({.fields = {{"title", title}}, .collections = {*papers}, .version = version});
    ASSERT_TRUE(item.has_value()) << item.error().Text();
    file.parent = *item;
    file.content = "%PDF-1.4 " + title + "\n";
    file.version = version;
    ASSERT_TRUE(lib.AddAttachment(file).has_value());
    ASSERT_TRUE(lib.Checkpoint().has_value());
  };
  add("Alpha study", 5, {.file_name = "alpha.pdf"});
  add("Beta study", 6, {.file_name = "beta.pdf"});
  auto zotero = ServeZoteroApi();
  ASSERT_NE(zotero, nullptr);

  // Zotero is not running: a full sync from its files.
  Outcome first = SignInAndSync({"-full"});
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  EXPECT_NE(first.out.find("channel=snapshot"), std::string::npos);
  EXPECT_EQ(Literatures(), 2u);
  const size_t folders = Folders();

  // Zotero runs now, with its local API, whose id it keeps in the library from now on; a linked
  // file was added meanwhile.
  ASSERT_TRUE(lib.SetServerID("E2ESRVID").has_value());
  std::string linked = root_.File("elsewhere/gamma paper.pdf");
  ASSERT_TRUE(MakeDirs(DirName(linked)).has_value());
  add("Gamma study", 0, {.link_mode = zf::LinkMode::kLinkedFile, .path = linked});
  zotero->SetEnabled(true);
  fake_->ClearJournal();
  Outcome through_api = Sync();
  ASSERT_EQ(through_api.status, 0) << through_api.err << through_api.out;
  EXPECT_NE(through_api.out.find("channel=api"), std::string::npos);
  EXPECT_NE(through_api.out.find("msg=\"records of the library's former instance ids taken over\""), std::string::npos);
  EXPECT_EQ(fake_->Count("LiteratureAdd"), 1u) << "only the new item";
  EXPECT_EQ(Literature("Gamma study")["original_name"], "gamma paper.pdf") << "a file's name, never where it lies";

  // Zotero quit again; the folder typed with a trailing slash; one more item meanwhile.
  add("Delta study", 0, {.file_name = "delta.pdf"});
  zotero->SetEnabled(false);
  fake_->ClearJournal();
  Outcome slashed = SyncFrom(zotero_dir_ + "/");
  ASSERT_EQ(slashed.status, 0) << slashed.err << slashed.out;
  EXPECT_EQ(fake_->Count("LiteratureAdd"), 1u) << "only the new item";

  // Relatively, and through a symbolic link: nothing new, nothing sent.
  std::string link = root_.File("Zotero link");
  ASSERT_EQ(::symlink(zotero_dir_.c_str(), link.c_str()), 0);
  for (const std::string& dir : {std::filesystem::relative(zotero_dir_).string(), link}) {
    SCOPED_TRACE(dir);
    fake_->ClearJournal();
    Outcome again = SyncFrom(dir);
    ASSERT_EQ(again.status, 0) << again.err << again.out;
    ExpectNothingSent({"LiteratureAdd", "OssPut", "FolderAdd", "TagAdd"});
  }
  EXPECT_EQ(Literatures(), 4u);
  EXPECT_EQ(Folders(), folders) << "one folder tree";
}

// The Zotero folder copied elsewhere and synced from there, the data directory as it was: a
// library that keeps no server id is known by its folder, so each copy has an identity of its
// own, yet it keeps the library's item keys. Read from its files or through the local API of a
// Zotero running on it, a copy sends nothing again, records without a file included; nor does
// the original when it syncs again.
class CopiedSampleLibrary : public HeadlessSync, public ::testing::WithParamInterface<zf::Schema> {};

TEST_P(CopiedSampleLibrary, SendsNothingAgainFromEitherChannel) {
  if (!HooksBuiltIn()) GTEST_SKIP() << "needs a build with QB_TEST_HOOKS";
  auto built = zf::BuildSampleLibrary(zotero_dir_, {.schema = GetParam()});
  ASSERT_TRUE(built.has_value()) << built.error().Text();
  ASSERT_GT(built->web_pages, 0);
  Outcome first = SignInAndSync();
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  ASSERT_TRUE(HasLine(ConsoleLines(first.out), "本轮结果：成功 7 条，跳过 1 条，失败 0 条")) << first.out;
  const json::Json records = Workspace()["literatures"];

  auto copy_of = [&](const std::string& name) {
    const std::string dir = root_.File(name);
    std::error_code ec;
    std::filesystem::copy(zotero_dir_, dir, std::filesystem::copy_options::recursive, ec);
    EXPECT_FALSE(ec) << ec.message();
    return dir;
  };
  const std::string read_from_files = copy_of("Zotero copy");
  const std::string served = copy_of("Zotero on the API");
  auto zotero = zotero_api::FakeZoteroApi::Start({.data_dir = served});
  ASSERT_TRUE(zotero.has_value()) << zotero.error().Text();
  zotero_api::FakeZoteroApi& api = **zotero;
  api.SetEnabled(false);
  program_.SetEnv("QB_TEST_ZOTERO_API", api.base_url());

  struct Turn {
    std::string name;
    std::string dir;
    bool through_api;
    bool taken_over;  // the records come from another identity's keys
  };
  const Turn turns[] = {
      {"a copy read from its files", read_from_files, false, true},
      {"another copy through Zotero's local API", served, true, true},
      {"the original again", zotero_dir_, false, true},
      {"the original once more", zotero_dir_, false, false},
  };
  for (const Turn& turn : turns) {
    SCOPED_TRACE(turn.name);
    api.SetEnabled(turn.through_api);
    fake_->ClearJournal();
    Outcome run = SyncFrom(turn.dir);
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_NE(run.out.find(turn.through_api ? "channel=api" : "channel=snapshot"), std::string::npos);
    EXPECT_TRUE(HasLine(ConsoleLines(run.out), "本轮结果：成功 0 条，跳过 8 条，失败 0 条")) << run.out;
    ExpectNothingSent({"LiteratureAdd", "OssPut", "AttachmentExists", "FolderAdd", "TagAdd", "SupplementMetaData"});
    EXPECT_EQ(run.out.find("msg=\"records of a copy of the library taken over\"") != std::string::npos,
              turn.taken_over);
  }
  EXPECT_EQ(Workspace()["literatures"], records);
}

INSTANTIATE_TEST_SUITE_P(BothSchemas, CopiedSampleLibrary, ::testing::Values(zf::Schema::kZotero7, zf::Schema::kZotero10),
                         [](const ::testing::TestParamInfo<zf::Schema>& param) {
                           return std::string(param.param == zf::Schema::kZotero7 ? "Zotero7" : "Zotero10");
                         });

// What an earlier version stored, under the digest of the folder as it was typed, is this
// library's after the upgrade, whichever channel reads it next.
TEST_F(HeadlessSync, RecordsOfTheEarlierVersionKeepWorkingAfterTheUpgrade) {
  auto created = zf::Library::Create(zotero_dir_, zf::Schema::kZotero10);
  ASSERT_TRUE(created.has_value()) << created.error().Text();
  zf::Library& lib = **created;
  ASSERT_TRUE(lib.SetServerID("E2EUPGRD").has_value());
  for (int i = 0; i < 3; ++i) {
    auto item = lib.AddItem({.fields = {{"title", "Paper " + std::to_string(i)}}, .tags = {"read"}, .version = 5 + i});
    ASSERT_TRUE(item.has_value());
    ASSERT_TRUE(lib.AddAttachment({.parent = *item, .file_name = "p.pdf", .version = 5 + i}).has_value());
  }
  ASSERT_TRUE(lib.Close().has_value());
  Outcome first = SignInAndSync({"-full"});
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  ASSERT_EQ(Literatures(), 3u);
  RekeyLibraryRecords(JoinPath(data_dir_, "quillbridge.db"), FolderDigestInstance(zotero_dir_ + "/"));

  fake_->ClearJournal();
  Outcome upgraded = SyncFrom(zotero_dir_);
  ASSERT_EQ(upgraded.status, 0) << upgraded.err << upgraded.out;
  ExpectNothingSent({"LiteratureAdd", "OssPut", "FolderAdd", "TagAdd", "SetLiteratureTag"});
  EXPECT_NE(Logs(data_dir_).find("msg=\"records of the library's former instance ids taken over\""), std::string::npos);

  if (!HooksBuiltIn()) return;
  auto zotero = ServeZoteroApi();
  ASSERT_NE(zotero, nullptr);
  zotero->SetEnabled(true);
  fake_->ClearJournal();
  Outcome through_api = Sync();
  ASSERT_EQ(through_api.status, 0) << through_api.err << through_api.out;
  ExpectNothingSent({"LiteratureAdd", "OssPut", "FolderAdd", "TagAdd", "SetLiteratureTag"});
  EXPECT_EQ(Literatures(), 3u);
}

// A missing file and an item whose rows cannot be read: each item is handled on its own, and a
// changed file is still noticed.
TEST_F(HeadlessSync, SingleItemsThatCannotBeReadWholeNeitherStopTheRunNorHideChanges) {
  auto created = zf::Library::Create(zotero_dir_, zf::Schema::kZotero7);
  ASSERT_TRUE(created.has_value()) << created.error().Text();
  zf::Library& lib = **created;
  auto add = [&](const std::string& title, std::vector<std::string> tags, bool file_there) {
    auto item = lib.AddItem({.fields = {{"title", title}}, .tags = std::move(tags)});
    EXPECT_TRUE(item.has_value());
    auto file = lib.AddAttachment({.parent = *item, .file_name = title + ".pdf", .write_file = file_there});
    EXPECT_TRUE(file.has_value());
    return std::pair{*item, lib.StoragePath(*file, title + ".pdf")};
  };
  auto [kept, kept_file] = add("Kept", {"fine"}, true);
  auto [gone, gone_file] = add("Gone", {"fine"}, false);
  // A tag longer than a page lies in pages of its own, which a bad sector takes away.
  auto [broken, broken_file] = add("Broken", {"fine", std::string(4 * 4096, 'q')}, true);
  ASSERT_TRUE(lib.Close().has_value());
  auto damaged = zf::DamageLongTexts(lib.db_path(), 'q');
  ASSERT_TRUE(damaged && *damaged > 0);

  Outcome first = SignInAndSync();
  EXPECT_EQ(first.status, 1) << "a failed item fails the run";
  EXPECT_TRUE(HasLine(ConsoleLines(first.out), "本轮结果：成功 1 条，跳过 1 条，失败 1 条")) << first.out;
  EXPECT_NE(first.err.find("条目读取失败: 读取 Zotero 资料库失败，请确认 Zotero 数据目录可以读取后重试。"), std::string::npos)
      << first.err;
  std::string logs = Logs(data_dir_);
  EXPECT_NE(logs.find("zotero: snapshot read item " + broken + " failed: database disk image is malformed"),
            std::string::npos)
      << "the chain is in the log";
  EXPECT_NE(logs.find("msg=\"zotero: attachment file missing\" itemKey=" + gone), std::string::npos) << logs;
  EXPECT_NE(logs.find(gone_file), std::string::npos) << "the warning names the file";
  EXPECT_EQ(Literatures(), 1u);

  // The kept item's file changes on disk; the broken item is tried again and fails again.
  const std::string kept_now = "%PDF-1.4 Kept, revised\n";
  ASSERT_TRUE(WriteFileAtomic(kept_file, kept_now, 0644).has_value());
  fake_->ClearJournal();
  Outcome second = Sync();
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(HasLine(ConsoleLines(second.out), "本轮结果：成功 1 条，跳过 1 条，失败 1 条")) << second.out;
  EXPECT_EQ(fake_->Count("LiteratureAttachmentReplace"), 1u) << "the changed file is found";
  EXPECT_EQ(Literature("Kept")["object"]["md5"], Md5Hex(kept_now));
  EXPECT_EQ(Literatures(), 1u);
}

TEST_F(HeadlessSync, FailedItemsAreCountedAndEndTheRunWithStatusOne) {
  BuildSample();
  ASSERT_TRUE(fake_->AddFault("LiteratureAdd", fakecloud::Fault::Status(
                                                   200, R"({"code":500,"msg":"literature refused","data":null})"))
                  .has_value());
  Outcome failed = SignInAndSync();
  EXPECT_EQ(failed.status, 1);
  std::vector<std::string> lines = ConsoleLines(failed.out);
  EXPECT_EQ(lines.back(), "本轮结果：成功 6 条，跳过 1 条，失败 1 条") << failed.out;
  EXPECT_FALSE(HasLine(lines, "同步完成"));
  // The failed unit prints as a failure with its reason, never as a skip.
  std::vector<std::string> failures, skips;
  for (const std::string& line : lines) {
    if (HasPrefix(line, "  失败 ")) failures.push_back(line);
    if (HasPrefix(line, "  跳过 ")) skips.push_back(line);
  }
  ASSERT_EQ(failures.size(), 1u) << failed.out;
  EXPECT_TRUE(HasSuffix(failures[0], "（文献入库失败: 服务端拒绝了本次请求：literature refused）")) << failures[0];
  EXPECT_NE(failed.out.find("folioscribe: business error code=500: literature refused"), std::string::npos)
      << "the chain is in the log";
  ASSERT_EQ(skips.size(), 1u) << failed.out;
  EXPECT_TRUE(HasSuffix(skips[0], "（no-attachment）")) << skips[0];
  EXPECT_TRUE(HasPrefix(failed.err, "同步失败: 1 条失败，首条原因：")) << failed.err;
  EXPECT_NE(failed.err.find("literature refused"), std::string::npos) << failed.err;
  EXPECT_TRUE(HasSuffix(failed.err, "\n" + Hint())) << failed.err;
  EXPECT_EQ(Split(failed.err, "\n").size(), 3u) << failed.err;
  EXPECT_NE(failed.out.find("level=ERROR msg=\"sync finished with failed items\""), std::string::npos);
  EXPECT_EQ(Literatures(), 6u);

  // The failed item goes up with the next run, which then succeeds.
  Outcome next = Sync();
  ASSERT_EQ(next.status, 0) << next.err << next.out;
  EXPECT_TRUE(HasLine(ConsoleLines(next.out), "本轮结果：成功 1 条，跳过 7 条，失败 0 条")) << next.out;
  EXPECT_EQ(Literatures(), 7u);
}

// A server's message may carry characters that a terminal shows as nothing or that reorder the
// line; the lines that carry it show them escaped, and the log records too.
TEST_F(HeadlessSync, InvisibleCharactersInTheServersTextsAreShownEscaped) {
  BuildSample();
  const auto raw_anywhere = [](const Outcome& run) {
    const std::string all = run.out + run.err;
    return all.contains("\xd8\x9c") || all.contains("\xef\xbb\xbf") || all.contains("\xe2\x80\xa8");
  };

  ASSERT_TRUE(fake_->AddFault("Token", fakecloud::Fault::Status(
                                           401, R"({"error":"invalid_client","error_description":"Bad\u061c client\u2028credentials"})"))
                  .has_value());
  Outcome refused = SignInAndSync();
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(HasPrefix(refused.err, "登录失败：服务拒绝了本程序的 OAuth 客户端凭据（Bad\\xd8\\x9c client\\xe2\\x80\\xa8credentials）"))
      << refused.err;
  EXPECT_FALSE(raw_anywhere(refused)) << refused.out << refused.err;

  ASSERT_TRUE(fake_->AddFault("LiteratureAdd", fakecloud::Fault::Status(
                                                   200, R"({"code":500,"msg":"\ufeffrefused\u2028at once","data":null})"))
                  .has_value());
  Outcome failed = SignInAndSync();
  EXPECT_EQ(failed.status, 1);
  const std::string shown = "\\xef\\xbb\\xbfrefused\\xe2\\x80\\xa8at once";
  const std::vector<std::string> lines = ConsoleLines(failed.out);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return HasPrefix(line, "  失败 ") && HasSuffix(line, "：" + shown + "）");
  })) << failed.out;
  EXPECT_TRUE(HasPrefix(failed.err, "同步失败: 1 条失败，首条原因：")) << failed.err;
  EXPECT_NE(failed.err.find(shown), std::string::npos) << failed.err;
  EXPECT_NE(failed.out.find("business error code=500: \\ufeffrefused\\u2028at once"), std::string::npos)
      << "the log record escapes them its own way";
  EXPECT_FALSE(raw_anywhere(failed)) << failed.out << failed.err;
}

TEST_F(HeadlessSync, RefusedPrecheckPrintsTheSentenceOfItsFailCode) {
  BuildSample();
  struct Case {
    std::string fail_code;
    bool as_fault;  // the refusal carries no fail code at all
    std::string lang;
    std::string sentence;
  };
  const Case cases[] = {
      {"MEMBER_EXPIRED", false, "zh-CN", "会员已过期，请续费后重试"},
      {"STORAGE_QUOTA_INSUFFICIENT", false, "zh-CN", "存储配额不足，请清理附件或升级会员"},
      {"STORAGE_QUOTA_INSUFFICIENT", false, "en-US", "Storage quota exhausted; clean up attachments or upgrade"},
      {"LITERATURE_QUOTA_INSUFFICIENT", false, "zh-CN", "文献数量配额不足，请升级会员"},
      {"error.quotaLit", false, "zh-CN", "文献数量配额不足，请升级会员"},
      {"error.noSuchSentence", false, "zh-CN", "error.noSuchSentence"},
      {"ACCOUNT_FROZEN", false, "zh-CN", "上传预检未通过，本次同步已中止"},
      {"", true, "zh-CN", "上传预检未通过，本次同步已中止"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_code + " " + c.lang);
    fakecloud::QuotaSeed quota;
    quota.precheck_fail_code = c.as_fault ? "" : c.fail_code;
    ASSERT_TRUE(fake_->SetQuota(kWorkspace, quota).has_value());
    if (c.as_fault) {
      ASSERT_TRUE(fake_->AddFault("UploadPrecheck", fakecloud::Fault::Status(
                                                        200, R"({"code":200,"msg":"success","data":{"allowed":false}})"))
                      .has_value());
    }
    program_.SetEnv("FOLIOSCRIBE_SYNC_LANGUAGE", c.lang);
    fake_->ClearJournal();
    Outcome run = SignInAndSync();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, i18n::Tr(c.lang, "sync.failed") + ": " + c.sentence + "\n" + Hint(c.lang));
    EXPECT_EQ(ConsoleLines(run.out).back(), "[precheck] ...");
    ExpectNothingSent({"LiteratureAdd", "OssPut"});
  }
  EXPECT_EQ(Literatures(), 0u);
}

// The quota runs out while the run uploads (used meanwhile by another client): the run stops
// at the first refused record and, having started, says what it did before the quota's sentence.
TEST_F(HeadlessSync, AQuotaThatRunsOutMidRunPrintsTheCountsWithTheQuotaSentence) {
  BuildPapers(5);
  fakecloud::QuotaSeed quota;
  quota.unlimited = false;
  quota.literature_total = 3;
  quota.storage_total = int64_t{1} << 30;
  ASSERT_TRUE(fake_->SetQuota(kWorkspace, quota).has_value());
  // The run's own pre-check was admitted before the quota was used up elsewhere.
  ASSERT_TRUE(fake_->AddFault("UploadPrecheck", fakecloud::Fault::Status(
                                                    200, R"({"code":200,"msg":"success","data":{"allowed":true}})"))
                  .has_value());
  Outcome run = SignInAndSync();
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> lines = ConsoleLines(run.out);
  EXPECT_EQ(lines.back(), "本轮结果：成功 3 条，跳过 0 条，失败 1 条") << run.out;
  EXPECT_FALSE(HasLine(lines, "同步完成"));
  EXPECT_EQ(run.err, "同步失败: 文献数量配额不足，请升级会员\n" + Hint());
  EXPECT_EQ(Literatures(), 3u);
}

TEST_F(HeadlessSync, FailedSignInPrintsWhyAndStoresNoSession) {
  BuildSample();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_content;  // empty: /dev/null
    std::string err_prefix;     // standard error, before the hint
    size_t token_requests;
  };
  // The sentence, never the token endpoint's answer: that goes to the log.
  const std::string login_failed = "登录失败，请检查账号密码: 账号或密码不正确。\n";
  const Case cases[] = {
      {"wrong password", Args({"-username", kUser, "-password", "not-her-password"}), "", login_failed, 1},
      {"wrong password from standard input", Args({"-username", kUser}), "not-her-password\n", login_failed, 1},
      {"unknown user", Args({"-username", "mallory", "-password", kPassword}), "", login_failed, 1},
      {"no credentials", Args(), "", i18n::Tr(i18n::kZhCN, "error.noUsername") + "\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(home_.Path());
    Configure(program);
    if (!c.stdin_content.empty()) program.SetStdin(c.stdin_content);
    fake_->ClearJournal();
    Outcome run = program.Run(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(HasPrefix(run.err, c.err_prefix)) << run.err;
    EXPECT_TRUE(HasSuffix(run.err, Hint())) << run.err;
    EXPECT_EQ(Split(run.err, "\n").size(), 3u) << run.err;
    EXPECT_EQ(fake_->Count("Token"), c.token_requests);
    EXPECT_EQ(fake_->Count("GetSelectedWorkspace"), 0u) << "nothing goes on without a session";
    EXPECT_EQ((run.out + run.err).find("not-her-password"), std::string::npos);
  }
  EXPECT_EQ(Logs(data_dir_).find("not-her-password"), std::string::npos);
  EXPECT_NE(Logs(data_dir_).find("msg=\"sign in skipped: no credentials\""), std::string::npos);
  EXPECT_EQ(Literatures(), 0u);
}

TEST_F(HeadlessSync, LibraryAndWorkspaceFailuresPrintTheirLines) {
  BuildSample();
  // No library where -zotero-dir points: the user is told Zotero was not found, and why.
  Outcome missing = program_.Run(SignInArgs({"-zotero-dir", root_.File("nowhere")}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(HasPrefix(missing.err, "未检测到 Zotero，请确认已安装并至少启动一次: 未找到 Zotero 数据目录（" +
                                         root_.File("nowhere") + "）。请先安装并运行一次 Zotero，或用 -zotero-dir 指定正确路径。\n"))
      << missing.err;
  EXPECT_NE(missing.out.find("datasource: zotero unavailable (data directory missing)"), std::string::npos)
      << "the chain is in the log";
  EXPECT_TRUE(HasSuffix(missing.err, "\n" + Hint())) << missing.err;
  EXPECT_NE(missing.out.find("level=ERROR msg=\"data source open failed\""), std::string::npos);

  // The workspace cannot be read: logged, and only the hint on standard error.
  ASSERT_TRUE(fake_->AddFault("GetSelectedWorkspace", fakecloud::Fault::Status(500, "{}")).has_value());
  Outcome workspace = Sync();
  EXPECT_EQ(workspace.status, 1);
  EXPECT_EQ(workspace.err, Hint());
  EXPECT_NE(workspace.out.find("level=ERROR msg=\"get workspace failed\""), std::string::npos);
  EXPECT_EQ(Literatures(), 0u);
  EXPECT_EQ(ListDir(program_.TmpDir()), std::vector<std::string>{}) << "the library snapshot was closed";
}

// A Zotero folder was found but its library cannot be read, or what was named is no folder:
// the line says what is wrong with what was found, never that Zotero was not found.
TEST_F(HeadlessSync, FoundLibraryThatCannotBeReadSaysWhatIsWrong) {
  BuildSample();
  const std::string sample = Slurp(JoinPath(zotero_dir_, "zotero.sqlite"));
  ASSERT_GT(sample.size(), 100u);
  const std::string heading = "无法读取 Zotero 文献库: ";
  const std::string tmp_file = root_.File("tmp-is-a-file");
  ASSERT_TRUE(WriteFileAtomic(tmp_file, "x").has_value());
  const std::string tmp_missing = root_.File("no-tmp");
  // A file where the Zotero folder should be.
  const std::string notes = root_.File("notes.txt");
  ASSERT_TRUE(WriteFileAtomic(notes, "not a folder").has_value());
  // A Zotero folder whose database file is a link to a file that was moved away.
  const std::string moved = JoinPath(root_.File("moved"), "zotero.sqlite");
  const std::string linked = root_.File("linked");
  ASSERT_TRUE(MakeDirs(linked).has_value());
  ASSERT_EQ(::symlink(moved.c_str(), JoinPath(linked, "zotero.sqlite").c_str()), 0);
  const std::string not_a_folder = "不是文件夹。请用 -zotero-dir 指定 Zotero 的数据目录，即存放 zotero.sqlite 的文件夹。";
  struct Case {
    const char* name;
    std::optional<std::string> database;  // a folder of its own with this zotero.sqlite; nullopt: the sample
    std::map<std::string, std::string> env;
    bool needs_permissions;  // file permissions bind only a user other than root
    std::function<std::string(const std::string& db)> line;
    std::string dir = "";  // what -zotero-dir names, when it is none of the above
  };
  const Case cases[] = {
      {"the folder a file", std::nullopt, {}, false,
       [&](const std::string&) { return heading + notes + " " + not_a_folder; }, notes},
      {"the folder a file, written with a slash", std::nullopt, {}, false,
       [&](const std::string&) { return heading + notes + " " + not_a_folder; }, notes + "/"},
      {"a folder under a file", std::nullopt, {}, false,
       [&](const std::string&) { return heading + notes + " " + not_a_folder; }, JoinPath(notes, "Zotero")},
      {"the folder a file, English", std::nullopt, {{"FOLIOSCRIBE_SYNC_LANGUAGE", "en-US"}}, false,
       [&](const std::string&) {
         return "Cannot read the Zotero library: " + notes +
                " is not a folder. Name Zotero's data directory, the folder that holds zotero.sqlite, with -zotero-dir.";
       },
       notes},
      {"the database file a link to nothing", std::nullopt, {}, false,
       [&](const std::string& db) {
         return heading + db + " 是指向 " + moved +
                " 的符号链接，但它指向的文件不存在。请恢复该文件或改正链接，或用 -zotero-dir 指定 Zotero 的数据目录。";
       },
       linked},
      {"empty database file", "", {}, false,
       [&](const std::string& db) {
         return heading + db + " 是空文件（0 字节），不是 Zotero 数据库。请确认 -zotero-dir 指向 Zotero 的数据目录，或从备份恢复该文件。";
       }},
      {"a text in its place", "Zotero notes\n", {}, false,
       [&](const std::string& db) {
         return heading + db + " 已损坏或不是数据库文件。请从备份恢复该文件，或用 -zotero-dir 指定 Zotero 的数据目录。";
       }},
      {"damaged header", std::string(100, '\x7f') + sample.substr(100), {}, false,
       [&](const std::string& db) {
         return heading + db + " 已损坏或不是数据库文件。请从备份恢复该文件，或用 -zotero-dir 指定 Zotero 的数据目录。";
       }},
      {"damaged header, English", std::string(100, '\x7f') + sample.substr(100),
       {{"FOLIOSCRIBE_SYNC_LANGUAGE", "en-US"}}, false,
       [&](const std::string& db) {
         return "Cannot read the Zotero library: " + db +
                " is damaged or is not a database file. Restore it from a backup, or name Zotero's data directory "
                "with -zotero-dir.";
       }},
      {"unreadable database file", sample, {}, true,
       [&](const std::string& db) {
         return heading + "当前用户没有读取 " + db + " 的权限。请检查该文件及其所在文件夹的权限。";
       }},
      {"temporary folder is a file", std::nullopt, {{"TMPDIR", tmp_file}}, false,
       [&](const std::string&) {
         return heading + "无法在临时文件夹 " + tmp_file +
                " 中为 Zotero 数据库建立副本（Not a directory）。请确认该文件夹存在、可写且空间足够，或用环境变量 TMPDIR "
                "指定另一个临时文件夹。";
       }},
      {"temporary folder missing", std::nullopt, {{"TMPDIR", tmp_missing}}, false,
       [&](const std::string&) {
         return heading + "无法在临时文件夹 " + tmp_missing +
                " 中为 Zotero 数据库建立副本（No such file or directory）。请确认该文件夹存在、可写且空间足够，或用环境变量 "
                "TMPDIR 指定另一个临时文件夹。";
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_permissions && ::geteuid() == 0) continue;
    std::string dir = c.dir.empty() ? zotero_dir_ : c.dir;
    if (c.database) {
      dir = root_.File("library-" + std::to_string(++n));
      ASSERT_TRUE(MakeDirs(dir).has_value());
      ASSERT_TRUE(WriteFileAtomic(JoinPath(dir, "zotero.sqlite"), *c.database).has_value());
      if (c.needs_permissions) {
        ASSERT_EQ(::chmod(JoinPath(dir, "zotero.sqlite").c_str(), 0), 0);
      }
    }
    Program program(home_.Path());
    Configure(program);
    for (const auto& [name, value] : c.env) program.SetEnv(name, value);
    Outcome run = program.Run(SignInArgs({"-zotero-dir", dir}));
    EXPECT_EQ(run.status, 1);
    const std::string_view lang = c.env.contains("FOLIOSCRIBE_SYNC_LANGUAGE") ? i18n::kEnUS : i18n::kZhCN;
    EXPECT_EQ(run.err, c.line(JoinPath(dir, "zotero.sqlite")) + "\n" + Hint(lang));
    EXPECT_NE(run.out.find("level=ERROR msg=\"data source open failed\""), std::string::npos) << "the chain is in the log";
  }
  EXPECT_EQ(Literatures(), 0u);
  EXPECT_EQ(ListDir(program_.TmpDir()), std::vector<std::string>{}) << "no copy is left behind";
}

TEST_F(HeadlessSync, BrokenItemTypeOverrideIsOnlyAWarning) {
  BuildSample();
  std::string override_file = ItemTypeOverride();
  ASSERT_TRUE(WriteFileAtomic(override_file, "types: [\n").has_value());
  ExpectSyncWithTheBuiltInTypes("mapping: " + override_file + " parse failed, fall back to built-in default");
}

// A pipe would hold the run until something writes to it: it is not read at all.
TEST_F(HeadlessSync, ItemTypeOverrideThatIsANamedPipeIsOnlyAWarning) {
  BuildSample();
  std::string override_file = ItemTypeOverride();
  FeedingPipe pipe(override_file, "types:\n  thesis: 1\n");
  ASSERT_TRUE(pipe.Made());
  ExpectSyncWithTheBuiltInTypes("mapping: " + override_file + " read failed, fall back to built-in default: open " +
                                override_file + ": not a regular file\"");
}

TEST_F(HeadlessSync, SecondStartIsRefusedWhileTheFirstSyncs) {
  if (!HooksBuiltIn()) GTEST_SKIP() << "needs a build with QB_TEST_HOOKS";
  BuildSample();
  std::string marker = home_.File("held");
  Program first(home_.Path());
  Configure(first);
  first.SetEnv("QB_TEST_HOLD_AT", "source-open:" + marker);
  pid_t pid = first.Start(SignInArgs(), "first");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitForFile(marker));

  Outcome second = program_.Run(Args());
  EXPECT_EQ(second.status, 1);
  const std::string lock = JoinPath(data_dir_, "app.lock");
  EXPECT_TRUE(HasPrefix(second.err, "另一个同步客户端正在运行（锁文件 " + lock + "）。")) << second.err;
  EXPECT_EQ(second.out, "");

  ASSERT_TRUE(RemoveFile(marker).has_value());
  Outcome done = first.Finish(pid, "first");
  EXPECT_EQ(done.status, 0) << done.err << done.out;
  EXPECT_EQ(Literatures(), 7u);
  EXPECT_FALSE(PathExists(JoinPath(data_dir_, "app.lock")));
}

TEST_F(HeadlessSync, LockLeftByAKilledProcessIsTakenOver) {
  BuildSample();
  ASSERT_TRUE(MakeDirs(data_dir_).has_value());
  std::string lock = JoinPath(data_dir_, "app.lock");
  ASSERT_TRUE(WriteFileAtomic(lock, "pid=" + std::to_string(DeadPid()) + " started=2026-01-01T00:00:00+08:00").has_value());
  Outcome run = SignInAndSync();
  EXPECT_EQ(run.status, 0) << run.err << run.out;
  EXPECT_EQ(Literatures(), 7u);
  EXPECT_FALSE(PathExists(lock));
}

TEST_F(HeadlessSync, FaultAfterTheLibraryOpenedReleasesEverythingAndEndsWithStatusTwo) {
  if (!HooksBuiltIn()) GTEST_SKIP() << "needs a build with QB_TEST_HOOKS";
  BuildSample();
  Program crashing(home_.Path());
  Configure(crashing);
  crashing.SetEnv("QB_TEST_FAULT_AT", "source-open:throw");
  Outcome crashed = crashing.Run(SignInArgs());
  EXPECT_EQ(crashed.status, 2);
  const std::string notice = "提示: 程序异常退出，崩溃日志: " + JoinPath(data_dir_, "logs", "crash-");
  ASSERT_TRUE(HasPrefix(crashed.err, notice) && HasSuffix(crashed.err, ".log\n")) << crashed.err;
  std::string crash_file = crashed.err.substr(crashed.err.find(JoinPath(data_dir_, "logs")));
  crash_file.pop_back();
  EXPECT_NE(Slurp(crash_file).find("panic: std::runtime_error: injected fault"), std::string::npos);
  EXPECT_FALSE(PathExists(JoinPath(data_dir_, "app.lock")));
  EXPECT_EQ(ListDir(crashing.TmpDir()), std::vector<std::string>{}) << "the library snapshot was closed";
  EXPECT_EQ(Literatures(), 0u);

  Outcome next = Sync();
  EXPECT_EQ(next.status, 0) << next.err << next.out;
  EXPECT_EQ(Literatures(), 7u);
}


TEST_F(HeadlessSync, SignInFailuresSayWhatFailed) {
  BuildSample();
  auto gone = fakecloud::FakeCloud::Start(fakecloud::Options{});
  ASSERT_TRUE(gone.has_value());
  const std::string gone_url = (*gone)->GatewayURL();
  ASSERT_TRUE((*gone)->Stop().has_value());
  fakecloud::Options tls_options;
  tls_options.gateway_tls = true;
  auto untrusted = fakecloud::FakeCloud::Start(tls_options);
  ASSERT_TRUE(untrusted.has_value());

  const std::string token_path = "/kelvaron-server-auth/oauth2/token";
  const std::string token_url = fake_->GatewayURL() + token_path;
  const std::string failed = "登录失败：";
  const std::string host_and_path = fake_->GatewayURL().substr(std::string_view("http://").size());
  auto unusable = [](const std::string& quoted) {
    return "网关地址 " + quoted +
           " 不可用：它不是带主机名的有效 http 或 https 网址。请检查环境变量 FOLIOSCRIBE_SYNC_GATEWAY（或 "
           "configs/app.yaml 中的 server.gateway_base_url），例如 https://gateway.example.org/restapi。";
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<fakecloud::Fault> token_fault;
    std::string err_start;  // standard error up to the hint (all of it when `whole`)
    bool whole;
    size_t token_requests;
  };
  const Case cases[] = {
      {"empty password from a closed standard input", Args({"-username", kUser}), {}, std::nullopt,
       failed + "密码为空，没有发送登录请求。请用 -password 给出密码，或在提示时输入。", true, 0},
      {"empty password option", Args({"-username", kUser, "-password", ""}), {}, std::nullopt,
       failed + "密码为空，没有发送登录请求。请用 -password 给出密码，或在提示时输入。", true, 0},
      {"client credentials missing", SignInArgs(), {{"FOLIOSCRIBE_SYNC_CLIENT_SECRET", " "}}, std::nullopt,
       failed + "没有配置本程序的 OAuth 客户端凭据。请设置环境变量 FOLIOSCRIBE_SYNC_CLIENT_ID 和 "
                "FOLIOSCRIBE_SYNC_CLIENT_SECRET（或 configs/app.yaml 中的 auth.client_id 和 auth.client_secret）。",
       true, 0},
      {"client credentials refused", SignInArgs(), {{"FOLIOSCRIBE_SYNC_CLIENT_SECRET", "not-the-secret"}}, std::nullopt,
       failed + "服务拒绝了本程序的 OAuth 客户端凭据（Bad client credentials）。请检查 FOLIOSCRIBE_SYNC_CLIENT_ID 和 "
                "FOLIOSCRIBE_SYNC_CLIENT_SECRET。",
       true, 1},
      {"gateway unreachable", SignInArgs(), {{"FOLIOSCRIBE_SYNC_GATEWAY", gone_url}}, std::nullopt,
       failed + "无法连接到服务 " + gone_url + token_path + "，请检查网络连接与服务地址。", true, 0},
      {"gateway too slow", SignInArgs(), {{"FOLIOSCRIBE_SYNC_HTTP_TIMEOUT_MS", "300"}},
       fakecloud::Fault::Delay(std::chrono::seconds(3)),
       failed + "服务 " + token_url + " 没有在规定时间内应答，请检查网络连接后重试。", true, 1},
      {"no sign-in endpoint at the address", SignInArgs(), {}, fakecloud::Fault::Status(404, ""),
       failed + token_url + " 不是登录接口（HTTP 404）。请检查网关地址 FOLIOSCRIBE_SYNC_GATEWAY。", true, 1},
      {"certificate not trusted", SignInArgs(), {{"FOLIOSCRIBE_SYNC_GATEWAY", (*untrusted)->GatewayURL()}},
       std::nullopt,
       failed + "服务 " + (*untrusted)->GatewayURL() + token_path + " 的证书未通过校验，连接不安全，已停止（", false, 0},
      {"no gateway but the placeholder of the defaults", SignInArgs(), {{"FOLIOSCRIBE_SYNC_GATEWAY", ""}}, std::nullopt,
       i18n::Tr(i18n::kZhCN, "error.noGateway"), true, 0},
      {"gateway without a scheme", SignInArgs(), {{"FOLIOSCRIBE_SYNC_GATEWAY", "ops:s3cret@" + host_and_path}},
       std::nullopt, unusable("\"" + host_and_path + "\""), true, 0},
      {"gateway with a line break", SignInArgs(), {{"FOLIOSCRIBE_SYNC_GATEWAY", fake_->GatewayURL() + "/x\ny"}},
       std::nullopt, unusable("\"" + fake_->GatewayURL() + "/x\\ny\""), true, 0},
      {"gateway with an unencoded \"@\" in its password", SignInArgs(),
       {{"FOLIOSCRIBE_SYNC_GATEWAY", "http://ops:p@s3cret@" + host_and_path}}, std::nullopt,
       unusable("\"" + fake_->GatewayURL() + "\""), true, 0},
      {"gateway with a full-width \"＠\" before its host", SignInArgs(),
       {{"FOLIOSCRIBE_SYNC_GATEWAY", "http://ops:s3cret＠" + host_and_path}}, std::nullopt,
       unusable("\"" + fake_->GatewayURL() + "\""), true, 0},
      {"gateway with \"%40\" before its host", SignInArgs(),
       {{"FOLIOSCRIBE_SYNC_GATEWAY", "http://ops:s3cret%40" + host_and_path}}, std::nullopt,
       unusable("\"" + fake_->GatewayURL() + "\""), true, 0},
      {"gateway whose host name is not ASCII", SignInArgs(), {{"FOLIOSCRIBE_SYNC_GATEWAY", "https://exämple.org/restapi"}},
       std::nullopt, unusable("\"https://exämple.org/restapi\""), true, 0},
      {"https gateway at a plain-http port", SignInArgs(),
       {{"FOLIOSCRIBE_SYNC_GATEWAY", "https://ops:s3cret@" + host_and_path}}, std::nullopt,
       failed + "无法与服务 https://" + host_and_path + token_path + " 建立安全连接（TLS），连接已停止（", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(home_.Path());
    Configure(program);
    for (const auto& [name, value] : c.env) program.SetEnv(name, value);
    fake_->ClearFaults();
    if (c.token_fault) {
      ASSERT_TRUE(fake_->AddFault("Token", *c.token_fault).has_value());
    }
    fake_->ClearJournal();
    Outcome run = program.Run(c.args);
    // A request still waiting in the fake (the slow gateway's, which the program gave up on)
    // enters the journal only when it ends, however long the program took: count once it has.
    ASSERT_TRUE(WaitUntil([&] { return fake_->InFlight() == 0; }));
    EXPECT_EQ(run.status, 1);
    if (c.whole) {
      EXPECT_EQ(run.err, c.err_start + "\n" + Hint());
    } else {
      EXPECT_TRUE(HasPrefix(run.err, c.err_start)) << run.err;
      EXPECT_TRUE(HasSuffix(run.err, "\n" + Hint())) << run.err;
    }
    EXPECT_EQ(fake_->Count("Token"), c.token_requests);
    EXPECT_EQ((*untrusted)->Count("Token"), 0u) << "nothing is sent over a connection that is not trusted";
    EXPECT_EQ(fake_->Count("GetSelectedWorkspace"), 0u);
    EXPECT_EQ(run.out.find("msg=\"token request\" endpoint=https://gateway.folioscribe.example"), std::string::npos);
    EXPECT_FALSE((run.out + run.err).contains("s3cret")) << run.out << run.err;
  }
  EXPECT_EQ(Literatures(), 0u);
}

// The gateway's address may carry user information: the requests use it, and neither the
// terminal nor the log ever shows it, whether the run succeeds or fails.
TEST_F(HeadlessSync, UserInformationOfTheGatewayIsShownNowhere) {
  BuildSample();
  constexpr const char* kGatewaySecret = "Gw-s3cret";
  auto with_user_info = [&](const std::string& url) {
    return ReplaceAll(url, "://", std::string("://ops:") + kGatewaySecret + "@");
  };
  auto gone = fakecloud::FakeCloud::Start(fakecloud::Options{});
  ASSERT_TRUE(gone.has_value());
  const std::string gone_url = (*gone)->GatewayURL();
  ASSERT_TRUE((*gone)->Stop().has_value());
  const std::string elsewhere = root_.File("data-2");
  const std::vector<std::string> sign_in_elsewhere = {"-headless", "-data-dir", elsewhere, "-zotero-dir", zotero_dir_,
                                                      "-username", kUser, "-password", kPassword};
  struct Case {
    const char* name;
    std::string gateway;
    std::vector<std::string> args;
    std::optional<fakecloud::Fault> token_fault;
    int status;
  };
  const Case cases[] = {
      {"signed in and synced", with_user_info(fake_->GatewayURL()), SignInArgs(), std::nullopt, 0},
      {"stored session, gateway gone", with_user_info(gone_url), Args(), std::nullopt, 1},
      {"sign-in, gateway gone", with_user_info(gone_url), sign_in_elsewhere, std::nullopt, 1},
      {"sign-in refused by the endpoint", with_user_info(fake_->GatewayURL()), sign_in_elsewhere,
       fakecloud::Fault::Status(404, ""), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(home_.Path());
    Configure(program);
    program.SetEnv("FOLIOSCRIBE_SYNC_GATEWAY", c.gateway);
    fake_->ClearFaults();
    if (c.token_fault) {
      ASSERT_TRUE(fake_->AddFault("Token", *c.token_fault).has_value());
    }
    Outcome run = program.Run(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(run.out.contains("msg=\"token request\"") || run.out.contains("msg=\"get workspace failed\""))
        << "the run logged the gateway's address: " << run.out;
    EXPECT_EQ(run.out.find(kGatewaySecret), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find(kGatewaySecret), std::string::npos) << run.err;
  }
  EXPECT_EQ(Literatures(), 7u) << "the address with its user information is the one the requests went to";
  for (const std::string& dir : {data_dir_, elsewhere}) {
    const std::string logs = Logs(dir);
    EXPECT_TRUE(logs.contains("endpoint=" + fake_->GatewayURL() + "/kelvaron-server-auth/oauth2/token")) << logs;
    EXPECT_EQ(logs.find(kGatewaySecret), std::string::npos) << logs;
  }
}

TEST_F(HeadlessSync, AServiceStoppedMidRunEndsTheRunAndLeavesTheUnitsNotReachedPending) {
  BuildPapers(10);
  // Each call is made once, so the run spends no time waiting between attempts.
  WriteConfig("sync:\n  max_retries: 1\n");
  // Two papers go up; the third one's file check is still being answered when the service stops.
  ASSERT_TRUE(fake_->AddFault("AttachmentExists", fakecloud::Fault::Delay(std::chrono::milliseconds(0)).Times(2)));
  ASSERT_TRUE(fake_->AddFault("AttachmentExists", fakecloud::Fault::Delay(std::chrono::seconds(60))));
  pid_t pid = program_.Start(SignInArgs(), "outage");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntil([&] { return fake_->PendingFaults("AttachmentExists") == 0; }));
  ASSERT_TRUE(fake_->Stop().has_value());
  Outcome run = program_.Finish(pid, "outage");

  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(HasPrefix(run.err, "同步失败: 无法连接到服务 " + fake_->GatewayURL() + "/")) << run.err;
  EXPECT_TRUE(HasSuffix(run.err, "，请检查网络连接与服务地址。\n" + Hint())) << run.err;
  std::vector<std::string> lines = ConsoleLines(run.out);
  size_t failures = 0;
  for (const std::string& line : lines) failures += HasPrefix(line, "  失败 ") ? 1 : 0;
  EXPECT_EQ(failures, 5u) << run.out;
  EXPECT_EQ(lines.back(), "本轮结果：成功 2 条，跳过 0 条，失败 5 条") << "the run started: it says what it did";
  EXPECT_FALSE(HasLine(lines, "同步完成"));

  // Two uploaded, five tried and failed; the last three were never reached and left no trace,
  // and the cursor stays where it was, so the next run takes them up.
  EXPECT_EQ(Literatures(), 2u);
  EXPECT_EQ(Stored("SELECT status FROM sync_task"), "failed");
  EXPECT_EQ(Stored("SELECT COUNT(*) FROM sync_task_item WHERE status = 'uploaded'"), "2");
  EXPECT_EQ(Stored("SELECT COUNT(*) FROM sync_task_item WHERE status = 'failed'"), "5");
  EXPECT_EQ(Stored("SELECT COUNT(*) FROM sync_task_item"), "7");
  EXPECT_EQ(Stored("SELECT COUNT(*) FROM sync_cursor"), "0");
}

TEST_F(HeadlessSync, AKilledRunIsMarkedInterruptedAndItsSnapshotClearedByTheNextStart) {
  BuildSample();
  // The first literature is made, but its answer is held: the run is killed before it can
  // record it.
  ASSERT_TRUE(fake_->AddFault("LiteratureAdd", fakecloud::Fault::StallAfterEffect(std::chrono::seconds(60))));
  pid_t pid = program_.Start(SignInArgs(), "killed");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntil([&] { return Literatures() == 1; }));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  Outcome killed = program_.Finish(pid, "killed");
  ASSERT_EQ(killed.status, 128 + SIGKILL);
  std::vector<std::string> left = ListDir(program_.TmpDir());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(HasPrefix(left[0], "folioscribe-snapshot-")) << left[0];
  EXPECT_EQ(Stored("SELECT status FROM sync_task"), "running");

  Outcome next = Sync();
  ASSERT_EQ(next.status, 0) << next.err << next.out;
  EXPECT_EQ(ListDir(program_.TmpDir()), std::vector<std::string>{}) << "the copy of the killed run is gone too";
  EXPECT_NE(next.out.find("msg=\"removed snapshot folder left behind\" path=" + JoinPath(program_.TmpDir(), left[0])),
            std::string::npos)
      << next.out;
  EXPECT_EQ(Stored("SELECT status FROM sync_task ORDER BY id LIMIT 1"), "interrupted");
  EXPECT_EQ(Stored("SELECT config_value FROM app_config WHERE config_key = 'sync.unannounced_interrupted'"), "1")
      << "kept for the window's next start to announce";
  EXPECT_EQ(Stored("SELECT status FROM sync_task ORDER BY id DESC LIMIT 1"), "completed");
  EXPECT_EQ(Literatures(), 7u) << "the literature of the killed run is adopted, none is sent twice";
}

// A session file or a key file that is there but cannot be read is named, with what to do about
// it; nothing is signed in over, reset or replaced, so once it can be read again the next run
// goes on with the same session.
TEST_F(HeadlessSync, SessionOrKeyFileThatCannotBeReadIsNamedAndNothingIsLost) {
  BuildSample();
  ASSERT_EQ(SignInAndSync().status, 0);
  const std::string session = JoinPath(data_dir_, "auth.tokens");
  const std::string key_file = KeyFile();
  auto session_line = [&](const std::string& why) {
    return "无法读取本地会话文件 " + session + "：" + why +
           "。请确认它是当前用户可以读写的普通文件后重试；也可以删除它，然后重新登录。";
  };
  auto key_file_line = [&](const std::string& why) {
    return "无法读取密钥文件 " + key_file + "：" + why +
           "。本地保险库的主密钥由它保护，读不到它就无法解锁。请确认它是当前用户可以读写的普通文件后重新启动；"
           "在它能够读取之前，重置保险库也无济于事。";
  };
  struct Case {
    const char* name;
    std::string path;
    bool folder;  // a folder in the file's place; otherwise the file without read permission
    std::string line;
  };
  std::vector<Case> cases = {
      {"a folder in the session file's place", session, true, session_line("它不是普通文件")},
      {"a folder in the key file's place", key_file, true, key_file_line("它不是普通文件")},
  };
  // Root reads files of any mode.
  if (::geteuid() != 0) {
    cases.push_back({"the session file without read permission", session, false, session_line("当前用户没有读取权限")});
    cases.push_back({"the key file without read permission", key_file, false, key_file_line("当前用户没有读取权限")});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string saved = c.path + ".saved";
    if (c.folder) {
      ASSERT_EQ(::rename(c.path.c_str(), saved.c_str()), 0);
      ASSERT_TRUE(MakeDirs(c.path).has_value());
    } else {
      ASSERT_EQ(::chmod(c.path.c_str(), 0), 0);
    }
    for (const auto& args : {Args(), SignInArgs()}) {
      fake_->ClearJournal();
      Outcome run = program_.Run(args);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, c.line + "\n" + Hint());
      EXPECT_EQ(fake_->Count("Token"), 0u) << "nobody signs in over a session that is still there";
    }
    if (c.folder) {
      EXPECT_TRUE(IsDirectory(c.path)) << "left as it is";
      ASSERT_TRUE(RemoveAll(c.path).has_value());
      ASSERT_EQ(::rename(saved.c_str(), c.path.c_str()), 0);
    } else {
      ASSERT_EQ(::chmod(c.path.c_str(), 0600), 0);
    }
    Outcome again = Sync();
    EXPECT_EQ(again.status, 0) << again.err << "the same session goes on";
  }
  EXPECT_EQ(Literatures(), 7u);
}

// A session file that is there and can be read but does not open (cut short, overwritten with
// random bytes, emptied, or sealed under the master key that -reset-vault replaced) is named as
// damaged, in either language, and left as it is while nobody signs in; a sign-in with -username
// replaces it and says so in one line, and the next run goes on with the new session.
TEST_F(HeadlessSync, DamagedSessionIsNamedAndASignInWithUsernameReplacesIt) {
  BuildSample();
  Outcome first = SignInAndSync();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out.find("本地会话文件"), std::string::npos) << "no session was there to replace";
  const std::string session = JoinPath(data_dir_, "auth.tokens");
  Program english(home_.Path());
  Configure(english);
  english.SetEnv("FOLIOSCRIBE_SYNC_LANGUAGE", "en-US");

  struct Lines {
    std::string zh_refused, en_refused, zh_replaced, en_replaced;
  };
  // A session that does not open as it stands: what is wrong with it, in both languages.
  auto damaged = [&](const std::string& zh_why, const std::string& en_why) {
    return Lines{"本地会话文件 " + session + " 已损坏（" + zh_why + "），无法打开。请用 -username 登录，新的会话会替换它。",
                 "The local session file " + session + " is damaged (" + en_why +
                     ") and cannot be opened. Sign in with -username: the new session replaces it.",
                 "本地会话文件 " + session + " 已损坏（" + zh_why + "），已换成这次登录的会话。",
                 "The local session file " + session + " was damaged (" + en_why +
                     "); it now holds the session of this sign-in."};
  };
  // A session that fails only at decryption: damaged data and another master key look alike.
  const Lines sealed_elsewhere{
      "本地会话文件 " + session + " 已损坏，或是用另一个主密钥加密的（例如用 -reset-vault 重置之后），无法打开。请用 -username 登录，新的会话会替换它。",
      "The local session file " + session +
          " is damaged or was sealed with another master key (after -reset-vault, for example), so it cannot be "
          "opened. Sign in with -username: the new session replaces it.",
      "本地会话文件 " + session + " 已损坏或是用另一个主密钥加密的，已换成这次登录的会话。",
      "The local session file " + session + " was damaged or sealed with another master key; it now holds the session "
                                            "of this sign-in."};
  struct Case {
    const char* name;
    std::function<std::string(const std::string& good)> content;  // null: the file stays as it is
    std::vector<std::string> first_args;                          // of the first run, in Chinese
    Lines lines;
    bool sign_in_in_english;
  };
  const Case cases[] = {
      {"cut to half its size", [](const std::string& good) { return good.substr(0, good.size() / 2); }, {},
       damaged("它的内容不是有效的会话", "its content is not a valid session"), false},
      {"random bytes", [](const std::string&) { return RandomBytes(300); }, {},
       damaged("它的内容不是有效的会话", "its content is not a valid session"), true},
      {"emptied", [](const std::string&) { return std::string(); }, {}, damaged("它是空文件", "it is empty"), false},
      {"a bit of its sealed data flipped",
       [](const std::string& good) {
         auto doc = json::Parse(good);
         std::string d = *Base64Decode((*doc)["d"].get<std::string>());
         d[d.size() / 2] = static_cast<char>(d[d.size() / 2] ^ 1);
         return R"({"n":")" + (*doc)["n"].get<std::string>() + R"(","d":")" + Base64Encode(d) + R"("})";
       },
       {}, sealed_elsewhere, false},
      {"sealed under the master key before -reset-vault", nullptr, {"-reset-vault"}, sealed_elsewhere, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.content) {
      ASSERT_TRUE(WriteFileAtomic(session, c.content(Slurp(session))).has_value());
    }
    const std::string before = Slurp(session);
    struct Refusal {
      const Program& program;
      std::vector<std::string> args;
      std::string err;
    };
    const Refusal refusals[] = {
        {program_, Args(c.first_args), c.lines.zh_refused + "\n" + Hint()},
        {english, Args(), c.lines.en_refused + "\n" + Hint(i18n::kEnUS)},
    };
    for (const Refusal& r : refusals) {
      fake_->ClearJournal();
      Outcome run = r.program.Run(r.args);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, r.err);
      EXPECT_EQ(fake_->Count("Token"), 0u);
      EXPECT_EQ(fake_->Count("GetSelectedWorkspace"), 0u) << "nothing goes on without a session";
      EXPECT_EQ(Slurp(session), before) << "left as it is";
    }

    fake_->ClearJournal();
    Outcome signed_in = (c.sign_in_in_english ? english : program_).Run(SignInArgs());
    ASSERT_EQ(signed_in.status, 0) << signed_in.err << signed_in.out;
    EXPECT_EQ(fake_->Count("Token"), 1u);
    EXPECT_TRUE(HasLine(ConsoleLines(signed_in.out), c.sign_in_in_english ? c.lines.en_replaced : c.lines.zh_replaced))
        << signed_in.out;
    EXPECT_NE(Slurp(session), before);

    fake_->ClearJournal();
    Outcome again = Sync();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(fake_->Count("Token"), 0u) << "the new session goes on";
    EXPECT_EQ(again.out.find("本地会话文件"), std::string::npos) << again.out;
  }
  const std::string logs = Logs(data_dir_);
  EXPECT_NE(logs.find("msg=\"damaged session replaced by sign-in\" path=" + session), std::string::npos) << logs;
  EXPECT_EQ(logs.find(kPassword), std::string::npos);
  EXPECT_EQ(Literatures(), 7u);
}

// A vault.key that can be read but holds no protected master key (emptied, overwritten) is named
// as damaged in either language, with -reset-vault as the way out, which makes a new master key
// (the session sealed under the old one is then replaced by the sign-in). A protected vault.key
// that does not unlock for this user keeps the sentence that says so.
TEST_F(HeadlessSync, DamagedVaultKeyIsNamedAndResetVaultRecovers) {
  BuildSample();
  ASSERT_EQ(SignInAndSync().status, 0);
  const std::string master_key = JoinPath(data_dir_, "vault.key");
  const std::string session = JoinPath(data_dir_, "auth.tokens");
  const std::string key_file = KeyFile();
  Program english(home_.Path());
  Configure(english);
  english.SetEnv("FOLIOSCRIBE_SYNC_LANGUAGE", "en-US");
  auto zh_line = [&](const std::string& why) {
    return "主密钥文件 " + master_key + " 已损坏（" + why +
           "），无法从中取得本地保险库的主密钥。如有备份，请用备份替换它后重新启动；否则请用 -reset-vault "
           "启动：它会被删除并生成新的主密钥，之后需要重新登录。";
  };
  auto en_line = [&](const std::string& why) {
    return "The master key file " + master_key + " is damaged (" + why +
           "), so the local vault's master key cannot be taken from it. If you have a backup, put it in its place "
           "and start again; otherwise start with -reset-vault: it is deleted and a new master key is made, after "
           "which you will need to sign in again.";
  };
  struct Case {
    const char* name;
    std::string content;
    std::string zh_why, en_why;
  };
  const Case cases[] = {
      {"emptied", "", "它是空文件", "it is empty"},
      {"random bytes", RandomBytes(200), "它的内容不是有效的主密钥", "its content is not a valid master key"},
      {"a JSON object of another kind", R"({"format":"something-else","version":1})", "它的内容不是有效的主密钥",
       "its content is not a valid master key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileAtomic(master_key, c.content).has_value());
    const std::string session_before = Slurp(session);
    Outcome zh = Sync();
    EXPECT_EQ(zh.status, 1);
    EXPECT_EQ(zh.err, zh_line(c.zh_why) + "\n" + Hint());
    Outcome en = english.Run(Args());
    EXPECT_EQ(en.status, 1);
    EXPECT_EQ(en.err, en_line(c.en_why) + "\n" + Hint(i18n::kEnUS));
    EXPECT_EQ(Slurp(master_key), c.content) << "left as it is";

    fake_->ClearJournal();
    Outcome reset = SignInAndSync({"-reset-vault"});
    ASSERT_EQ(reset.status, 0) << reset.err << reset.out;
    EXPECT_EQ(fake_->Count("Token"), 1u) << "the user signs in again";
    EXPECT_TRUE(HasLine(ConsoleLines(reset.out), "本地会话文件 " + session +
                                                     " 已损坏或是用另一个主密钥加密的，已换成这次登录的会话。"))
        << reset.out;
    EXPECT_NE(Slurp(session), session_before);
    EXPECT_EQ(Sync().status, 0) << "the new master key opens the vault of the next start";
  }

  // A protected vault.key whose wrapping key this user does not keep (another user's key file).
  const std::string own_key_file = Slurp(key_file);
  ASSERT_TRUE(WriteFileAtomic(key_file, R"({"id":"0123456789abcdef","key":")" + Base64Encode(RandomBytes(32)) + R"("})")
                  .has_value());
  Outcome foreign = Sync();
  EXPECT_EQ(foreign.status, 1);
  EXPECT_EQ(foreign.err, i18n::Tr(i18n::kZhCN, "error.vaultUnavailable", {{"path", master_key}}) + "\n" + Hint());
  Outcome foreign_en = english.Run(Args());
  EXPECT_EQ(foreign_en.status, 1);
  EXPECT_EQ(foreign_en.err,
            i18n::Tr(i18n::kEnUS, "error.vaultUnavailable", {{"path", master_key}}) + "\n" + Hint(i18n::kEnUS));
  ASSERT_TRUE(WriteFileAtomic(key_file, own_key_file).has_value());
  EXPECT_EQ(Sync().status, 0) << "the same vault opens again with its own key file";
  EXPECT_EQ(Literatures(), 7u);
}

// A key file that holds no key (damaged, or left empty) is named with what to do: -reset-vault
// keeps it aside, makes a new one, and the run signs in again.
TEST_F(HeadlessSync, ResetVaultKeepsADamagedKeyFileAsideAndMakesANewOne) {
  BuildSample();
  ASSERT_EQ(SignInAndSync().status, 0);
  const std::string keys = KeyFolder();
  const std::string key_file = KeyFile();
  ASSERT_TRUE(PathExists(key_file));
  const std::pair<std::string, std::string> contents[] = {{"damaged", "它的内容不是有效的密钥"}, {"", "它是空文件"}};
  for (const auto& [content, why] : contents) {
    SCOPED_TRACE(why);
    for (const std::string& name : ListDir(keys)) ASSERT_TRUE(RemoveFile(JoinPath(keys, name)).has_value());
    ASSERT_TRUE(WriteFileAtomic(key_file, content).has_value());

    Outcome locked = Sync();
    EXPECT_EQ(locked.status, 1);
    EXPECT_EQ(locked.err, "密钥文件 " + key_file + " 已损坏（" + why +
                              "），本地保险库的主密钥由它保护，因此无法解锁。如有备份，请用备份替换它后重新启动；否则请用 "
                              "-reset-vault 启动：损坏的密钥文件会改名保留，并生成新的密钥，之后需要重新登录。\n" +
                              Hint());
    EXPECT_EQ(Slurp(key_file), content) << "left as it is";

    Outcome reset = SignInAndSync({"-reset-vault"});
    ASSERT_EQ(reset.status, 0) << reset.err << reset.out;
    std::vector<std::string> kept;
    for (const std::string& name : ListDir(keys)) {
      if (name != "vault-wrapping.key") kept.push_back(JoinPath(keys, name));
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(HasPrefix(kept[0], key_file + "-damaged-")) << kept[0];
    EXPECT_EQ(Slurp(kept[0]), content);
    EXPECT_TRUE(HasLine(ConsoleLines(reset.out),
                        i18n::Tr(i18n::kZhCN, "error.keyFileReplaced", {{"aside", kept[0]}, {"path", key_file}})))
        << reset.out;
    EXPECT_EQ(Sync().status, 0) << "the new key opens the vault of the next start";
  }
  EXPECT_EQ(Literatures(), 7u);
}

// A file of gigabytes, or a link to a disk that is not mounted, where the session file, the key
// file or vault.key belongs: the run stops at once and names it (its size, or where the link
// points); nobody signs in over it and nothing is made in its place, so once the file is back
// the same session goes on.
TEST_F(HeadlessSync, HugeFilesAndLinksToNothingInTheVaultsPlaceAreNamedAndLeftAsTheyAre) {
  BuildSample();
  ASSERT_EQ(SignInAndSync().status, 0);
  const std::string session = JoinPath(data_dir_, "auth.tokens");
  const std::string master_key = JoinPath(data_dir_, "vault.key");
  const std::string key_file = KeyFile();
  const std::string gone = root_.File("unmounted/disk/file");
  // Huge files beside them under other names are none of the vault's business.
  ASSERT_TRUE(huge_file::MakeSparseFile(JoinPath(data_dir_, "auth.tokens.old")).has_value());
  ASSERT_TRUE(huge_file::MakeSparseFile(key_file + ".old").has_value());
  const std::string size = "4.0 GB（4294967296 字节）";
  const std::string reach_key = "本地保险库的主密钥由它保护，读不到它就无法解锁。";
  struct Case {
    const char* name;
    std::string path;
    bool huge;  // otherwise a link to nothing
    std::string line;
  };
  const Case cases[] = {
      {"a session file of 4 GiB", session, true,
       "本地会话文件 " + session + " 有 " + size +
           "，远大于会话文件应有的大小（至多 64.0 KB），不是本程序写下的。请把它移走或删除，然后重新登录。"},
      {"a session file linked to nothing", session, false,
       "本地会话文件 " + session + " 是指向 " + gone +
           " 的符号链接，但链接的目标不存在。请恢复目标（例如挂载它所在的磁盘）或改正链接后重试；也可以删除这个链接，然后重新登录。"},
      {"a key file of 4 GiB", key_file, true,
       "密钥文件 " + key_file + " 有 " + size + "，远大于密钥文件应有的大小（至多 64.0 KB），不是本程序写下的。" + reach_key +
           "如有备份，请用备份替换它后重新启动；否则请把它移走，再用 -reset-vault 启动，之后需要重新登录。"},
      {"a key file linked to nothing", key_file, false,
       "密钥文件 " + key_file + " 是指向 " + gone + " 的符号链接，但链接的目标不存在。" + reach_key +
           "请恢复目标（例如挂载它所在的磁盘）或改正链接后重新启动；在它能够读取之前，重置保险库也无济于事。"},
      {"a vault.key of 4 GiB", master_key, true,
       "主密钥文件 " + master_key + " 有 " + size +
           "，远大于主密钥文件应有的大小（至多 64.0 KB），不是本程序写下的。请确认数据目录正确；用 -reset-vault "
           "启动会删除它并生成新的主密钥，之后需要重新登录。"},
      {"a vault.key linked to nothing", master_key, false,
       "主密钥文件 " + master_key + " 是指向 " + gone +
           " 的符号链接，但链接的目标不存在。请恢复目标（例如挂载它所在的磁盘）或改正链接后重新启动；用 -reset-vault "
           "启动则会删除这个链接（不动它指向的位置）并生成新的主密钥，之后需要重新登录。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string saved = c.path + ".saved";
    ASSERT_EQ(::rename(c.path.c_str(), saved.c_str()), 0);
    if (c.huge) {
      ASSERT_TRUE(huge_file::MakeSparseFile(c.path).has_value());
    } else {
      ASSERT_EQ(::symlink(gone.c_str(), c.path.c_str()), 0);
    }
    const auto before = huge_file::StateOf(c.path);
    for (const auto& args : {Args(), SignInArgs()}) {
      fake_->ClearJournal();
      huge_file::ReadGuard guard(c.path);
      const pid_t pid = program_.Start(args, "run");
      guard.Watch(pid);
      Outcome run = program_.Finish(pid, "run");
      EXPECT_FALSE(guard.Cut()) << "read " << c.path << " instead of refusing it";
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, c.line + "\n" + Hint());
      EXPECT_EQ(fake_->Count("Token"), 0u) << "nobody signs in over it";
      EXPECT_EQ(huge_file::StateOf(c.path), before) << "left as it is";
      EXPECT_FALSE(PathExists(gone)) << "nothing is made where the link points";
    }
    ASSERT_TRUE(RemoveFile(c.path).has_value());
    ASSERT_EQ(::rename(saved.c_str(), c.path.c_str()), 0);
    Outcome again = Sync();
    EXPECT_EQ(again.status, 0) << again.err << "the same session goes on";
  }
  EXPECT_EQ(Literatures(), 7u);
}

// -reset-vault deletes vault.key as it stands: a link to nothing is removed itself (where it
// points is not touched) and a new master key is made, under which the user signs in again. It
// cannot help a key file that cannot be read: it checks that first and changes nothing, so
// vault.key stays byte for byte and the same session goes on once the key file is back.
TEST_F(HeadlessSync, ResetVaultRemovesALinkToNothingAtVaultKeyButNeverReplacesTheKeyFile) {
  BuildSample();
  ASSERT_EQ(SignInAndSync().status, 0);
  const std::string master_key = JoinPath(data_dir_, "vault.key");
  const std::string key_file = KeyFile();
  const std::string gone = root_.File("unmounted/disk/file");
  const std::string master_key_bytes = Slurp(master_key);
  const std::string not_reset = "保险库没有重置，vault.key 保持原样：";
  const std::string reach_key = "本地保险库的主密钥由它保护，读不到它就无法解锁。";
  const std::string no_help = "在它能够读取之前，重置保险库也无济于事。";
  enum class Kind { kLinkToNothing, kFolder, kOverLimit };
  struct Case {
    const char* name;
    Kind kind;
    std::string line;
  };
  const Case cases[] = {
      {"a key file linked to nothing", Kind::kLinkToNothing,
       not_reset + "密钥文件 " + key_file + " 是指向 " + gone + " 的符号链接，但链接的目标不存在。" + reach_key +
           "请恢复目标（例如挂载它所在的磁盘）或改正链接后重新启动；" + no_help},
      {"a folder in the key file's place", Kind::kFolder,
       not_reset + "无法读取密钥文件 " + key_file + "：它不是普通文件。" + reach_key +
           "请确认它是当前用户可以读写的普通文件后重新启动；" + no_help},
      {"a key file one byte over 64 KiB", Kind::kOverLimit,
       not_reset + "密钥文件 " + key_file + " 有 64.0 KB（65537 字节），远大于密钥文件应有的大小（至多 64.0 KB），不是本程序写下的。" +
           reach_key + "如有备份，请用备份替换它后重新启动；否则请把它移走，再用 -reset-vault 启动，之后需要重新登录。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::rename(key_file.c_str(), (key_file + ".saved").c_str()), 0);
    switch (c.kind) {
      case Kind::kLinkToNothing:
        ASSERT_EQ(::symlink(gone.c_str(), key_file.c_str()), 0);
        break;
      case Kind::kFolder:
        ASSERT_TRUE(MakeDirs(key_file, 0700).has_value());
        break;
      case Kind::kOverLimit:
        ASSERT_TRUE(WriteFileAtomic(key_file, std::string(64 * 1024 + 1, 'k')).has_value());
        break;
    }
    const auto key_file_before = huge_file::StateOf(key_file);
    const auto master_key_before = huge_file::StateOf(master_key);
    fake_->ClearJournal();
    Outcome refused = SignInAndSync({"-reset-vault"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, c.line + "\n" + Hint());
    EXPECT_EQ(fake_->Count("Token"), 0u) << "nobody signs in";
    EXPECT_EQ(huge_file::StateOf(key_file), key_file_before) << "the key file is left as it is";
    EXPECT_EQ(huge_file::StateOf(master_key), master_key_before) << "vault.key is left as it is";
    EXPECT_EQ(Slurp(master_key), master_key_bytes);
    EXPECT_FALSE(PathExists(gone));
    ASSERT_TRUE(RemoveAll(key_file).has_value());
    ASSERT_EQ(::rename((key_file + ".saved").c_str(), key_file.c_str()), 0);
    fake_->ClearJournal();
    Outcome again = Sync();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(fake_->Count("Token"), 0u) << "the same session goes on";
  }

  ASSERT_TRUE(RemoveFile(master_key).has_value());
  ASSERT_EQ(::symlink(gone.c_str(), master_key.c_str()), 0);
  fake_->ClearJournal();
  Outcome reset = SignInAndSync({"-reset-vault"});
  EXPECT_EQ(reset.status, 0) << reset.err << reset.out;
  EXPECT_EQ(fake_->Count("Token"), 1u) << "the user signs in again";
  EXPECT_EQ(huge_file::StateOf(master_key)->link_target, "") << "a new vault.key in the link's place";
  EXPECT_FALSE(PathExists(gone)) << "nothing is made where the link pointed";
  EXPECT_EQ(Sync().status, 0);
  EXPECT_EQ(Literatures(), 7u);
}

}  // namespace
}  // namespace qb::quillbridge::testing
