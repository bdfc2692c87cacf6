// The library scan over a real Zotero database (Zotero's own schema) read through its snapshot.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/files.h"
#include "datasource/source_unavailable.h"
#include "rig_test.h"
#include "sqlite/sqlite.h"
#include <set>

namespace qb::appsvc::testing {
namespace {

namespace zf = zotero_fixture;
using i18n::T;

class ScanTest : public RigTest {
 protected:
  zf::Library& lib() { return rig_->library(); }
  // ASSERT_TRUE returns only from this helper, so after a failed insert the calling test records
  // the failure and still runs on.
  void Add(const Result<std::string>& r) { ASSERT_TRUE(r.has_value()) << r.error().Text(); }

  // The result points into view.Items and is valid only as long as that view is alive and
  // unchanged. A missing key gives null, so callers assert on it before reading fields.
  const ItemBrief* Find(const LibraryView& view, const std::string& key) {
    auto it = std::find_if(view.Items.begin(), view.Items.end(), [&](const ItemBrief& b) { return b.Key == key; });
    return it == view.Items.end() ? nullptr : &*it;
  }
};

TEST_F(ScanTest, EmptyLibraryGivesAnEmptyView) {
  Add(lib().AddCollection({.name = "Physics", .key = "PHYS2222"}));
  auto view = Ok(svc().Scan(Context::Background()));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->TotalItems, 0);
  // A collection without items is still listed, with a count of zero.
  ASSERT_EQ(view->Collections.size(), 1u);
  EXPECT_EQ(view->Collections[0].Items, 0);
  EXPECT_EQ(view->Channel, "snapshot");
  EXPECT_TRUE(HasPrefix(view->Instance, "snapshot-"));
}

TEST_F(ScanTest, RowsCountsAndAssignments) {
  Add(lib().AddCollection({.name = "Physics", .key = "PHYS2222"}));
  Add(lib().AddCollection({.name = "Quantum", .parent = "PHYS2222", .key = "QUAN2222"}));
  // This one item covers several rules: the stored multipart date must come out as the year 2019,
  // the editor must be left out of the creators, and membership in both a parent and its child
  // collection must be counted in each.
  Add(lib().AddItem({.type = "journalArticle",
                     .fields = {{"title", "Entanglement"}, {"date", zf::MultipartDate("2019-06-00", "June 2019")}},
                     .creators = {zf::OneField("John Bell"), zf::OneField("Alain Aspect"), zf::OneField("An Editor", "editor")},
                     .collections = {"PHYS2222", "QUAN2222"},
                     .key = "ARTC2222"}));
  // The upper-case extension is deliberate: the view reports it as "pdf".
  Add(lib().AddAttachment({.parent = "ARTC2222", .file_name = "paper.PDF", .key = "ATTA2222"}));
  Add(lib().AddItem({.type = "book", .fields = {{"title", "Tables"}}, .key = "BOOK2222"}));
  Add(lib().AddAttachment({.parent = "BOOK2222", .file_name = "tables.xlsx",
                           .content_type = "application/vnd.ms-excel", .key = "ATTB2222"}));
  // The item has no url field, and that is what makes it unsyncable with the reason
  // "web-url-missing".
  Add(lib().AddItem({.type = "webpage", .fields = {{"title", "No link"}}, .key = "WEBP2222"}));
  Add(lib().AddNote("ARTC2222", "<p>a note</p>"));
  Add(lib().AddNote("", "<p>a standalone note</p>"));

  auto view = Ok(svc().Scan(Context::Background()));
  ASSERT_TRUE(view);
  // Seven entries were added besides the collections, but the two attachments do not count either,
  // which leaves the article, the book and the web page.
  EXPECT_EQ(view->TotalItems, 3) << "notes are neither rows nor counts";
  ASSERT_EQ(view->Items.size(), 3u);
  ASSERT_EQ(view->Collections.size(), 2u);
  // Physics stays at 1 although Quantum below it also holds the article; adding the child's count
  // to the parent's would give 2.
  for (const CollectionView& c : view->Collections) EXPECT_EQ(c.Items, 1) << c.Name;
  EXPECT_EQ(view->Assignments.at("ARTC2222"), (std::vector<std::string>{"PHYS2222", "QUAN2222"}));
  // An item in no collection still has an entry, with an empty list; at() would fail if the key
  // were absent.
  EXPECT_TRUE(view->Assignments.at("BOOK2222").empty());

  const ItemBrief* article = Find(*view, "ARTC2222");
  ASSERT_TRUE(article);
  EXPECT_EQ(article->Title, "Entanglement");
  EXPECT_EQ(article->Creators, "John Bell" + T("、") + "Alain Aspect");
  EXPECT_EQ(article->Year, "2019");
  EXPECT_EQ(article->TypeCode, 1);
  EXPECT_TRUE(article->Syncable);
  EXPECT_EQ(article->AttachmentExts, (std::vector<std::string>{"pdf"}));

  const ItemBrief* book = Find(*view, "BOOK2222");
  ASSERT_TRUE(book);
  EXPECT_FALSE(book->Syncable);
  EXPECT_EQ(book->UnsyncReason, "attachment-type");
  EXPECT_EQ(book->UnsyncExt, "xlsx");
  // The type code is set even for an item that cannot be synced.
  EXPECT_EQ(book->TypeCode, 4);

  const ItemBrief* web = Find(*view, "WEBP2222");
  ASSERT_TRUE(web);
  EXPECT_EQ(web->TypeCode, 0);
  EXPECT_FALSE(web->Syncable);
  EXPECT_EQ(web->UnsyncReason, "web-url-missing");

  // Besides returning the view, the scan publishes its counts and channel in the service's state.
  State st = St();
  EXPECT_EQ(st.Env.Items, 3);
  EXPECT_EQ(st.Env.Collections, 2);
  EXPECT_EQ(st.Env.Channel, "snapshot");
  EXPECT_NE(log_->Text().find("library scanned"), std::string::npos);
}

TEST_F(ScanTest, ReadsEveryPage) {
  // One transaction around the inserts spares SQLite a commit for each of the 450 items. It has to
  // be committed before the scan, since other connections do not see uncommitted rows.
  ASSERT_TRUE(lib().Begin().has_value());
  for (int i = 0; i < 450; ++i) {
    Add(lib().AddItem({.type = "book", .fields = {{"title", "Book " + std::to_string(i)}}}));
  }
  ASSERT_TRUE(lib().Commit().has_value());
  auto view = Ok(svc().Scan(Context::Background()));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->TotalItems, 450);
  // The total alone could hide an item read twice in place of one skipped; 450 distinct keys rule
  // that out.
  std::set<std::string> keys;
  for (const ItemBrief& b : view->Items) keys.insert(b.Key);
  EXPECT_EQ(keys.size(), 450u) << "no item read twice across pages";
}

// Each read that fails ends the scan with its step named and its cause kept; the previous view
// and counts stay.
TEST_F(ScanTest, ReadErrorsKeepTheirTypedCause) {
  Add(lib().AddItem({.type = "book", .fields = {{"title", "Kept"}}}));
  // This successful scan publishes a count of 1, the value that must survive the failures below.
  ASSERT_TRUE(svc().Scan(Context::Background()).has_value());

  // A library directory without a database.
  const std::string empty = JoinPath(rig_->data_dir(), "..", "Empty");
  ASSERT_TRUE(MakeDirs(empty).has_value());
  Ok(rig_->store().SetConfig("source.zotero.dir", empty));
  auto open = svc().Scan(Context::Background());
  ASSERT_FALSE(open.has_value());
  EXPECT_TRUE(HasPrefix(open.error().Text(), T("打开数据源失败：")));
  // The step's prefix is added around the cause without losing its type, so the error can still be
  // recognised and put into words that name the directory.
  ASSERT_TRUE(open.error().As<datasource::SourceUnavailableError>());
  EXPECT_EQ(FriendlyError(open.error()),
            T("未找到 {0} 数据目录（{1}）。请先安装并运行一次 {0}，或在设置里把数据目录改成正确路径。", "Zotero", empty));
  // The directory setting is undone here, or the next scans would fail on opening the source and
  // never reach the damaged tables.
  Ok(rig_->store().SetConfig("source.zotero.dir", ""));

  // Renaming a table makes the real query fail inside SQLite while the rows stay intact, so
  // renaming it back restores the library. The prefix tells which read step stopped the scan.
  struct Case {
    const char* name;
    const char* damage;
    const char* repair;
    std::string prefix;
  } cases[] = {
      {"collections", "ALTER TABLE collections RENAME TO collections_gone",
       "ALTER TABLE collections_gone RENAME TO collections", T("读取集合失败：")},
      {"items", "ALTER TABLE itemTypes RENAME TO itemTypes_gone", "ALTER TABLE itemTypes_gone RENAME TO itemTypes",
       T("读取条目失败：")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(lib().Exec(c.damage).has_value());
    auto failed = svc().Scan(Context::Background());
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(HasPrefix(failed.error().Text(), c.prefix)) << failed.error().Text();
    EXPECT_TRUE(failed.error().As<sqlite::SqliteError>()) << "the database's error stays a cause";
    EXPECT_EQ(St().Env.Items, 1) << "nothing is published";
    // The repair has to come before the next case, so that each scan meets just one damaged table
    // and the prefix belongs to that one.
    ASSERT_TRUE(lib().Exec(c.repair).has_value());
  }
}

}  // namespace
}  // namespace qb::appsvc::testing
