/*
 * Checks the pure rules that turn Zotero's stored values into the reader's own: item types,
 * creator names, dates and attachment paths. They take plain values and give plain values, so no
 * database or file is needed and the paths below do not have to exist. Where a rule has no answer
 * it gives a fallback such as "other" or an empty text, not an error.
 */
#include <gtest/gtest.h>

#include "datasource/zotero/rules.h"

namespace qb::datasource::zotero {
namespace {

TEST(ZoteroRules, TypeNamesMapExactlyAndCaseSensitively) {
  // Several Zotero types share one canonical name, and unlisted ones, the empty text included,
  // become "other". "Book" does too, because the comparison is case-sensitive.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"book", "book"},           {"bookSection", "book"},       {"thesis", "thesis"},
      {"journalArticle", "journal"}, {"conferencePaper", "conference"}, {"webpage", "webpage"},
      {"webpagePost", "webpage"}, {"note", "unsyncable"},        {"annotation", "unsyncable"},
      {"attachment", "unsyncable"}, {"case", "other"},           {"preprint", "other"},
      {"Book", "other"},          {"", "other"},
  };
  for (const auto& [zotero, canonical] : cases) EXPECT_EQ(ZoteroTypeToCanonical(zotero), canonical) << zotero;
}

TEST(ZoteroRules, CreatorNamePrefersSingleFieldElseJoinsLastAndFirstUntrimmed) {
  // A filled single field makes the other two irrelevant, even when they hold something.
  EXPECT_EQ(CreatorName("World Health Organization", "ignored", "ignored"), "World Health Organization");
  EXPECT_EQ(CreatorName("", "Smith", "Jane"), "Smith Jane");
  // The joining space stays when the first name is empty. The snapshot tests expect the same
  // trailing space in "Roe ".
  EXPECT_EQ(CreatorName("", "Smith", ""), "Smith ");
}

TEST(ZoteroRules, DateShowsTheTextPartOfTheMultipartForm) {
  // The sortable part and one space are cut off, so "2019-06-00 June 2019" shows "June 2019", and
  // a stored date with nothing after the space shows as empty. "2019-06" lacks the full form and
  // is kept whole.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2017-00-00 2017", "2017"},
      {"2019-06-00 June 2019", "June 2019"},
      {"2020-03-15 15/03/2020", "15/03/2020"},
      {"0000-00-00 ca. 1500s", "ca. 1500s"},
      {"2017-00-00 ", ""},
      {"June 2019", "June 2019"},  // not multipart: unchanged
      {"2019-06", "2019-06"},
      {"", ""},
  };
  for (const auto& [stored, shown] : cases) EXPECT_EQ(DateFromMultipart(stored), shown) << stored;
}

TEST(ZoteroRules, AttachmentPathsResolvePerLinkModeAndNeverLeaveTheirStorageFolder) {
  struct Case {
    std::string_view key;
    int64_t mode;
    std::string_view stored;
    std::string_view local;
  };
  // An empty local path means there is no file to read. Imported files need the "storage:" prefix
  // and a name; linked files need an absolute path. Linked URLs, embedded images and unknown modes
  // such as 7 or -1 give nothing, even with a usable path stored.
  const Case cases[] = {
      {"ABCD2345", kLinkImportedFile, "storage:paper.pdf", "/data/Zotero/storage/ABCD2345/paper.pdf"},
      {"ABCD2345", kLinkImportedUrl, "storage:index.html", "/data/Zotero/storage/ABCD2345/index.html"},
      {"ABCD2345", kLinkImportedFile, "storage:a 论文 final.pdf", "/data/Zotero/storage/ABCD2345/a 论文 final.pdf"},
      {"ABCD2345", kLinkImportedFile, "storage:", ""},
      {"ABCD2345", kLinkImportedFile, "", ""},
      {"ABCD2345", kLinkLinkedFile, "/Users/a/Papers/x.pdf", "/Users/a/Papers/x.pdf"},
      {"ABCD2345", kLinkLinkedFile, "attachments:Papers/x.pdf", ""},
      {"ABCD2345", kLinkLinkedFile, "Papers/x.pdf", ""},
      {"ABCD2345", kLinkLinkedUrl, "/Users/a/x.pdf", ""},
      {"ABCD2345", kLinkEmbeddedImage, "storage:image.png", ""},
      {"ABCD2345", 7, "/Users/a/x.pdf", ""},
      {"ABCD2345", -1, "/Users/a/x.pdf", ""},
      // Names or keys that would reach outside storage/<key>/ are not files of the library.
      {"ABCD2345", kLinkImportedFile, "storage:../../../.ssh/id_rsa", ""},
      {"ABCD2345", kLinkImportedFile, "storage:..", ""},
      {"ABCD2345", kLinkImportedFile, "storage:/etc/passwd", ""},
      {"..", kLinkImportedFile, "storage:x.pdf", ""},
      {"A/../..", kLinkImportedFile, "storage:x.pdf", ""},
      {"ABCD2345", kLinkImportedFile, "storage:..double-dot.pdf", "/data/Zotero/storage/ABCD2345/..double-dot.pdf"},
  };
  // The key is checked as well as the name, since both become parts of the path. A name that
  // merely starts with two dots is an ordinary file name and passes.
  for (const auto& c : cases)
    EXPECT_EQ(SnapshotPathToLocal("/data/Zotero", c.key, c.mode, c.stored), c.local) << c.key << " " << c.stored;
}

}  // namespace
}  // namespace qb::datasource::zotero
