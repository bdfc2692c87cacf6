// How the preparation page describes a library item: authors, year, attachment extensions, the
// cloud type's name, and syncability judged by the same rule as the run.
#include "appsvc/library_rules.h"

#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "syncengine/units.h"

namespace qb::appsvc {
namespace {

using datasource::Attachment;
using datasource::Creator;
using i18n::T;

class LibraryRulesTest : public ::testing::Test {
 protected:
  void TearDown() override { i18n::SetLanguage(i18n::kZhCN); }
};

TEST_F(LibraryRulesTest, AuthorsLine) {
  struct Case {
    std::vector<Creator> creators;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{"Ada", "author"}}, "Ada"},
      {{{"Ada", ""}, {"Bo", "author"}}, "Ada" + T("、") + "Bo"},
      {{{"Ada", "author"}, {"Ed", "editor"}, {"", "author"}, {"Bo", "author"}, {"Cy", "author"}, {"Di", "author"}},
       "Ada" + T(" 等")},
      {{{"Ed", "editor"}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CreatorLine(c.creators), c.want);
  i18n::SetLanguage(i18n::kEnUS);
  EXPECT_EQ(CreatorLine({{"Ada", "author"}, {"Bo", "author"}}), "Ada, Bo");
}

TEST_F(LibraryRulesTest, Year) {
  struct Case {
    const char* date;
    const char* want;
  } cases[] = {
      {"2023-05-01", "2023"}, {"20230501", "2023"}, {"1234567", ""},     {"May 1999", "1999"},
      {"31999", ""},          {"  1600 ", "1600"},  {"2200", ""},        {"c. 1599 or 1601", "1601"},
      {"", ""},               {"2019-06-00 June 2019", "2019"},
  };
  for (const Case& c : cases) EXPECT_EQ(YearOf(c.date), c.want) << c.date;
}

TEST_F(LibraryRulesTest, AttachmentExtensionFromNameElseContentType) {
  struct Case {
    Attachment att;
    const char* want;
  } cases[] = {
      {{.file_name = "paper.PDF"}, "pdf"},
      {{.file_name = "dir.v2/notes"}, ""},
      {{.file_name = "report", .content_type = "application/msword"}, "docx"},
      {{.file_name = "", .content_type = "application/vnd.ms-powerpoint"}, "pptx"},
      {{.file_name = "data", .content_type = "text/csv"}, ""},
      {{.file_name = "sheet.xlsx", .content_type = "application/pdf"}, "xlsx"},
  };
  for (const Case& c : cases) EXPECT_EQ(AttachmentExt(c.att), c.want) << c.att.file_name;
}

// The preview and the run agree: an item is syncable exactly when the engine's units of it
// carry an allowed attachment, or, for a web page without one, when it has a URL.
TEST_F(LibraryRulesTest, SyncabilityIsTheRunsRule) {
  const std::vector<std::string> whitelist = {".pdf", ".docx", ".epub"};
  struct Case {
    const char* name;
    int64_t type;
    std::vector<Attachment> atts;
    const char* url;
    Syncability want;
  } cases[] = {
      {"pdf in upper case", 1, {{.file_name = "paper.PDF"}}, "", {true, "", ""}},
      {"second file allowed", 4, {{.file_name = "table.xlsx"}, {.file_name = "book.epub"}}, "", {true, "", ""}},
      {"only xlsx", 1, {{.file_name = "table.xlsx"}}, "", {false, "attachment-type", "xlsx"}},
      {"no attachment", 1, {}, "", {false, "no-attachment", ""}},
      // A Word content type under a name without extension is shown as docx, but the run only
      // looks at the name, so the preview does not promise it.
      {"docx by content type only", 1, {{.file_name = "report", .content_type = "application/msword"}}, "",
       {false, "no-attachment", ""}},
      {"web page with url", 0, {}, " https://example.org ", {true, "", ""}},
      {"web page without url", 0, {}, "  ", {false, "web-url-missing", ""}},
      {"web page with a pdf", 0, {{.file_name = "snap.pdf"}}, "", {true, "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Syncability got = ItemSyncable(c.type, c.atts, c.url, whitelist);
    EXPECT_EQ(got.syncable, c.want.syncable);
    EXPECT_EQ(got.reason, c.want.reason);
    EXPECT_EQ(got.ext, c.want.ext);

    auto item = std::make_shared<datasource::Item>();
    item->source_key = "ITEM0001";
    item->attachments = c.atts;
    auto units = syncengine::ExpandUnits(item, whitelist, false);
    const bool run_uploads_a_file = units.front().att != nullptr;
    if (c.type != 0) {
      EXPECT_EQ(got.syncable, run_uploads_a_file) << "the preview and the run disagree";
    } else if (run_uploads_a_file) {
      EXPECT_TRUE(got.syncable);
    }
  }
}

TEST_F(LibraryRulesTest, CloudTypeNames) {
  EXPECT_EQ(FolioTypeText(0, false), T("网页"));
  EXPECT_EQ(FolioTypeText(5, false), T("PPT"));
  EXPECT_EQ(FolioTypeText(9, false), T("类型 {0}", 9));
  EXPECT_EQ(FolioTypeText(1, true), T("其他（按{0}入库）", T("期刊文章")));
  i18n::SetLanguage(i18n::kEnUS);
  EXPECT_EQ(FolioTypeText(1, true), "Other (imported as Journal article)");
}

}  // namespace
}  // namespace qb::appsvc
