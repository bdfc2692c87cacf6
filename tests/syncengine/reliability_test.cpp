// Nothing lost, nothing duplicated: a fault is injected at every cloud call of a unit's road
// (and the process is stopped between an add and its mapping write), then one recovery run must
// leave exactly one cloud literature per unit, each mapped, with its tags and metadata done.
//
// The cloud side is real: the engine talks through the real client and uploader over loopback
// HTTP to the strict fake cloud, whose scripted faults answer, close or stall requests before or
// after their effect. Waits between retries are recorded, not slept.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "base/files.h"
#include "cloud_rig.h"
#include "engine_fixture.h"
#include "fake_session.h"
#include "i18n/i18n.h"
#include "mapping/type_table.h"

namespace qb::syncengine {
namespace {

using namespace std::chrono_literals;
using fakecloud::Fault;
using testing::CloudRig;
using testing::MakeItem;
using testing::RecordingSleeper;
using testing::TestDir;

// The business calls give up after this long, so a stalled answer is a time-out.
constexpr auto kHttpTimeout = 400ms;
constexpr auto kStall = 700ms;

// One unit as the cloud must end up holding it.
struct Expected {
  std::string key;
  std::string name;
  std::set<std::string> tags;
};

class ReliabilityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::CloudRigOptions options;
    options.http_timeout = kHttpTimeout;
    auto rig = CloudRig::Start(options);
    ASSERT_TRUE(rig) << rig.error().Text();
    rig_ = std::move(*rig).release();
  }
  static void TearDownTestSuite() {
    delete rig_;
    rig_ = nullptr;
  }

  void SetUp() override {
    i18n::SetLanguage(i18n::kZhCN);
    log_.reset();  // the previous capture restores its predecessor first
    log_ = std::make_unique<logging::CaptureLog>(logging::Level::kInfo);
    dir_ = std::make_unique<TestDir>();
    rig_->fake().ClearFaults();
    ClearWorkspace();
    session_ = std::make_unique<testing::FakeSession>(JoinPath(dir_->path(), "zotero"));
    // Each case has files and tags of its own, so that nothing an earlier case stored in the
    // shared fake (objects found by their digest, tags found by name) spares a call.
    const std::string salt = std::to_string(++case_number_);
    const std::string physics = "physics-" + salt, qm = "qm-" + salt, web = "web-" + salt;
    // Physics > Quantum; an article with a PDF and two tags in Quantum, a book with two files
    // (two units) in Physics, and an unfiled web page.
    session_->collections = {{"PHYS", "Physics", "", 1}, {"QUAN", "Quantum", "PHYS", 1}};
    session_->Add(MakeItem("ART1", "Entanglement", "journalArticle", 1, {"QUAN"}, {physics, qm},
                           {session_->AddFile("ATT1", "entanglement.pdf", "%PDF entangled states " + salt)}));
    session_->Add(MakeItem("BOOK", "Mechanics", "book", 2, {"PHYS"}, {physics},
                           {session_->AddFile("ATT2", "vol1.pdf", "%PDF volume one " + salt),
                            session_->AddFile("ATT3", "vol2.epub", "epub volume two " + salt)}));
    session_->Add(MakeItem("WEB1", "A blog", "webpage", 3, {}, {web}));
    expected_ = {{"ART1", "Entanglement", {physics, qm}},
                 {"BOOK", "Mechanics (vol1)", {physics}},
                 {"BOOK#ATT3", "Mechanics (vol2)", {physics}},
                 {"WEB1", "A blog", {web}}};
  }

  // The shared fake starts each case with an empty workspace: what earlier cases made is gone.
  void ClearWorkspace() {
    json::Json ws = rig_->Workspace();
    for (const auto& f : ws["folders"]) {
      if (f["pid"] == 0) (void)rig_->fake().DeleteFolder(testing::kRigWorkspace, f["id"].get<int64_t>());
    }
    json::Json rest = rig_->Workspace();  // what the folders did not take with them
    for (const auto& l : rest["literatures"]) {
      (void)rig_->fake().DeleteLiterature(testing::kRigWorkspace, l["id"].get<int64_t>());
    }
  }

  Deps MakeDeps(storage::Store* store, std::shared_ptr<ServerAPI> api, std::shared_ptr<Uploader> uploader) {
    Deps d;
    d.source_id = "zotero";
    d.source_name = "Zotero";
    d.server_instance = session_->instance;
    d.session = session_.get();
    d.workspace_id = testing::kRigWorkspace;
    d.api = std::move(api);
    d.uploader = std::move(uploader);
    d.store = store;
    d.types = mapping::LoadTypeTableForSource("", "zotero").table;
    d.whitelist = {".pdf", ".docx", ".epub"};
    d.default_folder_name = "来自 {source}";
    d.sleeper = &sleeper_;
    return d;
  }

  Result<std::unique_ptr<storage::Store>> OpenStore() { return storage::Open(JoinPath(dir_->path(), "data"), "", 0); }

  RunOutcome Sync(storage::Store* store, std::string_view mode) {
    Engine engine(MakeDeps(store, rig_->api(), rig_->uploader()));
    return engine.Run(Context::Background(), mode);
  }

  // Exactly one cloud literature per unit, mapped to it and post-processed, tags linked and
  // metadata asked for; no literature and no folder that no unit accounts for.
  void ExpectInvariant(storage::Store& store) {
    json::Json ws = rig_->Workspace();
    std::map<std::string, std::vector<json::Json>> by_name;
    for (const auto& l : ws["literatures"]) by_name[l["name"].get<std::string>()].push_back(l);
    EXPECT_EQ(ws["literatures"].size(), expected_.size()) << ws["literatures"].dump();
    const storage::Scope scope{"zotero", session_->instance, testing::kRigWorkspace, 0, ""};
    for (const Expected& want : expected_) {
      SCOPED_TRACE(want.key);
      auto found = by_name.find(want.name);
      ASSERT_NE(found, by_name.end()) << "missing in the cloud";
      ASSERT_EQ(found->second.size(), 1u) << "duplicated in the cloud";
      const json::Json& lit = found->second[0];
      auto m = store.GetMappingPost(scope, want.key);
      ASSERT_TRUE(m) << m.error().Text();
      ASSERT_TRUE(m->has_value()) << "not mapped";
      EXPECT_EQ((*m)->LiteratureID, lit["id"].get<int64_t>());
      EXPECT_TRUE((*m)->PostDone);
      EXPECT_GE(lit["metadata_requests"].get<int>(), 1);
      std::set<std::string> tags;
      for (const auto& t : lit["tags"]) tags.insert(t.is_string() ? t.get<std::string>() : t["name"].get<std::string>());
      EXPECT_EQ(tags, want.tags);
    }
    std::set<std::pair<int64_t, std::string>> folders;
    for (const auto& f : ws["folders"]) {
      EXPECT_TRUE(folders.emplace(f["pid"].get<int64_t>(), f["name"].get<std::string>()).second)
          << "duplicate folder " << f.dump();
    }
    EXPECT_EQ(folders.size(), 3u);
    std::set<std::string> tag_names;
    for (const auto& t : ws["tags"]) EXPECT_TRUE(tag_names.insert(t["name"].get<std::string>()).second) << t.dump();
  }

  static CloudRig* rig_;
  static int case_number_;
  std::unique_ptr<logging::CaptureLog> log_;
  std::unique_ptr<TestDir> dir_;
  std::unique_ptr<testing::FakeSession> session_;
  std::vector<Expected> expected_;
  RecordingSleeper sleeper_;
};

CloudRig* ReliabilityTest::rig_ = nullptr;
int ReliabilityTest::case_number_ = 0;

struct FaultCase {
  std::string route;
  std::string kind;
  Fault fault;
};

std::vector<FaultCase> AllFaults() {
  const std::vector<std::string> routes = {"FolderList",    "FolderAdd",      "UploadPrecheck",   "AttachmentExists",
                                           "GetStsToken",   "OssPut",         "LiteratureAdd",    "TagList",
                                           "TagAdd",        "SetLiteratureTag", "SupplementMetaData"};
  // Each fault is queued three times: enough to outlast the retries of a retried call, and to
  // hit several units of a call that is not retried.
  const std::vector<std::pair<std::string, Fault>> kinds = {
      {"500", Fault::Status(500, "internal error").Times(3)},
      {"refusal", Fault::Status(200, R"({"code":500,"msg":"系统繁忙","data":null})").Times(3)},
      {"close", Fault::Close().Times(3)},
      {"504-after-effect", Fault::StatusAfterEffect(504).Times(3)},
      {"close-after-effect", Fault::CloseAfterEffect().Times(3)},
      {"stall-after-effect", Fault::StallAfterEffect(kStall).Times(3)},
  };
  std::vector<FaultCase> cases;
  for (const auto& route : routes) {
    for (const auto& [kind, fault] : kinds) {
      // Object storage speaks no envelope.
      if (route == "OssPut" && kind == "refusal") continue;
      cases.push_back({route, kind, fault});
    }
  }
  return cases;
}

TEST_F(ReliabilityTest, EveryFaultOnTheRoadIsRecoveredWithoutLossOrDuplicate) {
  for (const FaultCase& c : AllFaults()) {
    SCOPED_TRACE(c.route + " " + c.kind);
    TearDown();
    SetUp();
    auto store = OpenStore();
    ASSERT_TRUE(store) << store.error().Text();
    ASSERT_TRUE(rig_->fake().AddFault(c.route, c.fault));
    (void)Sync(store->get(), mode::kFull);
    rig_->fake().ClearFaults();
    auto recovery = Sync(store->get(), mode::kIncremental);
    ASSERT_FALSE(recovery.error) << recovery.error->Text() << "\n" << log_->Text();
    EXPECT_EQ(recovery.failed, 0) << recovery.first_failure;
    ExpectInvariant(**store);
    if (HasFailure()) {
      ADD_FAILURE() << log_->Text();
      return;
    }
  }
}

TEST_F(ReliabilityTest, AnAddWhoseAnswerIsLostWhileTheFolderCannotBeReadIsRecovered) {
  const std::vector<std::pair<std::string, Fault>> listing = {
      {"500", Fault::Status(500, "internal error")},
      {"504", Fault::Status(504, "gateway time-out")},
      {"close", Fault::Close()},
      {"stall", Fault::StallAfterEffect(kStall)},
  };
  for (const auto& [kind, fault] : listing) {
    for (int times : {1, 3}) {
      SCOPED_TRACE(kind + " x" + std::to_string(times));
      // The article's add (the first add of the run) is answered 504 after it took effect.
      TearDown();
      SetUp();
      auto store = OpenStore();
      ASSERT_TRUE(store);
      ASSERT_TRUE(rig_->fake().AddFault("LiteratureAdd", Fault::StatusAfterEffect(504)));
      Fault f = fault;
      ASSERT_TRUE(rig_->fake().AddFault("LiteratureByFolder", f.Times(times)));
      (void)Sync(store->get(), mode::kFull);
      rig_->fake().ClearFaults();
      auto recovery = Sync(store->get(), mode::kIncremental);
      ASSERT_FALSE(recovery.error) << recovery.error->Text();
      ExpectInvariant(**store);
      if (HasFailure()) return;
    }
  }
}

// A pause while the cloud stalls the look into the folder after an add's answer was lost ends
// the run at once, without waiting for the look's time-outs and retries; the add's trace lets
// the next run finish the look, so nothing is added twice.
TEST_F(ReliabilityTest, APauseWhileTheLookAfterALostAnswerStallsEndsTheRunAtOnce) {
  auto store = OpenStore();
  ASSERT_TRUE(store) << store.error().Text();
  // The article's add takes effect but its answer is lost; the folder's listing then stalls.
  ASSERT_TRUE(rig_->fake().AddFault("LiteratureAdd", Fault::StatusAfterEffect(504)));
  auto listing = rig_->fake().Hold("LiteratureByFolder", fakecloud::HoldPoint::kBeforeEffect);
  ASSERT_TRUE(listing);
  Context ctx = Context::Background().WithCancel();
  std::jthread pause([&] {
    if ((*listing)->AwaitArrivals(1)) ctx.Cancel();
  });
  Engine engine(MakeDeps(store->get(), rig_->api(), rig_->uploader()));
  auto out = engine.Run(ctx, mode::kFull);
  EXPECT_EQ((*listing)->Arrivals(), 1) << "the look was not tried again";
  EXPECT_EQ((*listing)->Waiting(), 1) << "the run ended while the cloud still held the look";
  pause.join();
  rig_->fake().ClearHolds();
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->SameAs(ErrCanceled())) << out.error->Text();
  EXPECT_EQ(out.status, "cancelled");
  EXPECT_EQ(out.failed, 0);

  auto recovery = Sync(store->get(), mode::kIncremental);
  ASSERT_FALSE(recovery.error) << recovery.error->Text();
  ExpectInvariant(**store);
}

// A cloud API that ends the process right after the `exit_after`-th literature add succeeded,
// before the engine could write its mapping.
class ExitAfterAdd : public ServerAPI {
 public:
  ExitAfterAdd(std::shared_ptr<ServerAPI> inner, int exit_after) : inner_(std::move(inner)), exit_after_(exit_after) {}
  Result<int64_t> LiteratureAdd(const Context& ctx, const mapping::AddDocumentDTO& dto) override {
    auto r = inner_->LiteratureAdd(ctx, dto);
    if (r && ++adds_ == exit_after_) ::_exit(0);
    return r;
  }
  Result<folioscribe::DedupeResult> AttachmentExists(const Context& c, std::string_view s, std::string_view m) override {
    return inner_->AttachmentExists(c, s, m);
  }
  Result<folioscribe::Folder> FolderAdd(const Context& c, int64_t w, std::string_view n, int64_t p) override {
    return inner_->FolderAdd(c, w, n, p);
  }
  Result<std::vector<folioscribe::Folder>> FolderList(const Context& c, int64_t w) override { return inner_->FolderList(c, w); }
  Result<folioscribe::StsCredentials> GetStsToken(const Context& c) override { return inner_->GetStsToken(c); }
  Result<> LiteratureAttachmentReplace(const Context& c, int64_t id, const folioscribe::AttachmentReplaceDTO& d) override {
    return inner_->LiteratureAttachmentReplace(c, id, d);
  }
  Result<folioscribe::BatchAddResult> LiteratureBatchAdd(const Context& c,
                                                         const std::vector<mapping::AddDocumentDTO>& d) override {
    return inner_->LiteratureBatchAdd(c, d);
  }
  Result<std::vector<folioscribe::LiteratureBrief>> LiteratureByFolder(const Context& c, int64_t f) override {
    return inner_->LiteratureByFolder(c, f);
  }
  Result<> SetLiteratureTag(const Context& c, int64_t l, int64_t t) override { return inner_->SetLiteratureTag(c, l, t); }
  Result<> SupplementMetaData(const Context& c, int64_t l) override { return inner_->SupplementMetaData(c, l); }
  Result<int64_t> TagAdd(const Context& c, std::string_view n) override { return inner_->TagAdd(c, n); }
  Result<std::vector<folioscribe::TagVO>> TagList(const Context& c) override { return inner_->TagList(c); }
  Result<folioscribe::Precheck> UploadPrecheck(const Context& c, int64_t n, int64_t b) override {
    return inner_->UploadPrecheck(c, n, b);
  }
  Result<folioscribe::Quota> UploadQuota(const Context& c) override { return inner_->UploadQuota(c); }

 private:
  std::shared_ptr<ServerAPI> inner_;
  int exit_after_;
  int adds_ = 0;
};

TEST_F(ReliabilityTest, AProcessStoppedBetweenAnAddAndItsMappingIsRecoveredByTheNextProcess) {
  for (int exit_after : {1, 4}) {
    SCOPED_TRACE(exit_after);
    TearDown();
    SetUp();
    // The first process: its own store and cloud client, ended by the add hook. Nothing of it
    // is shared with this process but the files and the fake cloud.
    pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      // Its calls are given time enough on a loaded machine: an add that timed out would be
      // settled by a folder listing instead of reaching the hook.
      auto conn = CloudRig::ConnectTo(rig_->fake().GatewayURL(), std::chrono::seconds(30));
      if (!conn) ::_exit(3);
      auto store = OpenStore();
      if (!store) ::_exit(4);
      Engine engine(MakeDeps(store->get(), std::make_shared<ExitAfterAdd>(conn->api, exit_after), conn->uploader));
      RunOutcome ran = engine.Run(Context::Background(), mode::kFull);
      // The hook never fired: say how the run ended instead.
      std::fprintf(stderr, "first process: run ended with status %s, %lld uploaded, %lld failed (%s)%s%s\n",
                   ran.status.c_str(), static_cast<long long>(ran.uploaded), static_cast<long long>(ran.failed),
                   ran.first_failure.c_str(), ran.error ? ": " : "", ran.error ? ran.error->Text().c_str() : "");
      ::_exit(5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(rig_->Workspace()["literatures"].size(), static_cast<size_t>(exit_after));

    // The next process: a new engine on the reopened store.
    auto store = OpenStore();
    ASSERT_TRUE(store) << store.error().Text();
    auto recovery = Sync(store->get(), mode::kIncremental);
    ASSERT_FALSE(recovery.error) << recovery.error->Text();
    ExpectInvariant(**store);
    if (HasFailure()) {
      ADD_FAILURE() << log_->Text();
      return;
    }
  }
}

}  // namespace
}  // namespace qb::syncengine
