/*
 * Builds Zotero libraries on disk, serves them through a fake local API, and reads them with an
 * ApiLibrary session and, in several tests, with a snapshot of the same data directory. Both
 * channels must give equal items, collections and positions. A test fills the library first, then
 * calls Serve, then opens the session, whose probe needs the running server. Versions drive the
 * incremental reads: a read takes what is newer than a given version and returns the position for
 * the next one. The other tests count requests to pin down paging, caching and error handling.
 */
#include "datasource/zotero/api_library.h"

#include <gtest/gtest.h>

#include "api_test_support.h"
#include "datasource/zotero/snapshot.h"
#include "logging/logger.h"

namespace qb::datasource::zotero {
namespace {

using fx::LinkMode;
using fx::MultipartDate;
using fx::OneField;
using fx::Person;

class ApiLibraryTest : public ApiLibraryTestBase {
 protected:
  // Gives null after a failed probe, since a fatal assertion cannot be used in a function that
  // returns a value; callers therefore check the result before using it.
  std::unique_ptr<ApiLibrary> OpenSession() {
    auto client = ApiClient::Probe(Context::Background(), fake_->base_url());
    EXPECT_TRUE(client.has_value()) << client.error().Text();
    if (!client) return nullptr;
    // Drops the probe's own request, so the counts and lists in the tests hold only what the
    // session asks for.
    fake_->ClearRequests();
    return std::make_unique<ApiLibrary>(std::move(*client));
  }

  // Reads a session's whole stream into a string.
  static std::string ReadAllOf(OpenedAttachment& opened) {
    std::string out;
    char buffer[4096];
    while (true) {
      auto n = opened.stream->Read(buffer);
      // A read error ends the loop just like the end of the file; it shows up when the caller
      // compares the text.
      if (!n || *n == 0) break;
      out.append(buffer, *n);
    }
    (void)opened.stream->Close();
    return out;
  }
};

// A failed assertion here leaves only this function. The caller goes on building its library, and
// the test is marked as failed.
template <class T>
void Must(const Result<T>& r) {
  ASSERT_TRUE(r.has_value()) << r.error().Text();
}

// What both channels must read alike: every kind of item, field, creator, tag, collection and
// file that the channels share rules for. `elsewhere` is a folder outside the data directory.
void BuildSharedLibrary(fx::Library& lib, const std::string& elsewhere) {
  // A live parent with a live child, and a trashed parent whose child is not trashed itself, so
  // the channels must also agree on what lies below a trashed collection.
  Must(lib.AddCollection({.name = "研究 Research", .key = "TCPC2222"}));
  Must(lib.AddCollection({.name = "Deep Learning", .parent = "TCPC2222", .key = "CHLD2222"}));
  Must(lib.AddCollection({.name = "Old", .key = "TRSH2222"}));
  Must(lib.AddCollection({.name = "Under trash", .parent = "TRSH2222", .key = "UNDR2222"}));
  Must(lib.TrashCollection("TRSH2222"));

  // One item with many shapes at once: a date without month and day, an abstract ending in a
  // newline, creators with two names and with one, a role other than the default, and membership
  // in both a live and a trashed collection.
  Must(lib.AddItem({.type = "journalArticle",
                    .fields = {{"title", "深度学习综述：方法与应用"},
                               {"abstractNote", "An abstract.\n"},
                               {"date", MultipartDate("2017-00-00", "2017")},
                               {"url", "https://example.org/a"},
                               {"publicationTitle", "Journal of Tests"},
                               {"volume", "3"}},
                    .creators = {Person("Smith", "Jane"), OneField("OpenAI Research"), Person("张", "三", "editor")},
                    .tags = {"ml", "综述"},
                    .collections = {"CHLD2222", "TRSH2222"},
                    .version = 30,
                    .key = "ART22345",
                    .date_added = "2024-01-01 08:00:00"}));
  // Added in another order than their dates: both channels order by date added.
  Must(lib.AddAttachment({.parent = "ART22345", .file_name = "a 论文 final.pdf", .content = "AAA", .version = 12,
                          .key = "PDFA3333", .date_added = "2024-01-02 10:00:00"}));
  Must(lib.AddAttachment({.parent = "ART22345", .file_name = "b paper.pdf", .content = "BB", .version = 11,
                          .key = "PDFB2222", .date_added = "2024-01-02 09:00:00"}));
  // A trashed file, a child note and an annotation hang on the same tree; a channel that took one
  // of them for a file of the item would differ from the other.
  Must(lib.AddAttachment({.parent = "ART22345", .file_name = "trashed.pdf", .version = 13, .key = "PDFT2222"}));
  Must(lib.TrashItem("PDFT2222"));
  Must(lib.AddNote("ART22345", "<p>child note</p>"));
  auto annotation = lib.AddAnnotation("PDFA3333", "highlighted");
  Must(annotation);

  // This item has an attachment of four kinds: a stored web page, a web link, a linked file
  // outside the data directory, and a stored file that is not on disk. Only the first and the
  // third give a file.
  Must(lib.AddItem({.type = "book", .fields = {{"title", "Stored Web Page"}}, .creators = {Person("Doe", "John")},
                    .collections = {"TCPC2222"}, .version = 20, .key = "BKKK2345"}));
  Must(lib.AddAttachment({.parent = "BKKK2345", .link_mode = LinkMode::kImportedUrl, .file_name = "index.html",
                          .content = "<html>", .content_type = "text/html", .version = 19, .key = "SNAP2222"}));
  Must(lib.AddAttachment({.parent = "BKKK2345", .link_mode = LinkMode::kLinkedUrl, .content_type = "text/html",
                          .url = "https://example.org/page", .version = 19, .key = "URLA2222"}));
  Must(lib.AddAttachment({.parent = "BKKK2345", .link_mode = LinkMode::kLinkedFile,
                          .path = JoinPath(elsewhere, "linked paper.pdf"), .content = "LINKED", .version = 19,
                          .key = "LINK2222"}));
  Must(lib.AddAttachment({.parent = "BKKK2345", .file_name = "missing.pdf", .write_file = false, .version = 19,
                          .key = "MISS2222"}));

  // These types keep the name of what they appeared in under fields of their own, such as
  // bookTitle, proceedingsTitle and websiteTitle, where the article above uses publicationTitle.
  Must(lib.AddItem({.type = "bookSection",
                    .fields = {{"title", "A Chapter"}, {"bookTitle", "The Book"}, {"date", MultipartDate("2019-06-00", "June 2019")}},
                    .version = 21,
                    .key = "SECT2345"}));
  Must(lib.AddItem({.type = "conferencePaper", .fields = {{"title", "A Talk"}, {"proceedingsTitle", "Proc. of Tests"}},
                    .version = 22, .key = "CNFP2345"}));
  // A court case has caseName and dateDecided in place of title and date, so reading only the
  // common field names would leave both empty.
  Must(lib.AddItem({.type = "case",
                    .fields = {{"caseName", "Roe v. Wade"}, {"dateDecided", MultipartDate("1973-01-22", "January 22, 1973")}},
                    .creators = {Person("Court", "Supreme", "counsel")},
                    .version = 23,
                    .key = "CASE2345"}));
  Must(lib.AddItem({.type = "webpage", .fields = {{"title", "A Page"}, {"websiteTitle", "A Site"}, {"url", "https://s.example"}},
                    .version = 24, .key = "WEBP2345"}));
  Must(lib.AddItem({.type = "journalArticle", .fields = {{"title", "Trashed"}}, .version = 24, .key = "TRIT2345"}));
  Must(lib.TrashItem("TRIT2345"));

  // A file without a parent counts as an item of its own, while the web link and the note without
  // a parent do not; of these three only ALNE2345 is expected among the keys.
  Must(lib.AddAttachment({.file_name = "独立 文件.pdf", .content = "ALONE", .collections = {"TCPC2222"}, .version = 25,
                          .key = "ALNE2345"}));
  Must(lib.AddAttachment({.link_mode = LinkMode::kLinkedUrl, .content_type = "text/html", .url = "https://example.org",
                          .version = 26, .key = "AURL2345"}));
  Must(lib.AddNote("", "<p>standalone note</p>"));

  // An item in a group library must stay out of both readings, which cover the user's own library
  // only.
  auto group = lib.AddGroupLibrary("Lab group");
  Must(group);
  Must(lib.AddItem({.type = "journalArticle", .fields = {{"title", "Group copy"}}, .key = "GRPI2345", .library = *group}));
}

TEST_F(ApiLibraryTest, BothChannelsReadTheSameLibraryAlike) {
  BuildSharedLibrary(*lib_, elsewhere_);
  Serve();
  auto api = OpenSession();
  ASSERT_NE(api, nullptr);
  // Pages of three make both channels join several pages for the seven items, so an item lost or
  // repeated between pages would show.
  ASSERT_OK_AND_ASSIGN(api_read, ReadAll(*api, 0, 3));
  ASSERT_OK_AND_ASSIGN(snapshot, OpenSnapshot(data_dir_));
  ASSERT_OK_AND_ASSIGN(snap_read, ReadAll(*snapshot, 0, 3));

  std::vector<Item> from_api = ByKey(api_read.items);
  // Each channel knows something the other does not. The snapshot's items go through
  // WithoutFileTimes here, the API's items lose two fields further down, and what remains must be
  // equal.
  std::vector<Item> from_snapshot = WithoutFileTimes(ByKey(snap_read.items));
  EXPECT_EQ(Keys(from_api), (std::vector<std::string>{"ALNE2345", "ART22345", "BKKK2345", "CASE2345", "CNFP2345",
                                                      "SECT2345", "WEBP2345"}));
  // The linked file is named by its file name, and the missing stored file is absent, on both.
  const Item& book = from_snapshot[2];
  // In key order, index 2 is BKKK2345. Two of its four attachments remain, because the web link
  // has no file either.
  ASSERT_EQ(book.attachments.size(), 2u);
  EXPECT_EQ(book.attachments[0].file_name, "linked paper.pdf");
  EXPECT_EQ(book.attachments[1].key, "SNAP2222");
  for (Item& item : from_api) {
    // Only this channel knows when Zotero changed an item and what the record held.
    EXPECT_FALSE(item.updated_at.empty()) << item.source_key;
    EXPECT_TRUE(json::Parse(item.raw_json).has_value()) << item.source_key;
    item.updated_at.clear();
    item.raw_json.clear();
  }
  // Sizes are compared fatally first, since the loop uses one index for both lists.
  ASSERT_EQ(from_api.size(), from_snapshot.size());
  for (size_t i = 0; i < from_api.size(); ++i) EXPECT_EQ(from_api[i], from_snapshot[i]);
  // Equal positions let a later incremental read go on from either channel's result.
  EXPECT_EQ(api_read.position, snap_read.position);

  ASSERT_OK_AND_ASSIGN(api_collections, api->Collections(Context::Background()));
  ASSERT_OK_AND_ASSIGN(snap_collections, snapshot->Collections(Context::Background()));
  EXPECT_EQ(api_collections, snap_collections);
  EXPECT_EQ(api->Instance(), "srv-test-1");
  ASSERT_OK(snapshot->Close());
  ASSERT_OK(api->Close());
}

TEST_F(ApiLibraryTest, IncrementalReadsOfBothChannelsSeeWhatZoteroHasNotSynced) {
  // Synced once with Zotero's servers.
  Must(lib_->AddItem({.fields = {{"title", "synced with a new file"}}, .version = 5, .key = "SYNA2345"}));
  Must(lib_->AddAttachment({.parent = "SYNA2345", .file_name = "old.pdf", .version = 5, .key = "OLDF2345",
                            .date_added = "2024-01-01 00:00:00"}));
  Must(lib_->AddItem({.fields = {{"title", "synced, unchanged"}}, .version = 6, .key = "SYNB2345"}));
  // Added while Zotero's own sync is off: version 0 until Zotero syncs them.
  Must(lib_->AddAttachment({.parent = "SYNA2345", .file_name = "new.pdf", .key = "NEWF2345",
                            .date_added = "2024-02-01 00:00:00"}));
  Must(lib_->AddItem({.fields = {{"title", "new item"}}, .key = "NEWI2345"}));
  Must(lib_->AddAttachment({.parent = "NEWI2345", .file_name = "its.pdf", .key = "ITSF2345"}));
  Must(lib_->AddAttachment({.file_name = "alone.pdf", .key = "ALNE2345"}));
  // Unsynced like the others, but it must not appear among the expected keys.
  Must(lib_->AddNote("", "<p>a new note is no item</p>"));
  Serve();
  auto api = OpenSession();
  ASSERT_NE(api, nullptr);
  ASSERT_OK_AND_ASSIGN(snapshot, OpenSnapshot(data_dir_));

  // The three values lie below, at and above the highest synced version, which is 6.
  for (int64_t since : {0, 6, 40}) {
    SCOPED_TRACE(Sprintf("since %d", since));
    fake_->ClearRequests();
    ASSERT_OK_AND_ASSIGN(api_read, ReadAll(*api, since, 2));
    ASSERT_OK_AND_ASSIGN(snap_read, ReadAll(*snapshot, since, 2));
    std::vector<Item> from_api = ByKey(api_read.items);
    std::vector<Item> from_snapshot = WithoutFileTimes(ByKey(snap_read.items));
    for (Item& item : from_api) {
      item.updated_at.clear();
      item.raw_json.clear();
    }
    // Unsynced things come back whatever the starting version, and SYNA2345 comes with them
    // because of its new file. SYNB2345 has version 6, which is not above 6, so only the read from
    // 0 includes it. Appending it keeps the list in key order.
    std::vector<std::string> want = {"ALNE2345", "NEWI2345", "SYNA2345"};
    if (since == 0) want.push_back("SYNB2345");
    EXPECT_EQ(Keys(from_api), want);
    ASSERT_EQ(Keys(from_snapshot), want);
    for (size_t i = 0; i < from_api.size(); ++i) EXPECT_EQ(from_api[i], from_snapshot[i]);
    // What Zotero has not synced never moves the position past what it has.
    EXPECT_EQ(api_read.position, std::max<int64_t>(since, 6));
    EXPECT_EQ(snap_read.position, api_read.position);
    // An incremental read makes one such request however many pages it takes, and a full read
    // needs none.
    EXPECT_EQ(CountRequests("/items/top?"), since > 0 ? 1 : 0);
  }
  ASSERT_OK_AND_ASSIGN(since_sync, ReadAll(*snapshot, 6, 100));
  // Index 2 is SYNA2345, after ALNE2345 and NEWI2345 in key order.
  const Item with_new_file = ByKey(since_sync.items)[2];
  EXPECT_EQ(with_new_file.attachments.size(), 2u) << "the file added since carries its item along";
  ASSERT_OK(snapshot->Close());
}

// Items whose only change since a version is a new, changed or trashed child attachment (a
// file added to an item never raises the item's own version).
void AddFileChanges(fx::Library& lib) {
  // The item is at 10 and its file at 40, so a read starting anywhere from 10 to 39 finds the item
  // only through the file.
  Must(lib.AddItem({.fields = {{"title", "parent of a new PDF"}}, .version = 10, .key = "PARE2345"}));
  Must(lib.AddAttachment({.parent = "PARE2345", .file_name = "new.pdf", .version = 40, .key = "PDFN2345"}));
  // A web link gives no file, yet it is a change of the item.
  Must(lib.AddItem({.fields = {{"title", "parent of a new link"}}, .version = 8, .key = "LINK2345"}));
  Must(lib.AddAttachment({.parent = "LINK2345", .link_mode = LinkMode::kLinkedUrl, .content_type = "text/html",
                          .url = "https://example.org/new", .version = 35, .key = "URLN2345"}));
  // Changed itself after its file: it comes once, through Zotero's own listing.
  Must(lib.AddItem({.fields = {{"title", "changed after its file"}}, .version = 50, .key = "SELF2345"}));
  Must(lib.AddAttachment({.parent = "SELF2345", .file_name = "older.pdf", .version = 45, .key = "PDFO2345"}));
  // A trashed file is not the item's any more and makes it no newer.
  Must(lib.AddItem({.fields = {{"title", "file trashed"}}, .version = 5, .key = "GONE2345"}));
  Must(lib.AddAttachment({.parent = "GONE2345", .file_name = "gone.pdf", .version = 60, .key = "PDFG2345"}));
  Must(lib.TrashItem("PDFG2345"));
  // More items with new files than one request may name.
  Must(lib.Begin());
  // Each item has version 1 and its file 33. A read since 1 therefore gets all 55 through their
  // files, which is more than the 50 keys that fit in one request.
  for (int i = 0; i < 55; ++i) {
    auto parent = lib.AddItem({.fields = {{"title", Sprintf("many %d", i)}}, .version = 1});
    Must(parent);
    Must(lib.AddAttachment({.parent = *parent, .file_name = Sprintf("m%d.pdf", i), .version = 33}));
  }
  Must(lib.Commit());
}

TEST_F(ApiLibraryTest, IncrementalReadsOfBothChannelsSeeItemsWhoseFilesChanged) {
  BuildSharedLibrary(*lib_, elsewhere_);
  AddFileChanges(*lib_);
  Serve();
  auto api = OpenSession();
  ASSERT_NE(api, nullptr);
  ASSERT_OK_AND_ASSIGN(snapshot, OpenSnapshot(data_dir_));

  struct Case {
    int64_t since;
    size_t items;       // how many items both channels give
    int key_requests;   // requests of the local-API channel naming items by key
  };
  // The sums count the shared items, the four named ones above and the 55 numbered ones. Since 12,
  // GONE2345 at version 5 drops out, as its trashed file does not count, which leaves 7 + 3 + 55.
  // Since 33, the numbered items' files are no longer newer, and PARE2345, LINK2345 and SELF2345
  // remain. Since 45, no untrashed file is newer, so nothing is asked by key and SELF2345 comes
  // from the listing.
  const Case cases[] = {
      {0, 7 + 4 + 55, 0},   // a full read names nothing by key
      {1, 7 + 4 + 55, 2},   // 60 items with files newer than 1: two requests of at most 50 keys
      {12, 7 + 3 + 55, 2},
      {33, 3, 1},
      {36, 2, 1},           // between PARE2345's own version and its new file's
      {45, 1, 0},
      {60, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Sprintf("since %d", c.since));
    fake_->ClearRequests();
    // Pages of four also check that items found through their files are not repeated on later
    // pages.
    ASSERT_OK_AND_ASSIGN(api_read, ReadAll(*api, c.since, 4));
    ASSERT_OK_AND_ASSIGN(snap_read, ReadAll(*snapshot, c.since, 4));
    std::vector<Item> from_api = ByKey(api_read.items);
    std::vector<Item> from_snapshot = WithoutFileTimes(ByKey(snap_read.items));
    for (Item& item : from_api) {
      item.updated_at.clear();
      item.raw_json.clear();
    }
    EXPECT_EQ(from_api.size(), c.items);
    ASSERT_EQ(Keys(from_api), Keys(from_snapshot));  // each item once, in both
    for (size_t i = 0; i < from_api.size(); ++i) EXPECT_EQ(from_api[i], from_snapshot[i]);
    EXPECT_EQ(api_read.position, snap_read.position);
    EXPECT_EQ(CountRequests("itemKey="), c.key_requests);
  }

  // The item whose only change is a new PDF carries it, with the PDF's version as its own.
  ASSERT_OK_AND_ASSIGN(first, api->Items(Context::Background(), 36, 0, 100));
  auto pare = std::find_if(first.items.begin(), first.items.end(), [](const Item& i) { return i.source_key == "PARE2345"; });
  ASSERT_NE(pare, first.items.end());
  // The item's own version is 10; it takes the file's 40, so it counts as newer than the 36 asked
  // for.
  EXPECT_EQ(pare->version, 40);
  const auto pdf_size = static_cast<int64_t>(fx::AttachmentSpec{}.content.size());
  EXPECT_EQ(pare->attachments,
            (std::vector<Attachment>{{"PDFN2345", "new.pdf", Stored("PDFN2345", "new.pdf"), pdf_size, "application/pdf"}}));
  // The highest version on the page is SELF2345's own 50. The trashed file's 60 does not raise it.
  EXPECT_EQ(first.next_version, 50);
  // Only the first page carries them.
  ASSERT_OK_AND_ASSIGN(later, api->Items(Context::Background(), 36, 100, 100));
  EXPECT_TRUE(later.items.empty());

  // A failed request by key fails the page.
  fake_->SetIntercept([](const fake::SeenRequest& r) {
    // Only requests by key fail. An empty optional leaves the others to the fake's ordinary
    // answer, so the listing still works.
    if (r.target.find("itemKey=") == std::string::npos) return std::optional<fake::Answer>();
    return std::optional<fake::Answer>(fake::Answer{500, "boom", "text/plain", {}});
  });
  auto failed = api->Items(Context::Background(), 36, 0, 100);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(HasPrefix(failed.error().Text(), "zotero: users/0/items?itemKey=")) << failed.error().Text();
  // The limit equals the number of keys named: PARE2345 and SELF2345 have files newer than 36, at
  // versions 40 and 45.
  EXPECT_TRUE(HasSuffix(failed.error().Text(), "&format=json&limit=2 returned 500")) << failed.error().Text();
  ASSERT_OK(snapshot->Close());
}

TEST_F(ApiLibraryTest, AttachmentsFollowWhatZoteroReportsOfTheirFiles) {
  // The creator has a last name only, which must come out as "Roe" without a stray space or comma.
  Must(lib_->AddItem({.type = "book", .fields = {{"title", "Files"}}, .creators = {Person("Roe", "", "editor")},
                      .version = 5, .key = "BOOK2345"}));
  std::string linked = JoinPath(elsewhere_, "linked paper.pdf");
  const fx::AttachmentSpec files[] = {
      {.parent = "BOOK2345", .file_name = "kept.pdf", .content = "KEPT", .key = "KEPT2222", .date_added = "2024-01-01 00:00:01"},
      {.parent = "BOOK2345", .file_name = "missing.pdf", .write_file = false, .key = "MISS2222",
       .date_added = "2024-01-01 00:00:02"},
      {.parent = "BOOK2345", .link_mode = LinkMode::kLinkedFile, .path = linked, .content = "LINKED", .key = "LINK2222",
       .date_added = "2024-01-01 00:00:03"},
      {.parent = "BOOK2345", .link_mode = LinkMode::kLinkedFile, .path = "attachments:Papers/rel.pdf", .key = "RELA2222",
       .date_added = "2024-01-01 00:00:04"},
  };
  for (const auto& desc : files) Must(lib_->AddAttachment(desc));
  Must(lib_->AddAttachment({.file_name = "tagged.pdf", .content = "T", .tags = {"standalone"}, .version = 6,
                            .key = "ALNE2345"}));
  Serve();
  auto api = OpenSession();
  ASSERT_NE(api, nullptr);
  // Set up before the items are read, because the warnings are logged during that read.
  logging::CaptureLog log;
  ASSERT_OK_AND_ASSIGN(page, api->Items(Context::Background(), 0, 0, 10));
  // The file without a parent follows the listed item, although both are on the same page.
  ASSERT_EQ(Keys(page.items), (std::vector<std::string>{"BOOK2345", "ALNE2345"}));
  // Files Zotero cannot find are named once each, as Zotero notes them.
  EXPECT_EQ(Records(log), (std::vector<std::string>{
                             "level=WARN msg=\"zotero: attachment file missing\" itemKey=BOOK2345 attachmentKey=MISS2222 "
                             "path=storage:missing.pdf",
                             "level=WARN msg=\"zotero: attachment file missing\" itemKey=BOOK2345 attachmentKey=RELA2222 "
                             "path=attachments:Papers/rel.pdf",
                         }));

  const Item& book = page.items[0];
  // A missing stored file and a file relative to Zotero's base folder are left out; the linked
  // file is named like any file, never by where it lies.
  EXPECT_EQ(book.attachments, (std::vector<Attachment>{
                                  {"KEPT2222", "kept.pdf", Stored("KEPT2222", "kept.pdf"), 4, "application/pdf"},
                                  {"LINK2222", "linked paper.pdf", linked, 6, "application/pdf"},
                              }));
  EXPECT_EQ(book.creators, (std::vector<Creator>{{"Roe", "editor"}}));
  const Item& alone = page.items[1];
  // A file standing as an item takes its file name as title, and the tag it was given is not
  // passed on.
  EXPECT_EQ(alone.title, "tagged.pdf");
  EXPECT_TRUE(alone.tags.empty());

  // The linked file lies outside the data directory and is opened by the path that the read
  // reported.
  ASSERT_OK_AND_ASSIGN(opened, api->OpenAttachment(Context::Background(), {"LINK2222", linked}));
  EXPECT_EQ(opened.size, 6);
  EXPECT_EQ(ReadAllOf(opened), "LINKED");
}

TEST_F(ApiLibraryTest, PagingReachesTheEndWithAnyLimit) {
  ASSERT_OK(lib_->Begin());
  std::vector<std::string> expected;
  for (int i = 0; i < 105; ++i) {
    // Versions run from 1 to 7 over and over, so a listing sorted by version would not match the
    // order of creation expected below.
    ASSERT_OK_AND_ASSIGN(key, lib_->AddItem({.fields = {{"title", "T" + std::to_string(i)}}, .version = 1 + i % 7}));
    expected.push_back(key);
  }
  ASSERT_OK(lib_->Commit());
  Serve();
  auto api = OpenSession();
  ASSERT_NE(api, nullptr);
  // 35 divides 105 evenly and 105 takes everything in one page, which tests the end of the list on
  // an exact page boundary. 0 asks for the default size of 100.
  for (int limit : {1, 7, 35, 105, 0}) {
    ASSERT_OK_AND_ASSIGN(read, ReadAll(*api, 0, limit));
    EXPECT_EQ(Keys(read.items), expected) << "limit " << limit;
    EXPECT_EQ(read.position, 7) << "limit " << limit;
    int effective = limit > 0 ? limit : 100;
    // With limit 0 the first page fetches 100 of the 105 items; with limit 105 it fetches them
    // all.
    EXPECT_EQ(read.pages.front().fetched, std::min(effective, 105)) << "limit " << limit;
    EXPECT_TRUE(read.pages.front().has_more || effective >= 105) << "limit " << limit;
    EXPECT_FALSE(read.pages.back().has_more);
  }
  // The attachment index is fetched once for the session, however many pages are read.
  EXPECT_EQ(CountRequests("itemType=attachment&"), 1);
}

TEST_F(ApiLibraryTest, NotesCountInThePageButAreNotItems) {
  ASSERT_OK(lib_->Begin());
  // 96 items and 4 notes fill the first page of 100 exactly, so the item added after them falls on
  // the second.
  for (int i = 0; i < 96; ++i) Must(lib_->AddItem({.fields = {{"title", "T"}}, .version = 10}));
  for (int i = 0; i < 4; ++i) {
    ASSERT_OK_AND_ASSIGN(note, lib_->AddNote("", "<p>note</p>"));
    ASSERT_OK(lib_->SetItemVersion(note, 40 + i));
  }
  Must(lib_->AddItem({.fields = {{"title", "Next page"}}, .version = 11}));
  ASSERT_OK(lib_->Commit());
  Serve();
  auto api = OpenSession();
  ASSERT_NE(api, nullptr);
  ASSERT_OK_AND_ASSIGN(page, api->Items(Context::Background(), 0, 0, 100));
  EXPECT_EQ(page.items.size(), 96u);
  // Notes count as fetched though they give no items. Advancing by the 96 items instead would read
  // the last four entries of the page again.
  EXPECT_EQ(page.fetched, 100);
  EXPECT_TRUE(page.has_more);
  // The notes have versions 40 to 43 and the items 10. The position follows the notes too, or they
  // would be listed again in every incremental read.
  EXPECT_EQ(page.next_version, 43);
  ASSERT_OK_AND_ASSIGN(next, api->Items(Context::Background(), 0, 100, 100));
  EXPECT_EQ(next.items.size(), 1u);
  EXPECT_FALSE(next.has_more);
}

TEST_F(ApiLibraryTest, ParentlessFilesComeWithTheFirstPageOnlyAndAboveSince) {
  Must(lib_->AddItem({.fields = {{"title", "old"}}, .version = 40, .key = "OLDI2345"}));
  Must(lib_->AddItem({.fields = {{"title", "new"}}, .version = 60, .key = "NEWI2345"}));
  Must(lib_->AddAttachment({.file_name = "old.pdf", .version = 45, .key = "OLDA2345"}));
  Must(lib_->AddAttachment({.file_name = "new.pdf", .version = 70, .key = "NEWA2345"}));
  Serve();
  auto api = OpenSession();
  ASSERT_NE(api, nullptr);

  ASSERT_OK_AND_ASSIGN(first, api->Items(Context::Background(), 50, 0, 100));
  // NEWI2345 at 60 comes from the listing and NEWA2345 at 70 is the file without a parent. Both
  // old entries, at 40 and 45, lie below 50.
  EXPECT_EQ(Keys(first.items), (std::vector<std::string>{"NEWI2345", "NEWA2345"}));
  // The added file is not counted, since it takes no place in the listing whose offset this number
  // advances.
  EXPECT_EQ(first.fetched, 1);
  EXPECT_EQ(first.next_version, 70);
  ASSERT_OK_AND_ASSIGN(all, api->Items(Context::Background(), 0, 0, 100));
  EXPECT_EQ(Keys(all.items), (std::vector<std::string>{"OLDI2345", "NEWI2345", "OLDA2345", "NEWA2345"}));
  ASSERT_OK_AND_ASSIGN(later, api->Items(Context::Background(), 0, 100, 100));
  EXPECT_TRUE(later.items.empty());
  // A page that holds nothing reports version 0, so a caller must keep the highest version seen so
  // far and not simply take the last.
  EXPECT_EQ(later.next_version, 0);
  EXPECT_NE(fake_->Requests().back().find("since=0&start=100&limit=100"), std::string::npos);
}

TEST_F(ApiLibraryTest, TheIndexIsPagedOnceAndAFailedOneIsTriedAgain) {
  ASSERT_OK(lib_->Begin());
  Must(lib_->AddItem({.fields = {{"title", "many files"}}, .version = 1, .key = "MANY2345"}));
  // The dates rise by one second per file, up to 00:04:09 for the last, so ordering by date added
  // gives f000.pdf to f249.pdf.
  for (int i = 0; i < 250; ++i)
    Must(lib_->AddAttachment({.parent = "MANY2345", .file_name = Sprintf("f%03d.pdf", i), .content = "x",
                              .date_added = Sprintf("2024-01-01 00:%02d:%02d", i / 60, i % 60)}));
  ASSERT_OK(lib_->Commit());
  Serve();
  auto api = OpenSession();
  ASSERT_NE(api, nullptr);

  // The index of 250 attachments takes two requests of 200. Only the second one fails here, after
  // the first has already delivered its part.
  fake_->SetIntercept([](const fake::SeenRequest& r) {
    if (r.target.find("itemType=attachment&") != std::string::npos && r.target.find("start=200") != std::string::npos)
      return std::optional<fake::Answer>(fake::Answer{500, "boom", "text/plain", {}});
    return std::optional<fake::Answer>();
  });
  auto failed = api->Items(Context::Background(), 0, 0, 10);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(),
            "zotero: bulk fetch attachments failed: zotero: users/0/items?itemType=attachment&format=json&start=200&limit=200 "
            "returned 500");

  fake_->SetIntercept(nullptr);
  fake_->ClearRequests();
  ASSERT_OK_AND_ASSIGN(page, api->Items(Context::Background(), 0, 0, 10));
  ASSERT_EQ(page.items.size(), 1u);
  ASSERT_EQ(page.items[0].attachments.size(), 250u);
  EXPECT_EQ(page.items[0].attachments.front().file_name, "f000.pdf");
  EXPECT_EQ(page.items[0].attachments.back().file_name, "f249.pdf");
  // Two requests mean that the retry began again at the first page: the part loaded before the
  // failure was not kept as if it were the whole index.
  EXPECT_EQ(CountRequests("itemType=attachment&"), 2);
  ASSERT_OK(api->Items(Context::Background(), 0, 0, 10));
  // The count has not moved since the last check, so the completed index is reused by later calls.
  EXPECT_EQ(CountRequests("itemType=attachment&"), 2);
}

TEST_F(ApiLibraryTest, AnUndecodablePageFailsNamingItsPath) {
  Must(lib_->AddItem({.fields = {{"title", "x"}}, .version = 1}));
  Serve();
  auto api = OpenSession();
  ASSERT_NE(api, nullptr);
  fake_->SetIntercept([](const fake::SeenRequest& r) {
    // The listing excludes attachments, hence the minus sign; the attachment index goes through
    // untouched, so the failure comes from the page itself.
    if (r.target.find("itemType=-attachment") == std::string::npos) return std::optional<fake::Answer>();
    return std::optional<fake::Answer>(
        fake::Answer{200, R"([{"key":"N","version":1,"data":{"itemType":"note","parentItem":7}}])", "application/json", {}});
  });
  auto page = api->Items(Context::Background(), 0, 0, 10);
  ASSERT_FALSE(page.has_value());
  // The note's parent is the number 7 where a key in text form is expected. Even an entry that
  // would give no item fails the whole page when it cannot be decoded.
  EXPECT_EQ(page.error().Text(),
            "zotero: response parse failed (users/0/items?itemType=-attachment&format=json&since=0&start=0&limit=10): "
            "zotero: unexpected parent key value 7");
}

TEST_F(ApiLibraryTest, OpeningAFileAsksZoteroOnlyWhenThereIsNoPath) {
  Must(lib_->AddItem({.fields = {{"title", "x"}}, .key = "ITEM2345"}));
  Must(lib_->AddAttachment({.parent = "ITEM2345", .file_name = "a b.pdf", .content = "STORED", .key = "STOR2345"}));
  Must(lib_->AddAttachment({.parent = "ITEM2345", .file_name = "gone.pdf", .write_file = false, .key = "GONE2345"}));
  Serve();
  auto api = OpenSession();
  ASSERT_NE(api, nullptr);

  ASSERT_OK_AND_ASSIGN(by_path, api->OpenAttachment(Context::Background(), {"STOR2345", Stored("STOR2345", "a b.pdf")}));
  EXPECT_EQ(ReadAllOf(by_path), "STORED");
  // With a path at hand the file is opened directly, without asking the server.
  EXPECT_TRUE(fake_->Requests().empty());

  // An empty path makes the session ask for the location by key and then open what it is told.
  ASSERT_OK_AND_ASSIGN(by_key, api->OpenAttachment(Context::Background(), {"STOR2345", ""}));
  EXPECT_EQ(by_key.size, 6);
  EXPECT_EQ(ReadAllOf(by_key), "STORED");
  EXPECT_EQ(fake_->Requests(), std::vector<std::string>{"/api/users/0/items/STOR2345/file/view/url"});

  struct Case {
    std::string name;
    AttachmentRef ref;
    std::string want;
  };
  // The first message has two spaces because the empty key is printed between them. A folder fails
  // like a missing file, since the stream behind it opens regular files only.
  const Case cases[] = {
      {"neither key nor path", {"", ""}, "zotero: attachment  no available local path"},
      {"file Zotero cannot find", {"GONE2345", ""}, "zotero: attachment location returned 404 (expected 200)"},
      {"path of a folder", {"STOR2345", data_dir_}, "zotero: open attachment failed: "},
      {"path of nothing", {"STOR2345", JoinPath(root_, "nothing.pdf")}, "zotero: open attachment failed: "},
  };
  for (const auto& c : cases) {
    fake_->ClearRequests();
    auto opened = api->OpenAttachment(Context::Background(), c.ref);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_TRUE(HasPrefix(opened.error().Text(), c.want)) << c.name << ": " << opened.error().Text();
    // Without a key there is nothing to ask for, so the call must fail before it sends a request.
    if (c.ref.key.empty()) {
      EXPECT_TRUE(fake_->Requests().empty()) << c.name;
    }
  }
}

TEST_F(ApiLibraryTest, CollectionsArePagedByAHundred) {
  ASSERT_OK(lib_->Begin());
  std::vector<Collection> expected;
  for (int i = 0; i < 230; ++i) {
    // Every tenth collection is at the top and the others lie under the one just before, as C17
    // under C16. This gives chains of ten and puts each parent ahead of its children.
    std::string parent = i % 10 == 0 || expected.empty() ? "" : expected.back().key;
    ASSERT_OK_AND_ASSIGN(key, lib_->AddCollection({.name = "C" + std::to_string(i), .parent = parent, .version = i}));
    expected.push_back({key, "C" + std::to_string(i), parent, i});
  }
  ASSERT_OK(lib_->Commit());
  Serve();
  auto api = OpenSession();
  ASSERT_NE(api, nullptr);
  ASSERT_OK_AND_ASSIGN(collections, api->Collections(Context::Background()));
  EXPECT_EQ(collections, expected);
  // 230 collections take three requests; the last brings 30, and no fourth follows to find an
  // empty page.
  EXPECT_EQ(fake_->Requests(), (std::vector<std::string>{"/api/users/0/collections?format=json&limit=100&start=0",
                                                         "/api/users/0/collections?format=json&limit=100&start=100",
                                                         "/api/users/0/collections?format=json&limit=100&start=200"}));
}

}  // namespace
}  // namespace qb::datasource::zotero
