/*
 * Exercises the snapshot reader from end to end on databases made by the fixture builder. A test
 * fills a library under data_dir_, usually closes it, opens a session with OpenSnapshot and reads
 * items page by page, directly or through ReadAll. Items come in the order of their effective
 * version, the higher of their own and that of their newest file not in the trash, and that
 * version also decides what an incremental read returns. Sessions work on a private database copy
 * under TMPDIR, while attachment files are read where they lie.
 */
#include "datasource/zotero/snapshot.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/crypto.h"
#include "base/files.h"
#include "base/strings.h"
#include "logging/logger.h"
#include "test_support.h"
#include "zotero_fixture/zotero_fixture.h"

namespace qb::datasource::zotero {
namespace {

namespace fx = qb::zotero_fixture;
using fx::LinkMode;
using fx::MultipartDate;
using fx::OneField;
using fx::Person;

// Each test gets its own temporary directory, so that the snapshot folders it sees are its own.
class SnapshotTestBase {
 protected:
  // TempDir is asked before TMPDIR changes, so root_ lies in the real temporary directory and tmp_
  // inside it. data_dir_ is named but not made: the fixture builder creates it, and one test needs
  // it to be absent.
  void SetUpDirs() {
    root_ = JoinPath(TempDir(), "qb-snapshot-" + HexEncode(RandomBytes(4)));
    tmp_ = JoinPath(root_, "tmp");
    data_dir_ = JoinPath(root_, "Zotero");
    ASSERT_OK(MakeDirs(tmp_));
    const char* old = getenv("TMPDIR");
    // A flag of its own, because an empty TMPDIR and an unset one must be restored differently.
    had_tmpdir_ = old != nullptr;
    // Copied before setenv runs, since the text getenv points to may change with the variable.
    if (old) old_tmpdir_ = old;
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDownDirs() {
    // The environment belongs to the whole process, so a variable left as it is would point later
    // tests at a folder that is about to be removed.
    if (had_tmpdir_) setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else unsetenv("TMPDIR");
    (void)RemoveAll(root_);
  }

  // Snapshot folders present in the temporary directory.
  std::vector<std::string> SnapshotFolders() const {
    std::vector<std::string> found;
    std::error_code ec;
    // With the error code an unreadable folder gives an empty list instead of an exception.
    // Entries come in no fixed order, which does not matter while the tests expect one folder at
    // most.
    for (const auto& entry : std::filesystem::directory_iterator(tmp_, ec))
      if (HasPrefix(entry.path().filename().string(), "folioscribe-snapshot-")) found.push_back(entry.path().string());
    return found;
  }

  std::string Stored(std::string_view key, std::string_view name) const { return JoinPath(data_dir_, "storage", key, name); }

  std::string root_, tmp_, data_dir_;
  bool had_tmpdir_ = false;
  std::string old_tmpdir_;
};

// The directory handling sits in a plain base class so that this parameterised fixture and the
// unparameterised one further down can share it.
class SnapshotTest : public SnapshotTestBase, public ::testing::TestWithParam<fx::Schema> {
 protected:
  void SetUp() override { SetUpDirs(); }
  void TearDown() override { TearDownDirs(); }
};

INSTANTIATE_TEST_SUITE_P(BothSchemas, SnapshotTest, ::testing::Values(fx::Schema::kZotero7, fx::Schema::kZotero10),
                         fx::SchemaTestName);

// A library with one of everything the reader must tell apart. `elsewhere` is a folder outside
// the data directory for a linked file.
Result<> BuildRichLibrary(fx::Library& lib, const std::string& elsewhere) {
  // The Add calls return the new key in their result. This drops the key and keeps the error, so
  // each step can pass a failure on as a plain Result<>.
  auto run = [](auto result) -> Result<> {
    if (!result) return Fail(result.error());
    return {};
  };
  // Collections: a nested pair, and a trashed one with a child of its own.
  if (auto r = run(lib.AddCollection({.name = "研究 Research", .key = "TCPC2222"})); !r) return r;
  if (auto r = run(lib.AddCollection({.name = "Deep Learning", .parent = "TCPC2222", .key = "CHLD2222"})); !r) return r;
  if (auto r = run(lib.AddCollection({.name = "Old", .key = "TRSH2222"})); !r) return r;
  // This collection is not in the trash itself, yet the reader must leave it out because its
  // parent is.
  if (auto r = run(lib.AddCollection({.name = "Under trash", .parent = "TRSH2222", .key = "UNDR2222"})); !r) return r;
  if (auto r = lib.TrashCollection("TRSH2222"); !r) return r;

  // A journal article with creators of every form, two PDFs and what must never show up.
  if (auto r = run(lib.AddItem({.type = "journalArticle",
                                .fields = {{"title", "深度学习综述：方法与应用"},
                                           {"abstractNote", "An abstract.\n"},
                                           {"date", MultipartDate("2017-00-00", "2017")},
                                           {"url", "https://example.org/a"},
                                           {"publicationTitle", "Journal of Tests"},
                                           {"volume", "3"}},
                                .creators = {Person("Smith", "Jane"), OneField("OpenAI Research"),
                                             Person("张", "三", "editor")},
                                .tags = {"ml", "综述"},
                                .collections = {"CHLD2222", "TRSH2222"},
                                .version = 10,
                                .key = "ART22345",
                                .date_added = "2024-01-01 08:00:00"}));
      !r)
    return r;
  // Added later but earlier by date: the order follows dateAdded, not the row or the key.
  if (auto r = run(lib.AddAttachment({.parent = "ART22345", .file_name = "a 论文 final.pdf", .content = "AAA",
                                      .version = 12, .key = "PDFA3333", .date_added = "2024-01-02 10:00:00"}));
      !r)
    return r;
  // Its time of 09:00 puts this file ahead of PDFA3333 at 10:00, although its row and its key both
  // come later. Its version 11 stays below the other's 12, so 12 becomes the article's effective
  // version.
  if (auto r = run(lib.AddAttachment({.parent = "ART22345", .file_name = "b paper.pdf", .content = "BB",
                                      .version = 11, .key = "PDFB2222", .date_added = "2024-01-02 09:00:00"}));
      !r)
    return r;
  // Version 50 is above all others here on purpose: if the trashed file counted, the article would
  // come last instead of first, and with version 50 instead of 12.
  if (auto r = run(lib.AddAttachment({.parent = "ART22345", .file_name = "trashed.pdf", .version = 50,
                                      .key = "PDFT2222", .date_added = "2024-01-02 11:00:00"}));
      !r)
    return r;
  if (auto r = lib.TrashItem("PDFT2222"); !r) return r;
  if (auto r = run(lib.AddNote("ART22345", "<p>child note</p>")); !r) return r;
  // The key of the new annotation is needed as the parent below. The image hangs under an
  // annotation under a PDF, and must not turn up as a file of the article.
  auto annotation = lib.AddAnnotation("PDFA3333", "highlighted");
  if (!annotation) return Fail(annotation.error());
  if (auto r = run(lib.AddAttachment({.parent = *annotation, .link_mode = LinkMode::kEmbeddedImage,
                                      .file_name = "image.png", .content_type = "image/png", .key = "IMGE2222"}));
      !r)
    return r;

  // A book with attachments of every other link mode, one of them missing on disk.
  if (auto r = run(lib.AddItem({.type = "book",
                                .fields = {{"title", "Linked Things"}},
                                .creators = {Person("Doe", "John"), Person("Roe", "", "editor")},
                                .collections = {"TCPC2222"},
                                .version = 20,
                                .key = "BKKK2345"}));
      !r)
    return r;
  // Two of these five reach the book: the saved page and the linked PDF. MISS2222 has no file on
  // disk, RELA2222 has a path relative to a base folder that is not known, and URLA2222 is an
  // address without a file.
  const fx::AttachmentSpec book_files[] = {
      {.parent = "BKKK2345", .link_mode = LinkMode::kImportedUrl, .file_name = "index.html", .content = "<html>",
       .content_type = "text/html", .key = "SNAP2222", .date_added = "2024-02-01 00:00:01"},
      {.parent = "BKKK2345", .link_mode = LinkMode::kLinkedFile, .path = JoinPath(elsewhere, "linked paper.pdf"),
       .content = "LINKED", .key = "LINK2222", .date_added = "2024-02-01 00:00:02"},
      {.parent = "BKKK2345", .link_mode = LinkMode::kImportedFile, .file_name = "missing.pdf", .write_file = false,
       .key = "MISS2222", .date_added = "2024-02-01 00:00:03"},
      {.parent = "BKKK2345", .link_mode = LinkMode::kLinkedFile, .path = "attachments:Papers/rel.pdf",
       .key = "RELA2222", .date_added = "2024-02-01 00:00:04"},
      {.parent = "BKKK2345", .link_mode = LinkMode::kLinkedUrl, .content_type = "text/html",
       .url = "https://example.org/page", .key = "URLA2222", .date_added = "2024-02-01 00:00:05"},
  };
  for (const auto& desc : book_files)
    if (auto r = run(lib.AddAttachment(desc)); !r) return r;

  // Types that keep title, publication title or date under fields of their own.
  if (auto r = run(lib.AddItem({.type = "bookSection",
                                .fields = {{"title", "A Chapter"},
                                           {"bookTitle", "The Book"},
                                           {"date", MultipartDate("2019-06-00", "June 2019")}},
                                .version = 21,
                                .key = "SECT2345"}));
      !r)
    return r;
  // The type has its own name for the publication, proceedingsTitle, which must come out as
  // publicationTitle. No date is set, so the item must have no date field at all.
  if (auto r = run(lib.AddItem({.type = "conferencePaper",
                                .fields = {{"title", "A Talk"}, {"proceedingsTitle", "Proc. of Tests"}},
                                .version = 22,
                                .key = "CNFP2345"}));
      !r)
    return r;
  // Here even the title goes by another name. Its type has no counterpart among the canonical
  // ones, so it also covers "other".
  if (auto r = run(lib.AddItem({.type = "case",
                                .fields = {{"caseName", "Roe v. Wade"},
                                           {"dateDecided", MultipartDate("1973-01-22", "January 22, 1973")}},
                                .creators = {Person("Court", "Supreme", "counsel")},
                                .version = 23,
                                .key = "CASE2345"}));
      !r)
    return r;

  // In the trash, so not in the library.
  if (auto r = run(lib.AddItem({.type = "journalArticle", .fields = {{"title", "Trashed"}}, .version = 24, .key = "TRIT2345"}));
      !r)
    return r;
  // Version 24 is therefore missing from the expected sequence, which goes from 23 to 25.
  if (auto r = lib.TrashItem("TRIT2345"); !r) return r;

  // Parentless: a PDF becomes an item; a web link and a note do not.
  if (auto r = run(lib.AddAttachment({.file_name = "独立 文件.pdf", .content = "ALONE", .collections = {"TCPC2222"},
                                      .tags = {"standalone"}, .version = 25, .key = "ALNE2345"}));
      !r)
    return r;
  // Version 26 is the highest in My Library and belongs to a row the reader drops. The position
  // after a full read must still reach 26, or each later read would fetch the row again.
  if (auto r = run(lib.AddAttachment({.link_mode = LinkMode::kLinkedUrl, .content_type = "text/html",
                                      .url = "https://example.org", .version = 26, .key = "AURL2345"}));
      !r)
    return r;
  if (auto r = run(lib.AddNote("", "<p>standalone note</p>")); !r) return r;

  // Other libraries of the same file: a group (one item even shares a key with My Library's
  // article) and a feed.
  auto group = lib.AddGroupLibrary("Lab group");
  if (!group) return Fail(group.error());
  // The library's id is passed along explicitly; the calls without one write into My Library.
  if (auto r = run(lib.AddCollection({.name = "Group collection", .key = "GRPC2222", .library = *group})); !r) return r;
  // A key is unique only within its library. A lookup by key alone could mix this item's title or
  // collection into the article.
  if (auto r = run(lib.AddItem({.type = "journalArticle", .fields = {{"title", "Group copy"}},
                                .collections = {"GRPC2222"}, .key = "ART22345", .library = *group}));
      !r)
    return r;
  if (auto r = run(lib.AddAttachment({.file_name = "group.pdf", .key = "GRPF2345", .library = *group})); !r) return r;
  auto feed = lib.AddFeedLibrary("News", "https://example.org/feed.xml");
  if (!feed) return Fail(feed.error());
  // No expected item or collection comes from the feed or the group, so a missing library filter
  // shows up as an extra one.
  if (auto r = run(lib.AddItem({.type = "journalArticle", .fields = {{"title", "Feed item"}}, .key = "FEED2345",
                                .library = *feed}));
      !r)
    return r;
  return {};
}

// The modification time of the file at `path` (Unix seconds), as the disk has it.
int64_t FileTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<int64_t>(st.st_mtim.tv_sec);
}

// The expected result is written out by hand instead of being derived from the specs, so that a
// mistake in the mapping cannot hide on both sides. Items stand in the order of their effective
// versions: 12, 20, 21, 22, 23, 25.
std::vector<Item> ExpectedRichItems(const std::string& data_dir, const std::string& elsewhere) {
  auto stored = [&](std::string_view key, std::string_view name) { return JoinPath(data_dir, "storage", key, name); };
  // All six exist from the start, because the references taken below would dangle if the vector
  // grew.
  std::vector<Item> items(6);
  Item& article = items[0];
  article.source_key = "ART22345";
  article.item_type = "journal";
  article.title = "深度学习综述：方法与应用";
  article.abstract = "An abstract.\n";
  // The original type is kept beside the canonical one. The volume written into the library is not
  // among the fields handed on.
  article.fields = {{"source.itemType", "journalArticle"},
                    {"date", "2017"},
                    {"url", "https://example.org/a"},
                    {"publicationTitle", "Journal of Tests"}};
  // Last name, space, first name; a one-field name stands as it is. The order is the one in which
  // the creators were given.
  article.creators = {{"Smith Jane", "author"}, {"OpenAI Research", "author"}, {"张 三", "editor"}};
  article.tags = {"ml", "综述"};
  // The article was also put into TRSH2222, but a trashed collection is no longer reported as one
  // of its places.
  article.collection_keys = {"CHLD2222"};
  // The fourth value is the size on disk: "BB" has 2 bytes and "AAA" has 3. The order follows the
  // date added.
  article.attachments = {
      {"PDFB2222", "b paper.pdf", stored("PDFB2222", "b paper.pdf"), 2, "application/pdf"},
      {"PDFA3333", "a 论文 final.pdf", stored("PDFA3333", "a 论文 final.pdf"), 3, "application/pdf"},
  };
  article.version = 12;  // its newest file's version

  Item& book = items[1];
  book.source_key = "BKKK2345";
  book.item_type = "book";
  book.title = "Linked Things";
  book.fields = {{"source.itemType", "book"}};
  book.creators = {{"Doe John", "author"}, {"Roe ", "editor"}};
  book.collection_keys = {"TCPC2222"};
  // Both contents, "<html>" and "LINKED", happen to have 6 bytes. The linked file keeps its own
  // path outside the data folder and takes its name from the end of that path.
  book.attachments = {
      {"SNAP2222", "index.html", stored("SNAP2222", "index.html"), 6, "text/html"},
      {"LINK2222", "linked paper.pdf", JoinPath(elsewhere, "linked paper.pdf"), 6, "application/pdf"},
  };
  book.version = 20;

  Item& section = items[2];
  section.source_key = "SECT2345";
  section.item_type = "book";
  section.title = "A Chapter";
  // bookTitle comes out under its base field, and the date shows the text part of "2019-06-00 June
  // 2019".
  section.fields = {{"source.itemType", "bookSection"}, {"publicationTitle", "The Book"}, {"date", "June 2019"}};
  section.version = 21;

  Item& paper = items[3];
  paper.source_key = "CNFP2345";
  paper.item_type = "conference";
  paper.title = "A Talk";
  paper.fields = {{"source.itemType", "conferencePaper"}, {"publicationTitle", "Proc. of Tests"}};
  paper.version = 22;

  Item& legal = items[4];
  legal.source_key = "CASE2345";
  legal.item_type = "other";
  legal.title = "Roe v. Wade";
  legal.fields = {{"source.itemType", "case"}, {"date", "January 22, 1973"}};
  legal.creators = {{"Court Supreme", "counsel"}};
  legal.version = 23;

  // A file without a parent is item and attachment at once, so both carry the same key. The title
  // comes from the file name, and the tags and collections are those of the attachment row.
  Item& alone = items[5];
  alone.source_key = "ALNE2345";
  alone.item_type = "other";
  alone.title = "独立 文件.pdf";
  alone.fields = {{"source.itemType", "attachment"}};
  alone.tags = {"standalone"};
  alone.collection_keys = {"TCPC2222"};
  alone.attachments = {{"ALNE2345", "独立 文件.pdf", stored("ALNE2345", "独立 文件.pdf"), 5, "application/pdf"}};
  alone.version = 25;
  // Each file with its time, read with its size.
  for (Item& item : items) {
    // The times cannot be written down in advance, so they are read from the files. This function
    // must therefore run after the library was built and while its files still exist.
    for (Attachment& att : item.attachments) att.mod_time = FileTime(att.ref);
  }
  return items;
}

TEST_P(SnapshotTest, ReadsMyLibraryAsCanonicalItems) {
  std::string elsewhere = JoinPath(root_, "Papers elsewhere");
  ASSERT_OK_AND_ASSIGN(lib, fx::Library::Create(data_dir_, GetParam()));
  ASSERT_OK(BuildRichLibrary(*lib, elsewhere));
  ASSERT_OK(lib->Close());

  ASSERT_OK_AND_ASSIGN(session, OpenSnapshot(data_dir_));
  // A page size of 2 spreads the items over several pages, so the same read also covers the joins
  // between them.
  ASSERT_OK_AND_ASSIGN(read, ReadAll(*session, 0, 2));
  std::vector<Item> expected = ExpectedRichItems(data_dir_, elsewhere);
  // The keys are compared first and end the test on a difference; otherwise the loop below could
  // index past the end of read.items.
  ASSERT_EQ(Keys(read.items), Keys(expected));
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(read.items[i], expected[i]);
  EXPECT_EQ(read.position, 26) << "the dropped parentless web link still counts as read";

  ASSERT_OK_AND_ASSIGN(collections, session->Collections(Context::Background()));
  // The parent comes before its child. Missing are the trashed collection, the one under it and
  // the group's.
  EXPECT_EQ(collections, (std::vector<Collection>{{"TCPC2222", "研究 Research", "", 0},
                                                  {"CHLD2222", "Deep Learning", "TCPC2222", 0}}));
  ASSERT_OK(session->Close());
}

TEST_P(SnapshotTest, PagesFollowVersionThenRowOrderWithAnyLimit) {
  ASSERT_OK_AND_ASSIGN(lib, fx::Library::Create(data_dir_, GetParam()));
  // One transaction for all the inserts saves a commit per item.
  ASSERT_OK(lib->Begin());
  std::vector<std::pair<int64_t, std::string>> order;  // (version, insertion index) gives the order
  for (int i = 0; i < 105; ++i) {
    // i * 7 % 5 runs through 0, 2, 4, 1, 3, so each of the five versions gets 21 items and no
    // block of equal versions was inserted in one run.
    int64_t version = (i * 7) % 5;  // many equal versions
    ASSERT_OK_AND_ASSIGN(key, lib->AddItem({.fields = {{"title", "T" + std::to_string(i)}}, .version = version}));
    // With i below 1000 the version always weighs more than the index: item 3 has version 1 and
    // ranks 1003, ahead of item 1 with version 2 and rank 2001.
    order.emplace_back(version * 1000 + i, key);
  }
  ASSERT_OK(lib->Commit());
  ASSERT_OK(lib->Close());
  std::sort(order.begin(), order.end());
  std::vector<std::string> expected;
  for (const auto& [rank, key] : order) expected.push_back(key);

  ASSERT_OK_AND_ASSIGN(session, OpenSnapshot(data_dir_));
  // The first four limits divide 105, so their last filled page is a full one; 0 asks for the
  // default.
  for (int limit : {1, 7, 35, 105, 0}) {
    ASSERT_OK_AND_ASSIGN(read, ReadAll(*session, 0, limit));
    EXPECT_EQ(Keys(read.items), expected) << "limit " << limit;
    int effective = limit > 0 ? limit : 100;
    const ItemPage& first = read.pages.front();
    EXPECT_EQ(first.fetched, std::min(effective, 105)) << "limit " << limit;
    // More is promised exactly when the page came back full. Limit 0 fetches 100 rows and promises
    // more, and the second page then holds the remaining 5.
    EXPECT_EQ(first.has_more, first.fetched == effective) << "limit " << limit;
    const ItemPage& last = read.pages.back();
    EXPECT_FALSE(last.has_more);
    // With limit 35 three full pages hold all the items, and a fourth, empty one ends the read.
    if (105 % effective == 0) {
      // A full last page promises more; the page after it is empty.
      EXPECT_EQ(last.fetched, 0);
      EXPECT_EQ(last.next_version, 0);
    }
  }
}

TEST_P(SnapshotTest, FullPageOfDroppedRowsStillAdvances) {
  ASSERT_OK_AND_ASSIGN(lib, fx::Library::Create(data_dir_, GetParam()));
  for (int i = 0; i < 3; ++i)
    ASSERT_OK(lib->AddAttachment({.link_mode = LinkMode::kLinkedUrl, .url = "https://example.org/" + std::to_string(i),
                                  .version = 1}));
  // Version 2 places this item behind the three web links of version 1, so a reader has to get
  // past a page without items to reach it.
  ASSERT_OK_AND_ASSIGN(kept, lib->AddItem({.fields = {{"title", "kept"}}, .version = 2}));
  ASSERT_OK(lib->Close());

  ASSERT_OK_AND_ASSIGN(session, OpenSnapshot(data_dir_));
  ASSERT_OK_AND_ASSIGN(page, session->Items(Context::Background(), 0, 0, 3));
  EXPECT_TRUE(page.items.empty());
  // fetched counts the rows read before any were dropped. A caller that judged the end by the
  // empty item list would stop here and miss the last item.
  EXPECT_EQ(page.fetched, 3);
  EXPECT_TRUE(page.has_more);
  EXPECT_EQ(page.next_version, 1);
  // The offset of 3 steps over the rows fetched so far, not over the items returned, which were
  // none.
  ASSERT_OK_AND_ASSIGN(next, session->Items(Context::Background(), 0, 3, 3));
  EXPECT_EQ(Keys(next.items), std::vector<std::string>{kept});
  // One row for a limit of 3 is a page that is not full, so the read ends here.
  EXPECT_FALSE(next.has_more);
}

TEST_P(SnapshotTest, IncrementalReadsSeeItemsWhoseFilesChanged) {
  ASSERT_OK_AND_ASSIGN(lib, fx::Library::Create(data_dir_, GetParam()));
  // The insertion order matches the version order, so a case fails only over which items are
  // included or how far the position moved.
  ASSERT_OK(lib->AddItem({.fields = {{"title", "old"}}, .version = 5, .key = "QLDR2345"}));
  ASSERT_OK(lib->AddItem({.fields = {{"title", "parent"}}, .version = 10, .key = "PARE2345"}));
  ASSERT_OK(lib->AddItem({.fields = {{"title", "newer"}}, .version = 20, .key = "NEWQ2345"}));
  ASSERT_OK(lib->AddItem({.fields = {{"title", "file trashed"}}, .version = 30, .key = "SSSS2345"}));
  // A PDF added to the parent later: the parent's own version stays 10.
  ASSERT_OK(lib->AddAttachment({.parent = "PARE2345", .file_name = "new.pdf", .version = 15, .key = "PDFN2345"}));
  // A trashed file is not the item's any more and does not make it newer.
  ASSERT_OK(lib->AddAttachment({.parent = "SSSS2345", .file_name = "gone.pdf", .version = 40, .key = "PDFG2345"}));
  ASSERT_OK(lib->TrashItem("PDFG2345"));
  ASSERT_OK(lib->Close());

  ASSERT_OK_AND_ASSIGN(session, OpenSnapshot(data_dir_));
  struct Case {
    int64_t since;
    std::vector<std::string> keys;
    int64_t position;
  };
  // PARE2345 counts as 15 through its file: since 12 still returns it, although its own version is
  // 10, while since 15 does not, because a version must be above the given one. SSSS2345 stays at
  // 30 despite the trashed file of version 40. For since 120 the position stays at 120 and does
  // not fall back.
  const Case cases[] = {
      {0, {"QLDR2345", "PARE2345", "NEWQ2345", "SSSS2345"}, 30},
      {12, {"PARE2345", "NEWQ2345", "SSSS2345"}, 30},  // between the parent's version and its file's
      {15, {"NEWQ2345", "SSSS2345"}, 30},
      {30, {}, 30},
      {120, {}, 120},
  };
  for (const auto& c : cases) {
    ASSERT_OK_AND_ASSIGN(read, ReadAll(*session, c.since, 2));
    EXPECT_EQ(Keys(read.items), c.keys) << "since " << c.since;
    EXPECT_EQ(read.position, c.position) << "since " << c.since;
    for (const auto& item : read.items)
      if (item.source_key == "PARE2345") {
        // The item reports the version that placed it in the result, the file's 15, not its own
        // 10.
        EXPECT_EQ(item.version, 15);
        ASSERT_EQ(item.attachments.size(), 1u);
        EXPECT_EQ(item.attachments[0].key, "PDFN2345");
      }
  }
  // An empty page gives 0 as its next version, not the 30 that was asked from, so a caller must
  // keep its old position itself.
  ASSERT_OK_AND_ASSIGN(empty, session->Items(Context::Background(), 30, 0, 10));
  EXPECT_EQ(empty.fetched, 0);
  EXPECT_EQ(empty.next_version, 0);
  EXPECT_FALSE(empty.has_more);
}

TEST_P(SnapshotTest, SessionReadsAPrivateCopyAndDeletesItOnClose) {
  ASSERT_OK_AND_ASSIGN(lib, fx::Library::Create(data_dir_, GetParam()));
  ASSERT_OK(lib->AddItem({.fields = {{"title", "before"}}, .key = "BFRE2345"}));
  // Moves the item out of a possible write-ahead log into the database file, while the library
  // stays open as a running Zotero would keep it.
  ASSERT_OK(lib->Checkpoint());

  ASSERT_OK_AND_ASSIGN(session, OpenSnapshot(data_dir_));
  // Exact equality also shows that opening made one folder and no more.
  EXPECT_EQ(SnapshotFolders(), std::vector<std::string>{session->temp_dir()});
  struct stat st {};
  ASSERT_EQ(::stat(session->temp_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(session->zotero_dir(), data_dir_);
  EXPECT_EQ(session->Channel(), channel::kSnapshot);

  // Zotero goes on writing; the session keeps the state of its copy.
  ASSERT_OK(lib->AddItem({.fields = {{"title", "after"}}, .key = "AFTR2345"}));
  ASSERT_OK(lib->Close());
  ASSERT_OK_AND_ASSIGN(read, ReadAll(*session, 0, 10));
  // The later item was added through a connection that was open the whole time and is now closed;
  // neither reaches the copy.
  EXPECT_EQ(Keys(read.items), std::vector<std::string>{"BFRE2345"});

  ASSERT_OK(session->Close());
  EXPECT_TRUE(SnapshotFolders().empty());
  // Closing twice must succeed, so an owner may close early and again while cleaning up.
  ASSERT_OK(session->Close());
  // A closed session answers with an error of its own instead of querying a database that is gone.
  auto after = session->Items(Context::Background(), 0, 0, 10);
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().Text(), "zotero: snapshot session closed");

  // A session its owner forgets to close still removes its copy.
  {
    // No Close is called here; the end of the block destroys the session, and that alone must
    // remove the folder.
    ASSERT_OK_AND_ASSIGN(dropped, OpenSnapshot(data_dir_));
    EXPECT_EQ(SnapshotFolders().size(), 1u);
  }
  EXPECT_TRUE(SnapshotFolders().empty());
}

TEST_P(SnapshotTest, OpensAttachmentFilesAsStreamsWithTheirSize) {
  std::string elsewhere = JoinPath(root_, "Papers elsewhere");
  ASSERT_OK_AND_ASSIGN(lib, fx::Library::Create(data_dir_, GetParam()));
  ASSERT_OK(BuildRichLibrary(*lib, elsewhere));
  ASSERT_OK(lib->Close());
  ASSERT_OK_AND_ASSIGN(session, OpenSnapshot(data_dir_));
  // A limit of 2 gives the article with effective version 12 and the book with version 20, so the
  // book is at index 1.
  ASSERT_OK_AND_ASSIGN(page, session->Items(Context::Background(), 0, 0, 2));
  ASSERT_EQ(page.items.size(), 2u);
  const Item& book = page.items[1];
  ASSERT_EQ(book.attachments.size(), 2u);

  // The indexes follow the order of the book's attachments: first the page saved under storage,
  // then the PDF linked from outside. Both must open the same way.
  for (const auto& [index, content] : {std::pair<size_t, std::string>{0, "<html>"}, {1, "LINKED"}}) {
    const Attachment& a = book.attachments[index];
    ASSERT_OK_AND_ASSIGN(opened, session->OpenAttachment(Context::Background(), {a.key, a.ref}));
    EXPECT_EQ(opened.size, static_cast<int64_t>(content.size()));
    std::string read;
    // Four bytes are fewer than the six in each file, so reading one takes several calls and has
    // to continue where the last one stopped.
    char buffer[4];
    while (true) {
      ASSERT_OK_AND_ASSIGN(n, opened.stream->Read(buffer));
      // Zero bytes mean the end of the file; a failed read comes as an error from the result
      // instead.
      if (n == 0) break;
      read.append(buffer, n);
    }
    EXPECT_EQ(read, content);
    ASSERT_OK(opened.stream->Close());
  }

  // A file removed after the session read its item.
  std::string removed = JoinPath(data_dir_, "storage", "SNAP2222", "index.html");
  ASSERT_OK(RemoveFile(removed));
  // Attachments are opened at their original place and are not part of the copy, so a removal
  // after the snapshot is noticed here.
  auto gone = session->OpenAttachment(Context::Background(), {"SNAP2222", removed});
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(HasPrefix(gone.error().Text(), "zotero: open attachment failed: ")) << gone.error().Text();
  EXPECT_TRUE(gone.error().Is(ErrNotExist()));

  // An empty path is what the path rules give for an attachment without a local file. It gets its
  // own message before any attempt to open something.
  auto no_path = session->OpenAttachment(Context::Background(), {"PDFB2222", ""});
  ASSERT_FALSE(no_path.has_value());
  EXPECT_EQ(no_path.error().Text(), "zotero: snapshot attachment missing local path");

  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  // This is the attachment whose file was removed above. The answer is still the cancellation and
  // not the missing file, which shows that the context is looked at first.
  auto stopped = session->OpenAttachment(cancelled, {book.attachments[0].key, book.attachments[0].ref});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().Is(ErrCanceled()));
  auto stopped_page = session->Items(cancelled, 0, 0, 10);
  ASSERT_FALSE(stopped_page.has_value());
  EXPECT_TRUE(stopped_page.error().Is(ErrCanceled()));
}

TEST_P(SnapshotTest, FailedOpeningsLeaveNothingBehind) {
  // No database at all.
  auto missing = OpenSnapshot(data_dir_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(HasPrefix(missing.error().Text(), "zotero: snapshot source not found: ")) << missing.error().Text();
  // ErrNotExist is how a caller can tell that there is no database here, as opposed to one that
  // cannot be read.
  EXPECT_TRUE(missing.error().Is(ErrNotExist()));
  EXPECT_TRUE(SnapshotFolders().empty());

  // The database file a symbolic link to nothing: the file is there, what it points to is
  // not, so it is no missing file; a relative link is named against its folder.
  ASSERT_OK(MakeDirs(data_dir_));
  const std::string db = JoinPath(data_dir_, "zotero.sqlite");
  // Once with an absolute target and once with a relative one. Neither exists, because no "moved"
  // folder is ever made.
  for (const std::string& written : {JoinPath(root_, "moved", "zotero.sqlite"), std::string("../moved/zotero.sqlite")}) {
    SCOPED_TRACE(written);
    ASSERT_EQ(::symlink(written.c_str(), db.c_str()), 0);
    // A relative link counts from the folder that holds it, so the expected target is joined to
    // data_dir_ and not to the working directory. The ".." has to be resolved by JoinPath for the
    // texts to match.
    const std::string target = IsAbsPath(written) ? written : JoinPath(data_dir_, written);
    auto dangling = OpenSnapshot(data_dir_);
    ASSERT_FALSE(dangling.has_value());
    EXPECT_EQ(dangling.error().Text(), "zotero: snapshot source not found: " + db + " is a symbolic link to " + target +
                                           ", which leads to no file");
    // Besides the text the error carries both paths as data, so that callers need not take the
    // message apart.
    const auto* link = dangling.error().As<DanglingDatabaseLink>();
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->link, db);
    EXPECT_EQ(link->target, target);
    EXPECT_FALSE(dangling.error().Is(ErrNotExist()));
    EXPECT_TRUE(SnapshotFolders().empty());
    // symlink does not replace an existing name, so the link has to go before the next round makes
    // its own.
    ASSERT_OK(RemoveFile(db));
  }

  // A file that is not a database.
  ASSERT_OK(WriteFileAtomic(JoinPath(data_dir_, "zotero.sqlite"), std::string(8192, 'x')));
  auto garbage = OpenSnapshot(data_dir_);
  ASSERT_FALSE(garbage.has_value());
  // The copy itself succeeds, since it does not look at the content; the failure comes when SQLite
  // first reads the 8192 bytes and finds no database header. By then the folder exists, so this
  // case tests its removal.
  EXPECT_EQ(garbage.error().Text(), "zotero: open snapshot failed: file is not a database");
  EXPECT_FALSE(garbage.error().Is(ErrNotExist()));
  EXPECT_TRUE(SnapshotFolders().empty());

  // A database, but not Zotero's.
  ASSERT_OK(RemoveFile(JoinPath(data_dir_, "zotero.sqlite")));
  // The garbage file was removed first because Create refuses a folder that already has a
  // zotero.sqlite.
  ASSERT_OK_AND_ASSIGN(lib, fx::Library::Create(data_dir_, GetParam()));
  // The tables stay in place and only the rows go, so the file is a working database that lacks
  // the one thing the reader needs: a library of type user.
  ASSERT_OK(lib->Exec("DELETE FROM libraries"));
  ASSERT_OK(lib->Close());
  auto foreign = OpenSnapshot(data_dir_);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().Text(), "zotero: open snapshot failed: zotero: snapshot has no user library");
  EXPECT_TRUE(SnapshotFolders().empty());
}

TEST_P(SnapshotTest, DatabaseWithoutTrashTablesReadsEverything) {
  ASSERT_OK_AND_ASSIGN(lib, fx::Library::Create(data_dir_, GetParam()));
  ASSERT_OK(lib->AddCollection({.name = "kept", .key = "KEPT2222"}));
  ASSERT_OK(lib->AddItem({.fields = {{"title", "trashed once"}}, .collections = {"KEPT2222"}, .key = "TRIT2345"}));
  ASSERT_OK(lib->TrashItem("TRIT2345"));
  ASSERT_OK(lib->TrashCollection("KEPT2222"));
  // Being in the trash is recorded in these two tables alone. Without them the reader cannot know
  // about it, and must neither fail on the missing tables nor leave the rows out.
  ASSERT_OK(lib->Exec("DROP TABLE deletedItems; DROP TABLE deletedCollections;"));
  ASSERT_OK(lib->Close());

  ASSERT_OK_AND_ASSIGN(session, OpenSnapshot(data_dir_));
  ASSERT_OK_AND_ASSIGN(read, ReadAll(*session, 0, 10));
  // An ASSERT, because the next line uses the first item.
  ASSERT_EQ(Keys(read.items), std::vector<std::string>{"TRIT2345"});
  EXPECT_EQ(read.items[0].collection_keys, std::vector<std::string>{"KEPT2222"});
}

TEST_P(SnapshotTest, IncrementalReadsSeeWhatZoteroHasNotSynced) {
  ASSERT_OK_AND_ASSIGN(lib, fx::Library::Create(data_dir_, GetParam()));
  ASSERT_OK(lib->AddItem({.fields = {{"title", "synced"}}, .version = 5, .key = "SYNC2345"}));
  ASSERT_OK(lib->AddItem({.fields = {{"title", "edited since its sync"}}, .version = 6, .key = "EDIT2345"}));
  // The version stays at 6, so the mark is the one thing that can bring this item into a read
  // since 10.
  ASSERT_OK(lib->MarkUnsynced("EDIT2345"));
  ASSERT_OK(lib->AddItem({.fields = {{"title", "gets a new file"}}, .version = 7, .key = "FILE2345"}));
  // The file was given no version, as it has not been synced. It must make its parent show up as
  // changed, although the parent itself is synced.
  ASSERT_OK(lib->AddAttachment({.parent = "FILE2345", .file_name = "new.pdf", .key = "NEWF2345"}));
  ASSERT_OK(lib->AddItem({.fields = {{"title", "new"}}, .key = "NEWI2345"}));
  ASSERT_OK(lib->AddAttachment({.file_name = "alone.pdf", .key = "ALNE2345"}));
  ASSERT_OK(lib->AddItem({.fields = {{"title", "trashed before its sync"}}, .key = "TRSH2345"}));
  ASSERT_OK(lib->TrashItem("TRSH2345"));
  ASSERT_OK(lib->Close());

  ASSERT_OK_AND_ASSIGN(session, OpenSnapshot(data_dir_));
  ASSERT_OK_AND_ASSIGN(read, ReadAll(*session, 10, 2));
  // All four are at or below version 7 and would be missed by comparing with 10; they come because
  // they or their file are unsynced. SYNC2345 at version 5 has nothing pending and stays out, as
  // does the trashed item. New entries stand before versions 6 and 7.
  EXPECT_EQ(Keys(read.items), (std::vector<std::string>{"NEWI2345", "ALNE2345", "EDIT2345", "FILE2345"}));
  EXPECT_EQ(read.position, 10) << "what is not synced yet leaves the position where it was";
  ASSERT_OK_AND_ASSIGN(all, ReadAll(*session, 0, 2));
  // A full read gives the same four and SYNC2345.
  EXPECT_EQ(all.items.size(), 5u);
}

TEST_P(SnapshotTest, MissingFilesAreLeftOutWithOneWarningEach) {
  ASSERT_OK_AND_ASSIGN(lib, fx::Library::Create(data_dir_, GetParam()));
  ASSERT_OK(lib->AddItem({.fields = {{"title", "half there"}}, .version = 1, .key = "HALF2345"}));
  ASSERT_OK(lib->AddAttachment({.parent = "HALF2345", .file_name = "kept.pdf", .content = "KEPT", .key = "KEPT2345",
                                .date_added = "2024-01-01 00:00:00"}));
  ASSERT_OK(lib->AddAttachment({.parent = "HALF2345", .file_name = "gone.pdf", .write_file = false, .key = "GONE2345",
                                .date_added = "2024-01-02 00:00:00"}));
  std::string linked = JoinPath(root_, "moved away.pdf");
  // A linked file has no storage folder, so its warning must show the linked path itself.
  ASSERT_OK(lib->AddAttachment({.parent = "HALF2345", .link_mode = LinkMode::kLinkedFile, .path = linked,
                                .write_file = false, .key = "LINK2345", .date_added = "2024-01-03 00:00:00"}));
  ASSERT_OK(lib->AddItem({.fields = {{"title", "nothing there"}}, .version = 2, .key = "NONE2345"}));
  ASSERT_OK(lib->AddAttachment({.parent = "NONE2345", .file_name = "gone too.pdf", .write_file = false,
                                .key = "GTOO2345"}));
  ASSERT_OK(lib->AddAttachment({.file_name = "alone.pdf", .write_file = false, .version = 3, .key = "ALNE2345"}));
  // A folder where the file should be is no file either.
  ASSERT_OK(lib->AddAttachment({.parent = "NONE2345", .file_name = "folder.pdf", .write_file = false, .key = "FLDR2345"}));
  // The path exists here, so a check for mere existence would take the folder for a file; it has
  // to be a regular file.
  ASSERT_OK(MakeDirs(Stored("FLDR2345", "folder.pdf")));
  ASSERT_OK(lib->Close());

  // Capturing starts before the session opens, so nothing logged while opening is missed either.
  logging::CaptureLog log;
  ASSERT_OK_AND_ASSIGN(session, OpenSnapshot(data_dir_));
  // Both passes run on one session and must give the same items, yet five warnings are expected
  // below and not ten: a session reports a missing file once.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_OK_AND_ASSIGN(read, ReadAll(*session, 0, 10));
    // The parentless file is dropped like any without a file; the others go on without theirs.
    ASSERT_EQ(Keys(read.items), (std::vector<std::string>{"HALF2345", "NONE2345"}));
    // "KEPT" has 4 bytes. The time is asked from the disk, as it depends on when the test ran.
    EXPECT_EQ(read.items[0].attachments,
              (std::vector<Attachment>{{"KEPT2345", "kept.pdf", Stored("KEPT2345", "kept.pdf"), 4, "application/pdf",
                                        FileTime(Stored("KEPT2345", "kept.pdf"))}}));
    EXPECT_TRUE(read.items[1].attachments.empty());
  }
  auto warning = [](std::string_view item, std::string_view attachment, const std::string& path) {
    // The log puts a value in quotes when it contains a space, as "gone too.pdf" does; gone.pdf
    // appears without them unless the temporary path has a space of its own.
    std::string shown = path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
    return Sprintf("level=WARN msg=\"zotero: attachment file missing\" itemKey=%s attachmentKey=%s path=%s", item,
                   attachment, shown);
  };
  // Warnings follow the order of the items and, within an item, that of its files. The parentless
  // file names itself as both item and attachment, and is reported although its item is dropped.
  EXPECT_EQ(Records(log), (std::vector<std::string>{
                              warning("HALF2345", "GONE2345", Stored("GONE2345", "gone.pdf")),
                              warning("HALF2345", "LINK2345", linked),
                              warning("NONE2345", "FLDR2345", Stored("FLDR2345", "folder.pdf")),
                              warning("NONE2345", "GTOO2345", Stored("GTOO2345", "gone too.pdf")),
                              warning("ALNE2345", "ALNE2345", Stored("ALNE2345", "alone.pdf")),
                          }));
}

TEST_P(SnapshotTest, UnreadableRowsFailOnlyTheirItem) {
  ASSERT_OK_AND_ASSIGN(lib, fx::Library::Create(data_dir_, GetParam()));
  ASSERT_OK(lib->AddCollection({.name = "Shelf", .key = "SHLF2222"}));
  // A tag longer than a page lies in pages of its own, which a bad sector can take away.
  const std::string long_tag(3 * 4096 * 4, 'q');
  std::vector<std::string> keys;
  for (int i = 0; i < 5; ++i) {
    std::vector<std::string> tags = {"tag " + std::to_string(i)};
    // Only the third item gets the long text, so damage to such pages can touch no other item. Its
    // tag of 49152 characters is far too long for one page.
    if (i == 2) tags.push_back(long_tag);
    ASSERT_OK_AND_ASSIGN(key, lib->AddItem({.fields = {{"title", "Item " + std::to_string(i)}},
                                            .creators = {Person("Author", std::to_string(i))},
                                            .tags = tags,
                                            .collections = {"SHLF2222"},
                                            .version = i + 1}));
    ASSERT_OK(lib->AddAttachment({.parent = key, .file_name = "paper.pdf", .version = i + 1}));
    keys.push_back(key);
  }
  ASSERT_OK(lib->Close());
  // A read of the intact library serves as the yardstick. The session lives inside the lambda and
  // is closed before the file is damaged.
  ASSERT_OK_AND_ASSIGN(before, [&]() -> Result<ReadResult> {
    auto intact = OpenSnapshot(data_dir_);
    if (!intact) return Fail(intact.error());
    return ReadAll(**intact, 0, 100);
  }());
  ASSERT_OK_AND_ASSIGN(damaged, fx::DamageLongTexts(lib->db_path(), 'q'));
  // Without this check the test could pass on a file in which nothing was damaged.
  ASSERT_GT(damaged, 0);

  logging::CaptureLog log;
  ASSERT_OK_AND_ASSIGN(session, OpenSnapshot(data_dir_));
  // With 100 all the items share one page; with 2 the damaged one opens the second page, so it is
  // also tried as the row a page begins with.
  for (int limit : {100, 2}) {
    SCOPED_TRACE(Sprintf("limit %d", limit));
    ASSERT_OK_AND_ASSIGN(read, ReadAll(*session, 0, limit));
    ASSERT_EQ(Keys(read.items), keys) << "no item is lost, and no page fails";
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i == 2) continue;
      // The whole item is compared, so damage to a neighbour may not even cost a tag or a file.
      EXPECT_EQ(read.items[i], before.items[i]);
    }
    const Item& broken = read.items[2];
    // The error travels with the item instead of failing the page, and names the item's key so
    // that the message is useful by itself.
    EXPECT_EQ(broken.read_error,
              "zotero: snapshot read item " + keys[2] + " failed: database disk image is malformed");
    // What could be read is kept.
    EXPECT_EQ(broken.title, "Item 2");
    EXPECT_EQ(broken.collection_keys, std::vector<std::string>{"SHLF2222"});
    // The files are read apart from the tags, so the failed tag read does not take them along.
    EXPECT_EQ(broken.attachments.size(), 1u);
  }
  std::vector<std::string> records = Records(log);
  // The item was met in two reads with different limits, but the session logs it once.
  ASSERT_EQ(records.size(), 1u) << log.Text();
  EXPECT_TRUE(HasPrefix(records[0], "level=WARN msg=\"zotero: snapshot read item failed\" itemKey=" + keys[2]))
      << records[0];
}

// Zotero 10 writes through a write-ahead log: a running (or abruptly stopped) Zotero leaves
// recent changes only in "zotero.sqlite-wal".
class SnapshotWalTest : public SnapshotTestBase, public ::testing::Test {
 protected:
  // The schema is chosen inside each test here, because each one depends on the journal mode of
  // one particular schema.
  void SetUp() override { SetUpDirs(); }
  void TearDown() override { TearDownDirs(); }
};

TEST_F(SnapshotWalTest, SeesChangesThatAreOnlyInTheWriteAheadLog) {
  ASSERT_OK_AND_ASSIGN(lib, fx::Library::Create(data_dir_, fx::Schema::kZotero10));
  ASSERT_OK(lib->AddItem({.fields = {{"title", "in the file"}}, .version = 1, .key = "FILE2345"}));
  // Brings the first item into the database file; what follows stays in the log because nothing
  // checkpoints again.
  ASSERT_OK(lib->Checkpoint());
  ASSERT_OK(lib->AddItem({.fields = {{"title", "only in the log"}}, .version = 2, .key = "WALL2345"}));
  ASSERT_OK(lib->AddAttachment({.parent = "FILE2345", .file_name = "late.pdf", .version = 3, .key = "LATE2345"}));
  // An ordinary close of the last connection would move the log into the database and delete it.
  // This mode leaves the files as an abrupt stop would.
  ASSERT_OK(lib->Close(fx::Library::CloseMode::kLeaveWal));
  struct stat st {};
  ASSERT_EQ(::stat((lib->db_path() + "-wal").c_str(), &st), 0);
  // An empty log would mean that the changes had reached the database after all, and the test
  // would prove nothing.
  ASSERT_GT(st.st_size, 0);

  ASSERT_OK_AND_ASSIGN(session, OpenSnapshot(data_dir_));
  ASSERT_OK_AND_ASSIGN(read, ReadAll(*session, 0, 10));
  // FILE2345 has version 1 of its own but counts as 3 through its new file, which is known only
  // from the log. So it stands behind WALL2345 with version 2.
  EXPECT_EQ(Keys(read.items), (std::vector<std::string>{"WALL2345", "FILE2345"}));
  EXPECT_EQ(read.position, 3);
  ASSERT_OK(session->Close());

  // The database file alone does not have them: the log is what carried them.
  std::string bare = JoinPath(root_, "bare");
  ASSERT_OK(MakeDirs(bare));
  // Just the database file is copied, without its log, so the second session sees the state of the
  // checkpoint.
  ASSERT_OK_AND_ASSIGN(db_bytes, ReadFile(lib->db_path()));
  ASSERT_OK(WriteFileAtomic(JoinPath(bare, "zotero.sqlite"), db_bytes));
  ASSERT_OK_AND_ASSIGN(bare_session, OpenSnapshot(bare));
  ASSERT_OK_AND_ASSIGN(bare_read, ReadAll(*bare_session, 0, 10));
  // WALL2345 is missing here. Together with the first read this shows that the snapshot took the
  // log along and that SQLite applied it.
  EXPECT_EQ(Keys(bare_read.items), std::vector<std::string>{"FILE2345"});
}

// Zotero 7 writes through a rollback journal: a copy taken in the middle of a write holds
// half-written pages and the journal that undoes them.
TEST_F(SnapshotWalTest, CopyTakenDuringAWriteReadsTheLastCommittedState) {
  ASSERT_OK_AND_ASSIGN(lib, fx::Library::Create(data_dir_, fx::Schema::kZotero7));
  ASSERT_OK(lib->AddItem({.fields = {{"title", "committed"}}, .key = "CMMT2345"}));
  // A tiny page cache makes SQLite write changed pages into the file before the commit.
  ASSERT_OK(lib->Exec("PRAGMA cache_size = 1"));
  // The transaction stays open while the snapshot is taken, so none of the following items is
  // committed.
  ASSERT_OK(lib->Begin());
  for (int i = 0; i < 200; ++i)
    ASSERT_OK(lib->AddItem({.fields = {{"title", std::string(200, 'x') + std::to_string(i)}}}));
  // The journal is what lets SQLite undo the half-written pages in the copy. If it were absent,
  // the snapshot would not be taken in the state this test is about.
  ASSERT_TRUE(PathExists(lib->db_path() + "-journal"));

  // The result is kept and checked after the rollback, so that a failed opening does not end the
  // test inside the transaction. Rolling back changes the source and not the copy, which must
  // recover by its own journal.
  auto session = OpenSnapshot(data_dir_);
  ASSERT_OK(lib->Rollback());
  ASSERT_TRUE(session.has_value()) << session.error().Text();
  ASSERT_OK_AND_ASSIGN(read, ReadAll(**session, 0, 50));
  // None of the 200 uncommitted items may appear, and the one committed before them must be whole.
  EXPECT_EQ(Keys(read.items), std::vector<std::string>{"CMMT2345"});
}

// Mappings stored by earlier versions are keyed by this digest of the folder's text: it must
// never change.
TEST(FolderInstance, StableDigestOfTheDirectoryText) {
  // The two texts differ by a final slash and give different digests, so the path is hashed as
  // written and not cleaned first. Tidying it beforehand would give the second folder another name
  // and cut it off from its stored mappings.
  EXPECT_EQ(FolderInstance("/Users/alice/Zotero"), "snapshot-253ab01e8c982594");
  EXPECT_EQ(FolderInstance("/Users/alice/Zotero/"), "snapshot-9b334b136290048f");
}

}  // namespace
}  // namespace qb::datasource::zotero
