// The skeleton of a run: reading, cursor, task record, counts, events and how a run ends.
#include <gtest/gtest.h>

#include <map>

#include "auth/errors.h"
#include "base/files.h"
#include "base/format.h"
#include "engine_fixture.h"
#include "syncengine/errors.h"

namespace qb::syncengine {
namespace {

using testing::EngineTest;
using testing::MakeItem;
using testing::NetworkFailure;
using testing::Refusal;

class RunTest : public EngineTest {
 protected:
  void SetUp() override { Library(); }
  // A small library: a journal article with a PDF in collection C1, a web page, a book without
  // file, a note (unsyncable).
  void Library() {
    Fresh();
    session_->collections = {{"C1", "Physics", "", 1}};
    session_->Add(MakeItem("JA", "Quantum", "journalArticle", 10, {"C1"}, {"qm"},
                           {session_->AddFile("PA", "quantum.pdf", "%PDF quantum")}));
    session_->Add(MakeItem("WP", "Blog", "webpage", 11));
    session_->Add(MakeItem("BK", "Book", "book", 12));
    auto note = MakeItem("NT", "Note", "note", 13);
    session_->Add(note);
  }
};

TEST_F(RunTest, FullRunCreatesRecordsAndAnIncrementalRunReadsOnlyChanges) {
  auto first = RunMode(mode::kFull);
  ASSERT_FALSE(first.error) << first.error->Text();
  EXPECT_EQ(first.status, "completed");
  EXPECT_EQ(first.total, 3);
  EXPECT_EQ(first.uploaded, 2);  // the article and the web page
  EXPECT_EQ(first.skipped, 1);   // the book has no file
  EXPECT_EQ(first.failed, 0);

  // Cloud: the container, the collection folder under it, two literatures.
  ASSERT_EQ(api_->folders.size(), 2u);
  const auto& container = api_->folders.begin()->second;
  EXPECT_EQ(container.name, "来自 Zotero");
  EXPECT_EQ(container.pid, 0);
  const auto& physics = std::next(api_->folders.begin())->second;
  EXPECT_EQ(physics.name, "Physics");
  EXPECT_EQ(physics.pid, container.id);
  auto article = api_->Named("Quantum");
  ASSERT_EQ(article.size(), 1u);
  EXPECT_EQ(article[0]->folder_id, physics.id);
  EXPECT_EQ(article[0]->dto.type, 1);
  EXPECT_TRUE(article[0]->dto.file_name.ends_with(".pdf"));
  EXPECT_EQ(article[0]->metadata_requests, 1);
  auto web = api_->Named("Blog");
  ASSERT_EQ(web.size(), 1u);
  EXPECT_EQ(web[0]->folder_id, container.id);
  EXPECT_EQ(web[0]->dto.file_path, "https://example.org/WP");
  EXPECT_EQ(web[0]->dto.file_type, "web");
  ASSERT_EQ(api_->tags.size(), 1u);
  EXPECT_TRUE(api_->tag_links.contains({article[0]->id, api_->tags.begin()->first}));

  // Store: mappings done, the article's fingerprint, task items, cursor.
  auto m = Mapping("JA");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->LiteratureID, article[0]->id);
  EXPECT_TRUE(m->PostDone);
  auto fp = store_->GetMappingAttachment(Scope(), "JA");
  ASSERT_TRUE(fp && *fp);
  EXPECT_EQ((*fp)->Size, 12);
  EXPECT_EQ((*fp)->MD5.size(), 32u);
  EXPECT_GT((*fp)->ModTime, 0);
  auto task = Task(first.task_id);
  EXPECT_EQ(task.Mode, "full");
  EXPECT_EQ(task.Status, "completed");
  EXPECT_EQ(task.Total, 3);
  EXPECT_EQ(task.Uploaded, 2);
  EXPECT_EQ(task.Skipped, 1);
  auto items = TaskItems(first.task_id);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].SourceKey, "JA");
  EXPECT_EQ(items[0].Status, "uploaded");
  EXPECT_TRUE(items[0].PostDone);
  EXPECT_EQ(items[2].SourceKey, "BK");
  EXPECT_EQ(items[2].Status, "skipped");
  auto cursor = store_->GetCursor(Scope());
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->ItemsVersion, 13);
  EXPECT_EQ(cursor->ScopeSignature, ScopeSignature(std::nullopt, {}, {}));

  // Incremental with nothing changed: reads from the cursor, nothing to do, completes.
  session_->pages.clear();
  api_->calls.clear();
  auto idle = RunMode(mode::kIncremental);
  ASSERT_FALSE(idle.error) << idle.error->Text();
  EXPECT_EQ(idle.status, "completed");
  EXPECT_EQ(idle.total, 0);
  ASSERT_FALSE(session_->pages.empty());
  EXPECT_EQ(session_->pages.front(), (std::pair<int64_t, int>{13, 0}));
  EXPECT_EQ(api_->Count("LiteratureAdd"), 0);
  EXPECT_EQ(listener_.With("progress:").back(), "progress:0/0");

  // One edited item: only it becomes a unit, and it is already synced.
  session_->Find("JA")->version = 20;
  session_->Find("JA")->title = "Quantum, edited";
  auto second = RunMode(mode::kIncremental);
  ASSERT_FALSE(second.error) << second.error->Text();
  EXPECT_EQ(second.total, 1);
  EXPECT_EQ(second.skipped, 1);
  EXPECT_EQ(api_->literatures.size(), 2u);
  EXPECT_EQ(store_->GetCursor(Scope())->ItemsVersion, 20);
}

TEST_F(RunTest, TheCursorBelongsToItsScopeSignature) {
  ASSERT_FALSE(RunMode(mode::kIncremental).error);
  EXPECT_EQ(session_->pages.front().first, 0);  // no cursor yet

  struct Case {
    std::string name;
    std::string mode;
    std::optional<KeySet> filter;
    bool rescan;
    int64_t want_since;
  };
  const std::vector<Case> cases = {
      {"same scope", "incremental", std::nullopt, false, 13},
      {"another scope", "incremental", KeySet{{"C1", true}}, false, 0},
      {"rescan", "incremental", std::nullopt, true, 0},
      {"full", "full", std::nullopt, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session_->pages.clear();
    Deps deps = MakeDeps();
    deps.collection_filter = c.filter;
    Engine engine(deps);
    auto out = c.rescan ? engine.RunWithRescan(Context::Background(), c.mode) : engine.Run(Context::Background(), c.mode);
    ASSERT_FALSE(out.error) << out.error->Text();
    EXPECT_EQ(session_->pages.front().first, c.want_since);
    // Only a run that continues from its cursor reads the whole scope a second time.
    bool read_twice = false;
    for (size_t i = 1; i < session_->pages.size(); ++i) read_twice = read_twice || session_->pages[i].first == 0;
    EXPECT_EQ(read_twice, c.want_since > 0);
    // A run stores its own scope's signature in the cursor of its target folder.
    if (c.filter) {
      ASSERT_FALSE(RunMode(mode::kIncremental).error);  // restore the whole scope's cursor
    }
  }
}

TEST_F(RunTest, FinalStatusFollowsTheCounts) {
  struct Case {
    std::string name;
    int refusals;  // literature adds refused
    std::string want_status;
  };
  const std::vector<Case> cases = {
      {"every unit failed", 2, "failed"},
      {"one failed, one uploaded", 1, "partial-failed"},
      {"nothing failed", 0, "completed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library();  // a fresh store, library and cloud
    api_->AddFault("LiteratureAdd", Refusal(500, "配额不足"), false, c.refusals);
    auto out = RunMode(mode::kFull);
    ASSERT_FALSE(out.error) << out.error->Text();  // failed units do not fail the run
    EXPECT_EQ(out.status, c.want_status);
    auto task = Task(out.task_id);
    EXPECT_EQ(task.Status, c.want_status);
    EXPECT_EQ(task.Failed, c.refusals);
    if (c.refusals > 0) {
      EXPECT_EQ(task.ErrorMessage,
                std::to_string(c.refusals) + " 条同步失败：文献入库失败: folioscribe: business error code=500: 配额不足");
    } else {
      EXPECT_EQ(task.ErrorMessage, "");
    }
    // The cursor moves on: failed units come back through the carried failures.
    EXPECT_EQ(store_->GetCursor(Scope())->ItemsVersion, 13);
  }
}

TEST_F(RunTest, ListenerHearsPhasesProgressAndEveryUnitInOrder) {
  Deps deps = MakeDeps();
  deps.batch_size = 2;
  auto out = RunMode(mode::kFull, deps);
  ASSERT_FALSE(out.error);
  std::vector<std::string> want = {
      "phase:fetch",
      "skipped:NT:unsyncable",
      "item:NT:skipped:unsyncable",
      "phase:folders",
      "phase:precheck",
      "phase:upload",
      "progress:0/3",
      "item:JA:uploaded:",
      "item:WP:uploaded:",
      "progress:2/3",
      "skipped:BK:no-attachment",
      "item:BK:skipped:no-attachment",
      "progress:3/3",
  };
  std::vector<std::string> got;
  for (const auto& l : listener_.lines) {
    if (!l.starts_with("retry:")) got.push_back(l);
  }
  EXPECT_EQ(got, want);
  EXPECT_GT(listener_.upload_bytes_reports, 0);
}

TEST_F(RunTest, UnitsWithoutAUsableFileAreSkippedWithTheirReasonOrAddedWithoutFile) {
  Fresh();
  auto txt = session_->AddFile("TX", "notes.txt", "plain");
  session_->Add(MakeItem("NF", "No file", "journalArticle", 1));
  session_->Add(MakeItem("WL", "Only text", "journalArticle", 2, {}, {}, {txt}));
  session_->Add(MakeItem("PG", "Page", "webpage", 3));
  session_->Add(MakeItem("BP", "Book", "book", 4, {}, {}, {session_->AddFile("BA", "b.pdf", "%PDF b")}));
  auto out = RunMode(mode::kFull);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(listener_.With("skipped:"), (std::vector<std::string>{"skipped:NF:no-attachment",
                                                                    "skipped:WL:attachment-not-in-whitelist"}));
  auto items = TaskItems(out.task_id);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1].Status, "skipped");
  EXPECT_FALSE(items[1].PostDone);
  EXPECT_EQ(items[1].LiteratureID, 0);
  std::map<std::string, std::string> reasons;
  for (const auto& item : items) {
    if (item.Status == "skipped") reasons[item.SourceKey] = item.Message;
  }
  EXPECT_EQ(reasons, (std::map<std::string, std::string>{{"NF", "no-attachment"}, {"WL", "attachment-not-in-whitelist"}}))
      << "the task's record says why each item was skipped";
  EXPECT_EQ(api_->literatures.size(), 2u);  // the page as a link, the book with its file

  // Attachments skipped: every unit is added without a file.
  Fresh();
  session_->Add(MakeItem("BP", "Book", "book", 4, {}, {}, {session_->AddFile("BA", "b.pdf", "%PDF b")}));
  session_->Add(MakeItem("NF", "No file", "journalArticle", 1));
  Deps deps = MakeDeps();
  deps.skip_attachments = true;
  auto bare = RunMode(mode::kFull, deps);
  EXPECT_EQ(bare.uploaded, 2);
  EXPECT_EQ(api_->Count("Put"), 0);
  EXPECT_TRUE(api_->prechecks.empty());
  for (const auto& [id, lit] : api_->literatures) {
    EXPECT_EQ(lit.dto.file_name, "");
    EXPECT_EQ(lit.dto.file_size, 0);
  }
}

// Records of skipped units wait across batches and go to the store a thousand at a time: each
// unit still leaves one row, in unit order, and a run that ends early writes those that wait.
TEST_F(RunTest, SkippedUnitsRecordsWaitAcrossBatchesAndAreWrittenInOrder) {
  struct Case {
    const char* name;
    int cancel_at;  // the progress count after which the run is cancelled; 0 for none
    size_t want_rows;
  };
  const Case cases[] = {{"completed", 0, 1250}, {"cancelled", 1100, 1100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    std::vector<std::string> keys;
    for (int i = 0; i < 1250; ++i) {
      keys.push_back(Sprintf("K%04d", i));
      session_->Add(MakeItem(keys.back(), "No file " + keys.back(), "journalArticle", i + 1));
    }
    Context ctx = Context::Background().WithCancel();
    std::map<std::string, size_t> rows_at;  // rows in the store at each progress report
    int64_t task_id = 0;
    listener_.on_line = [&](const std::string& line) {
      if (!line.starts_with("progress:") || line.starts_with("progress:0/")) return;
      if (task_id == 0) task_id = store_->ListTasks(1, 0)->front().ID;
      rows_at[line] = TaskItems(task_id).size();
      if (c.cancel_at > 0 && line.starts_with(Sprintf("progress:%d/", c.cancel_at))) ctx.Cancel();
    };
    Deps deps = MakeDeps();
    deps.batch_size = 100;
    auto out = RunMode(mode::kFull, deps, ctx);
    listener_.on_line = nullptr;
    EXPECT_EQ(rows_at["progress:900/1250"], 0u);
    EXPECT_EQ(rows_at["progress:1000/1250"], 1000u);
    EXPECT_EQ(rows_at["progress:1100/1250"], 1000u);
    auto items = TaskItems(out.task_id);
    ASSERT_EQ(items.size(), c.want_rows);
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].SourceKey, keys[i]);
      EXPECT_EQ(items[i].Status, "skipped");
      EXPECT_EQ(items[i].Message, "no-attachment");
    }
  }
}

TEST_F(RunTest, PagesAdvanceByWhatTheyConsumed) {
  // A channel whose pages report no consumed rows, or end early although full.
  class ScriptedPages : public testing::FakeSession {
   public:
    using FakeSession::FakeSession;
    std::vector<datasource::ItemPage> script;
    std::vector<int> starts;
    Result<datasource::ItemPage> Items(const Context&, int64_t, int start, int) override {
      starts.push_back(start);
      if (script.empty()) return datasource::ItemPage{};
      auto page = script.front();
      script.erase(script.begin());
      return page;
    }
  };
  Fresh();
  ScriptedPages pages(JoinPath(dir_->path(), "scripted"));
  pages.script = {
      {{MakeItem("A", "a", "webpage", 5), MakeItem("B", "b", "webpage", 6)}, 0, 6, true},  // counted by items
      {{MakeItem("C", "c", "webpage", 9)}, 2, 9, false},                                   // full but the last
      {{MakeItem("D", "d", "webpage", 12)}, 1, 12, true},                                  // never asked for
  };
  Deps deps = MakeDeps();
  deps.session = &pages;
  deps.batch_size = 2;
  auto out = RunMode(mode::kFull, deps);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(pages.starts, (std::vector<int>{0, 2}));
  EXPECT_EQ(out.total, 3);
  EXPECT_EQ(store_->GetCursor(Scope())->ItemsVersion, 9);
}

TEST_F(RunTest, AFallbackTypeIsCountedAndReportedOnce) {
  session_->Add(MakeItem("RP", "Report", "report", 14, {}, {}, {session_->AddFile("RA", "r.pdf", "report")}));
  auto out = RunMode(mode::kFull);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(out.fallback, 1);
  EXPECT_EQ(listener_.With("fallback:"), std::vector<std::string>{"fallback:1"});
  for (const auto& item : TaskItems(out.task_id)) {
    if (item.SourceKey == "RP") {
      EXPECT_EQ(item.Message, "FALLBACK_TYPE");
    }
  }
  EXPECT_EQ(api_->Named("Report")[0]->dto.type, 1);
}

TEST_F(RunTest, CancellationEndsTheRunWithTheCancellationItself) {
  // Cancelled while the first unit's add is on its way: the run stops before the next unit.
  Context ctx = Context::Background().WithCancel();
  int adds = 0;
  api_->before = [&](const std::string& op) {
    if (op == "LiteratureAdd" && ++adds == 1) ctx.Cancel();
  };
  auto out = RunMode(mode::kFull, std::nullopt, ctx);
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->SameAs(ErrCanceled()));
  EXPECT_EQ(out.status, "cancelled");
  auto task = Task(out.task_id);
  EXPECT_EQ(task.Status, "cancelled");
  EXPECT_EQ(task.ErrorMessage, "context canceled");
  EXPECT_EQ(api_->Count("LiteratureAdd"), 1);
  // No cursor: the next incremental run starts from where the last complete run left off.
  EXPECT_EQ(store_->GetCursor(Scope())->ItemsVersion, 0);
}

// However a run ends, its task keeps the counts of what the run did up to there, the same that
// the run reported (the history and the overview read them from the task).
TEST_F(RunTest, TheTaskKeepsTheRunsCountsHoweverTheRunEnds) {
  struct Case {
    const char* name;
    bool cancel;  // else the session ends
    const char* status;
  };
  const Case cases[] = {{"cancelled", true, "cancelled"}, {"failed", false, "failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library();
    // The article goes up; the run ends as the web page's add begins.
    Context ctx = Context::Background().WithCancel();
    api_->before = [&, adds = 0](const std::string& op) mutable {
      if (op != "LiteratureAdd" || ++adds != 2) return;
      if (c.cancel) {
        ctx.Cancel();
      } else {
        api_->AddFault("LiteratureAdd", auth::ErrNoSession());
      }
    };
    auto out = RunMode(mode::kFull, std::nullopt, ctx);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.uploaded, 1);
    auto task = Task(out.task_id);
    EXPECT_EQ(task.Status, c.status);
    EXPECT_EQ(task.Total, out.total);
    EXPECT_EQ(task.Total, 3);
    EXPECT_EQ(task.Uploaded, 1);
    EXPECT_EQ(task.Skipped, out.skipped);
    EXPECT_EQ(task.Failed, out.failed);
  }
}

TEST_F(RunTest, CancellationBetweenLibraryPagesIsObserved) {
  // Cancelled while the second page is read: no third page is asked for.
  Context ctx = Context::Background().WithCancel();
  Deps deps = MakeDeps();
  deps.batch_size = 1;
  session_->on_page = [&, pages = 0](int) mutable {
    if (++pages == 2) ctx.Cancel();
  };
  auto out = RunMode(mode::kFull, deps, ctx);
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->SameAs(ErrCanceled()));
  EXPECT_EQ(out.status, "cancelled");
  EXPECT_LE(session_->pages.size(), 2u);
  EXPECT_EQ(api_->Count("LiteratureAdd"), 0);
}

TEST_F(RunTest, AGoneSessionEndsTheRunAtOnceWithoutFailingTheOtherUnits) {
  api_->AddFault("AttachmentExists", auth::ErrNoSession(), false, 5);
  auto out = RunMode(mode::kFull);
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->Is(auth::ErrNoSession()));
  EXPECT_EQ(out.status, "failed");
  EXPECT_EQ(out.failed, 0);
  EXPECT_EQ(api_->Count("AttachmentExists"), 1);  // not retried
  EXPECT_EQ(api_->Count("LiteratureAdd"), 0);
  EXPECT_TRUE(TaskItems(out.task_id).empty());
  EXPECT_EQ(store_->GetCursor(Scope())->ItemsVersion, 0);
}

TEST_F(RunTest, AWholeRunErrorFinishesItsTaskOrLeavesNoneWhenItCameFirst) {
  session_->items_error = Error("zotero: database is locked");
  auto out = RunMode(mode::kFull);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->Text(), "syncengine: fetch item failed: zotero: database is locked");
  // The read comes after the task is made, so this run's task is finished "failed".
  EXPECT_EQ(Task(out.task_id).Status, "failed");

  BreakTable("sync_cursor");
  auto no_cursor = RunMode(mode::kFull);
  ASSERT_TRUE(no_cursor.error);
  EXPECT_EQ(no_cursor.task_id, 0);
  EXPECT_EQ(no_cursor.status, "");
}

// An incremental run reads the cloud tree before the library: a failing tree read ends the run
// before the library is read, a failing library read after the tree was read; either way with
// its own error and a failed task.
TEST_F(RunTest, AnIncrementalRunReadsTheCloudTreeBeforeTheLibrary) {
  struct Case {
    const char* name;
    bool tree_fails;  // else the library read fails
    const char* want_error;
    size_t want_pages;
    int want_tree_reads;
  };
  const Case cases[] = {
      {"tree read fails", true, "syncengine: fetch server directory failed: folioscribe: business error code=500: 繁忙", 0,
       1},
      {"library read fails", false, "syncengine: fetch item failed: zotero: database is locked", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library();
    if (c.tree_fails) api_->AddFault("FolderList", Refusal(500, "繁忙"));
    else session_->items_error = Error("zotero: database is locked");
    auto out = RunMode(mode::kIncremental);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->Text(), c.want_error);
    EXPECT_EQ(Task(out.task_id).Status, "failed");
    EXPECT_EQ(session_->pages.size(), c.want_pages);
    EXPECT_EQ(api_->Count("FolderList"), c.want_tree_reads);
  }
}

TEST_F(RunTest, RetryTakesUpTheFailedUnitsOfTheScope) {
  api_->AddFault("LiteratureAdd", Refusal(500, "繁忙"), false, 2);
  auto first = RunMode(mode::kFull);
  ASSERT_EQ(first.failed, 2);

  // Keys that match no failed unit: no task.
  {
    Engine engine(MakeDeps());
    auto none = engine.RetryFailed(Context::Background(), {"NOPE"}, false);
    ASSERT_FALSE(none.error);
    EXPECT_EQ(none.task_id, 0);
  }
  listener_.lines.clear();
  const size_t prechecks = api_->prechecks.size();
  Engine engine(MakeDeps());
  auto retry = engine.RetryFailed(Context::Background(), {}, true);
  ASSERT_FALSE(retry.error) << retry.error->Text();
  EXPECT_EQ(retry.status, "completed");
  EXPECT_EQ(retry.total, 2);
  EXPECT_EQ(retry.uploaded, 2);
  auto task = Task(retry.task_id);
  EXPECT_EQ(task.Mode, "retry");
  EXPECT_EQ(task.Uploaded, 2);
  EXPECT_EQ(api_->literatures.size(), 2u);
  EXPECT_EQ(listener_.With("phase:"), (std::vector<std::string>{"phase:folders", "phase:upload"}));
  EXPECT_EQ(api_->prechecks.size(), prechecks) << "a retry asks no pre-check";
}

TEST_F(RunTest, AnItemTheLibraryCouldNotReadFailsAloneAndComesBack) {
  session_->Find("JA")->read_error = "zotero: snapshot read item JA failed: database disk image is malformed";
  auto first = RunMode(mode::kFull);
  ASSERT_FALSE(first.error) << first.error->Text();
  EXPECT_EQ(first.status, "partial-failed");
  EXPECT_EQ(first.uploaded, 1);
  EXPECT_EQ(first.failed, 1);
  const std::string why = "条目读取失败: zotero: snapshot read item JA failed: database disk image is malformed";
  EXPECT_EQ(first.first_failure, why);
  EXPECT_TRUE(api_->Named("Quantum").empty()) << "what could not be read is not sent";

  // Still unreadable: the next incremental run, past the item's version, carries it and fails it
  // again; once it reads, it goes up.
  session_->Add(MakeItem("NW", "Newer", "webpage", 20));
  auto still = RunMode(mode::kIncremental);
  ASSERT_FALSE(still.error) << still.error->Text();
  EXPECT_EQ(still.failed, 1);
  EXPECT_EQ(still.first_failure, why);
  session_->Find("JA")->read_error.clear();
  auto fixed = RunMode(mode::kIncremental);
  ASSERT_FALSE(fixed.error) << fixed.error->Text();
  EXPECT_EQ(fixed.failed, 0);
  EXPECT_EQ(fixed.uploaded, 1);
  EXPECT_EQ(api_->Named("Quantum").size(), 1u);
}

TEST_F(RunTest, RecordsOfTheLibrarysFormerIdentitiesAreItsOwn) {
  session_->instance = "snapshot-aaaaaaaaaaaaaaaa";
  ASSERT_FALSE(RunMode(mode::kIncremental).error);
  const size_t sent = api_->literatures.size();

  // The same library under the identity it has now: nothing is sent again, and the run goes on
  // from the cursor the earlier identity left.
  session_->instance = "srv-library";
  session_->former_instances = {"snapshot-bbbbbbbbbbbbbbbb", "snapshot-aaaaaaaaaaaaaaaa"};
  session_->pages.clear();
  auto again = RunMode(mode::kIncremental);
  ASSERT_FALSE(again.error) << again.error->Text();
  EXPECT_EQ(again.uploaded, 0);
  EXPECT_EQ(api_->literatures.size(), sent);
  EXPECT_EQ(api_->folders.size(), 2u);
  EXPECT_EQ(session_->pages.front().first, 13);
  EXPECT_TRUE(Mapping("JA").has_value());
}

// The library as a copy of its folder elsewhere shows it: the same items, keys and files under
// an identity of its own.
std::unique_ptr<testing::FakeSession> CopyOf(const testing::FakeSession& library, const std::string& dir,
                                             const std::string& instance) {
  auto copy = std::make_unique<testing::FakeSession>(dir);
  copy->instance = instance;
  copy->collections = library.collections;
  copy->items = library.items;
  return copy;
}

constexpr std::string_view kCopyTakenOver = "msg=\"records of a copy of the library taken over\"";

TEST_F(RunTest, ACopyOfTheLibraryInAnotherFolderTakesOverItsRecords) {
  struct Case {
    const char* name;
    bool retry;  // the first thing done with the copy is a retry of the failed items
  };
  for (const Case& c : {Case{"a run", false}, Case{"a retry", true}}) {
    SCOPED_TRACE(c.name);
    Library();
    session_->instance = "snapshot-aaaaaaaaaaaaaaaa";
    api_->AddFault("SupplementMetaData", NetworkFailure(false), false, 3);
    auto first = RunMode(mode::kIncremental);
    ASSERT_FALSE(first.error) << first.error->Text();
    ASSERT_EQ(first.failed, 1);  // the article is added; its metadata is still to be asked for
    ASSERT_EQ(api_->literatures.size(), 2u);

    session_->instance = "snapshot-cccccccccccccccc";
    session_->pages.clear();
    api_->calls.clear();
    const size_t logged = log_->Text().size();
    RunOutcome again;
    if (c.retry) {
      Engine engine(MakeDeps());
      again = engine.RetryFailed(Context::Background(), {}, true);
    } else {
      again = RunMode(mode::kIncremental);
    }
    ASSERT_FALSE(again.error) << again.error->Text();
    EXPECT_EQ(again.failed, 0) << again.first_failure;
    EXPECT_EQ(again.uploaded, 1) << "the article's post-processing, resumed";
    for (const char* op : {"LiteratureAdd", "Put", "AttachmentExists", "FolderAdd", "TagAdd"})
      EXPECT_EQ(api_->Count(op), 0) << op;
    EXPECT_EQ(api_->Count("SupplementMetaData"), 1);
    EXPECT_EQ(api_->literatures.size(), 2u);
    ASSERT_FALSE(session_->pages.empty());
    EXPECT_EQ(session_->pages.front().first, 0) << "the copy reads itself whole";
    for (const char* key : {"JA", "WP"}) EXPECT_TRUE(Mapping(key)) << key;
    EXPECT_NE(log_->Text().find(kCopyTakenOver, logged), std::string::npos);
  }
}

// The original and its copy, both changed since the copy and synced in turn: each version
// counter is its own, so a version the original reached is no version of the copy's. A retry
// made of the original right after the copy's run takes the records back without writing a
// cursor; the original's next run still finds the item it made after the copy, below the
// version the copy's run had reached.
TEST_F(RunTest, TheOriginalOfACopyStillSyncsWhatItMadeAfterTheCopy) {
  session_->instance = "snapshot-aaaaaaaaaaaaaaaa";
  ASSERT_FALSE(RunMode(mode::kIncremental).error);

  auto other = CopyOf(*session_, JoinPath(dir_->path(), "copy"), "snapshot-bbbbbbbbbbbbbbbb");
  other->Add(MakeItem("CP", "Copy's page", "webpage", 30));
  std::swap(session_, other);
  api_->AddFault("LiteratureAdd", Refusal(500, "繁忙"));
  auto copy_run = RunMode(mode::kIncremental);
  ASSERT_FALSE(copy_run.error) << copy_run.error->Text();
  EXPECT_EQ(copy_run.failed, 1) << "the copy's page";
  EXPECT_EQ(api_->literatures.size(), 2u);

  std::swap(session_, other);
  session_->Add(MakeItem("OP", "Original's page", "webpage", 14));
  {
    Engine engine(MakeDeps());
    auto retry = engine.RetryFailed(Context::Background(), {}, true);
    ASSERT_FALSE(retry.error) << retry.error->Text();
    EXPECT_EQ(retry.task_id, 0) << "the copy's page is none of the original's";
  }
  session_->pages.clear();
  auto run = RunMode(mode::kIncremental);
  ASSERT_FALSE(run.error) << run.error->Text();
  EXPECT_EQ(run.uploaded, 1);
  EXPECT_EQ(api_->Named("Original's page").size(), 1u);
  EXPECT_EQ(api_->literatures.size(), 3u);
  EXPECT_EQ(session_->pages.front().first, 0);
}

}  // namespace
}  // namespace qb::syncengine
