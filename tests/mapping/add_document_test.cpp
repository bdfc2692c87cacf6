/*
 * Checks how an item, its type code, a folder id and an optional file become the JSON body that
 * adds a document. ToAddDocumentDTO chooses, shortens and repairs the values, AddDocumentJSON
 * turns the record into an ordered object, and AddDocumentBody gives the text. Bodies are mostly
 * compared as whole strings, so that member order and missing members count as much as values.
 */
#include "mapping/add_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/json.h"
#include "base/strings.h"

namespace qb::mapping {
namespace {

using datasource::Item;

// A CJK text of `n` code points (three bytes each), so byte and code-point counts differ.
std::string Han(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "文";
  return s;
}

// An item with everything a library gives, so that a body shows what it leaves out.
Item FullItem(std::string title) {
  Item item;
  item.source_key = "ITEMKEY1";
  item.item_type = "journal";
  item.title = std::move(title);
  item.abstract = "An abstract";
  item.fields = {{"source.itemType", "journalArticle"}, {"url", "https://example.org/p"}, {"date", "2020"}};
  item.creators = {{"Ada Lovelace", "author"}};
  item.tags = {"tag"};
  return item;
}

// The size does not fit in 32 bits, so a narrowed value would show in the body. object_key and
// oss_name hold the same text, so these tests do not tell which of them becomes fileName.
FileInfo PdfFile(std::string original_name) {
  return FileInfo{.object_key = "lit/2024/abc.pdf",
                  .oss_name = "lit/2024/abc.pdf",
                  .size = 5'000'000'000,
                  .original_name = std::move(original_name),
                  .ext = ".pdf",
                  .md5_hex = "0123456789abcdef0123456789abcdef"};
}

TEST(AddDocumentBody, MembersOrderAndOmissionsPerKindOfRecord) {
  struct Case {
    std::string name;
    int64_t code;
    int64_t folder_id;
    std::optional<FileInfo> file;
    Item item;
    std::string want;
  };
  Item no_title = FullItem("");
  // Folder id 0 leaves out folderId. Other ids are written as text: 9007199254740993 is 2^53 + 1,
  // which a reader that keeps numbers as doubles would round. filePath appears only for code 0
  // with a url and no file. fileType is the extension when there is a file, web for code 0 without
  // one, and otherwise missing. The description stays empty although the item has an abstract.
  const Case cases[] = {
      {"web page without file is a link record; no folder id at the root", 0, 0, std::nullopt, FullItem("Page"),
       R"({"type":0,"fileName":"","name":"Page","filePath":"https://example.org/p","fileSize":0,)"
       R"("fileType":"web","description":"","originalName":"Page"})"},
      {"book without file carries neither path nor file type, even with a url", 4, 7, std::nullopt, FullItem("B"),
       R"({"folderId":"7","type":4,"fileName":"","name":"B","fileSize":0,"description":"","originalName":"B"})"},
      {"article with a file", 1, 9007199254740993, PdfFile("Paper.pdf"), FullItem("T"),
       R"({"folderId":"9007199254740993","type":1,"fileName":"lit/2024/abc.pdf","name":"T","fileSize":5000000000,)"
       R"("fileType":"pdf","description":"","originalName":"Paper.pdf"})"},
      {"web page with a file is added with the file", 0, 3, PdfFile("p.pdf"), FullItem("Page"),
       R"({"folderId":"3","type":0,"fileName":"lit/2024/abc.pdf","name":"Page","fileSize":5000000000,)"
       R"("fileType":"pdf","description":"","originalName":"p.pdf"})"},
      {"file without original name falls back to the title", 1, 3, PdfFile(""), FullItem("Title"),
       R"({"folderId":"3","type":1,"fileName":"lit/2024/abc.pdf","name":"Title","fileSize":5000000000,)"
       R"("fileType":"pdf","description":"","originalName":"Title"})"},
      {"empty title: name empty, original name the source key", 1, 3, PdfFile(""), no_title,
       R"({"folderId":"3","type":1,"fileName":"lit/2024/abc.pdf","name":"","fileSize":5000000000,)"
       R"("fileType":"pdf","description":"","originalName":"ITEMKEY1"})"},
      {"web page without a url field", 0, 0, std::nullopt,
       Item{.source_key = "K", .item_type = "webpage", .title = "W", .fields = {{"source.itemType", "webpage"}}},
       R"({"type":0,"fileName":"","name":"W","fileSize":0,"fileType":"web","description":"","originalName":"W"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AddDocumentBody(ToAddDocumentDTO(c.code, c.folder_id, c.file, c.item)), c.want);
  }
}

TEST(AddDocumentBody, FileTypeDropsOneLeadingDotOnly) {
  FileInfo file = PdfFile("a");
  for (auto [ext, want] : {std::pair<std::string, std::string>{".PDF", "PDF"}, {"pdf", "pdf"}, {"..x", ".x"}}) {
    file.ext = ext;
    EXPECT_EQ(ToAddDocumentDTO(1, 0, file, FullItem("T")).file_type, want) << ext;
  }
  // An empty extension drops the member from the body instead of sending an empty string.
  file.ext = "";
  auto body = json::Parse(AddDocumentBody(ToAddDocumentDTO(1, 0, file, FullItem("T"))));
  ASSERT_TRUE(body.has_value());
  EXPECT_FALSE(body->contains("fileType"));
}

TEST(AddDocumentBody, TextsAreCutByCodePoints) {
  Item item = FullItem(Han(250));
  AddDocumentDTO dto = ToAddDocumentDTO(1, 0, std::nullopt, item);
  // 250 characters are 750 bytes, so a limit counted in bytes would leave 66 whole characters
  // instead of 200.
  EXPECT_EQ(dto.name, Han(200));
  EXPECT_EQ(dto.original_name, Han(128));

  // The cut does not spare the extension: 304 code points become 128 and .pdf is lost.
  dto = ToAddDocumentDTO(1, 0, PdfFile(Han(300) + ".pdf"), item);
  EXPECT_EQ(dto.original_name, Han(128));

  item.title = "";
  item.source_key = std::string(130, 'k');
  EXPECT_EQ(ToAddDocumentDTO(1, 0, std::nullopt, item).original_name, std::string(128, 'k'));

  // Exactly at the limits nothing is cut.
  item.title = Han(200);
  dto = ToAddDocumentDTO(1, 0, std::nullopt, item);
  EXPECT_EQ(dto.name, Han(200));
  // The original name has its own, lower limit, so the same title is still cut here.
  EXPECT_EQ(dto.original_name, Han(128));
}

TEST(AddDocumentBody, InvalidUTF8IsRepairedNeverRefused) {
  Item item = FullItem("ab\xff\xfe" + Han(198));  // the two bad bytes count as two code points
  item.fields["url"] = "https://example.org/\xc3";
  AddDocumentDTO dto = ToAddDocumentDTO(0, 0, std::nullopt, item);
  // The title has 202 code points; two letters, two replacement characters and 196 Chinese
  // characters fill the limit of 200.
  EXPECT_EQ(dto.name, "ab\xEF\xBF\xBD\xEF\xBF\xBD" + Han(196));
  EXPECT_TRUE(ValidUTF8(dto.file_path));

  // Texts a caller puts into the record afterwards are repaired when the body is written.
  dto.name = "split \xe6\x96";
  // This is a lone continuation byte, while the name above ends in two of a character's three
  // bytes. Each such byte gives its own replacement character.
  dto.file_name = "\x80.pdf";
  std::string text = AddDocumentBody(dto);
  EXPECT_TRUE(ValidUTF8(text));
  auto body = json::Parse(text);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ((*body)["name"], "split \xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ((*body)["fileName"], "\xEF\xBF\xBD.pdf");
}

TEST(AddDocumentJSON, KeepsMemberOrderInsideAnotherBody) {
  // The outer object must be an ordered_json too: plain nlohmann::json sorts its members by key,
  // which would lose the expected order.
  nlohmann::ordered_json batch;
  batch["items"].push_back(AddDocumentJSON(ToAddDocumentDTO(4, 2, std::nullopt, FullItem("B"))));
  EXPECT_EQ(batch.dump(),
            R"({"items":[{"folderId":"2","type":4,"fileName":"","name":"B","fileSize":0,"description":"",)"
            R"("originalName":"B"}]})");
}

}  // namespace
}  // namespace qb::mapping
