/*
 * Checks how Zotero API records, given here as JSON text, become typed values and then the
 * program's own items and attachments. The conversion tests pass one record through Decode and
 * hand the resulting ApiItem to a converter: ApiToCanonical for bibliographic items,
 * AttachmentToCanonical for files, StandaloneAttachmentToCanonical for files with no parent.
 * Decoding fails with an error text for a whole page, and ApiToCanonical returns an error for
 * types it refuses, while the two attachment converters return an empty optional for a record they
 * can't use. One test compares the field-name table with Zotero's schema file instead. The tests
 * share no state.
 */
#include "datasource/zotero/api_records.h"

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/strings.h"
#include "datasource/zotero/base_fields.h"
#include "test_support.h"

namespace qb::datasource::zotero {
namespace {

using json::Json;

// One record decoded from JSON text.
ApiItem Decode(std::string_view record_json) {
  // DecodeItems takes a whole page, so the single record is wrapped in brackets to make an array
  // of one.
  auto page = json::Parse("[" + std::string(record_json) + "]");
  EXPECT_TRUE(page.has_value());
  auto items = DecodeItems(*page);
  EXPECT_TRUE(items.has_value()) << items.error().Text();
  // A failed decode has already been reported above; the empty ApiItem lets the calling test run
  // on to its own expectations.
  return items && !items->empty() ? items->front() : ApiItem{};
}

// Null, either boolean, an empty string and an absent member all mean "no parent" and decode to an
// empty key. A number or an object is not covered by this leniency; the next test expects an error
// for those.
TEST(ZoteroApiRecords, ParentKeysAreReadLeniently) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"key":"A","data":{"parentItem":"PARENT22"}})", "PARENT22"},
      {R"({"key":"A","data":{"parentItem":""}})", ""},
      {R"({"key":"A","data":{"parentItem":null}})", ""},
      {R"({"key":"A","data":{"parentItem":false}})", ""},
      {R"({"key":"A","data":{"parentItem":true}})", ""},
      {R"({"key":"A","data":{}})", ""},
      {R"({"key":"A","data":{"PARENTITEM":"P"}})", "P"},  // member names without regard to case
  };
  for (const auto& [record, parent] : cases) EXPECT_EQ(Decode(record).parent_item, parent) << record;

  // Collections follow the same rule: the false in C1 becomes an empty parent key, while C2 keeps
  // "C1". The expected values list key, name, parent key and version.
  ASSERT_OK_AND_ASSIGN(collections, DecodeCollections(*json::Parse(
      R"([{"key":"C1","version":3,"data":{"name":"Top","parentCollection":false}},
          {"key":"C2","version":4,"data":{"name":"Child","parentCollection":"C1"}}])")));
  EXPECT_EQ(collections, (std::vector<Collection>{{"C1", "Top", "", 3}, {"C2", "Child", "C1", 4}}));
}

// In the first case record A is fine and only B is bad, yet the call must return an error and not
// the one good item. The messages carry the path to the bad member, with array indexes counted
// from 0, and name the kind found with Go's type names, so a JSON number reads "float64".
TEST(ZoteroApiRecords, AMemberOfTheWrongKindFailsTheWholePage) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"([{"key":"A"},{"key":"B","data":{"parentItem":7}}])", "zotero: unexpected parent key value 7"},
      {R"([{"key":"A","data":{"parentItem":{"k":1}}}])", "zotero: unexpected parent key value {\"k\":1}"},
      {R"([{"key":"A","data":{"title":5}}])", "[0].data.title: expected a string, got float64"},
      {R"([{"key":"A","data":{"creators":[{"lastName":["x"]}]}}])",
       "[0].data.creators[0].lastName: expected a string, got []interface {}"},
      {R"([{"key":"A","data":{"tags":"ml"}}])", "[0].data.tags: expected an array, got string"},
      {R"([{"key":"A","version":"v1"}])", "[0]: json: member version: "},
      {R"([{"key":"A","links":{"enclosure":{"length":"big"}}}])", "[0].links.enclosure: json: member length: "},
      {R"({"key":"A"})", "answer: expected an array, got map[string]interface {}"},
      {R"(["A"])", "[0]: expected an object, got string"},
  };
  for (const auto& [page, want] : cases) {
    auto items = DecodeItems(*json::Parse(page));
    ASSERT_FALSE(items.has_value()) << page;
    // Only the start is compared, because texts such as "[0]: json: member version: " end where
    // the detail of the number error would follow.
    EXPECT_TRUE(HasPrefix(items.error().Text(), want)) << items.error().Text();
  }
}

// Each item type may have its own name for a shared field, and the converted item must use the
// shared one. For a "case", caseName becomes the title and dateDecided is stored under "date".
// Empty values leave no entry, as the conferencePaper row shows with its empty date and url. The
// original type stays in "source.itemType", while item_type holds the program's coarser one, so
// bookSection becomes "book".
TEST(ZoteroApiRecords, ItemsTakeBaseFieldsUnderTheTypesOwnNames) {
  struct Case {
    std::string_view record;
    std::string title;
    // The comparator is part of the map's type, so it has to match that of Item::fields for the
    // two to be comparable.
    std::map<std::string, std::string, std::less<>> fields;
    std::string type;
  };
  const Case cases[] = {
      {R"({"key":"C","data":{"itemType":"case","caseName":"Roe v. Wade","dateDecided":"January 22, 1973"}})",
       "Roe v. Wade", {{"source.itemType", "case"}, {"date", "January 22, 1973"}}, "other"},
      {R"({"key":"S","data":{"itemType":"bookSection","title":"A Chapter","bookTitle":"The Book","date":"2019"}})",
       "A Chapter", {{"source.itemType", "bookSection"}, {"publicationTitle", "The Book"}, {"date", "2019"}}, "book"},
      {R"({"key":"W","data":{"itemType":"webpage","title":"Page","websiteTitle":"Site","url":"https://example.org"}})",
       "Page", {{"source.itemType", "webpage"}, {"publicationTitle", "Site"}, {"url", "https://example.org"}}, "webpage"},
      {R"({"key":"P","data":{"itemType":"conferencePaper","title":"Talk","proceedingsTitle":"Proc.","date":"","url":""}})",
       "Talk", {{"source.itemType", "conferencePaper"}, {"publicationTitle", "Proc."}}, "conference"},
      // A field of another type's name is not this type's base field.
      {R"({"key":"J","data":{"itemType":"journalArticle","title":"T","bookTitle":"Not mine"}})",
       "T", {{"source.itemType", "journalArticle"}}, "journal"},
  };
  for (const auto& c : cases) {
    ASSERT_OK_AND_ASSIGN(item, ApiToCanonical(Decode(c.record)));
    EXPECT_EQ(item.title, c.title) << c.record;
    EXPECT_EQ(item.fields, c.fields) << c.record;
    EXPECT_EQ(item.item_type, c.type) << c.record;
  }
}

// Walks every item type in the schema and checks the three base fields that TypeFieldFor is asked
// about here. A wrong or forgotten row in the table shows up as a mismatch naming the type and the
// base field.
TEST(ZoteroApiRecords, BaseFieldTableAgreesWithZoterosSchema) {
  ASSERT_OK_AND_ASSIGN(text, ReadFile(JoinPath(QB_ZOTERO_SCHEMA_DIR, "global-schema-v40", "schema.json")));
  ASSERT_OK_AND_ASSIGN(schema, json::Parse(text));
  int checked = 0;
  for (const Json& type : schema["itemTypes"]) {
    std::string type_name = type["itemType"];
    for (std::string_view base : {"title", "date", "publicationTitle"}) {
      // The base name itself is the answer unless one of the type's fields declares it as its
      // baseField. TypeFieldFor must therefore return the base name even for a type that has no
      // such field.
      std::string want(base);
      for (const Json& f : type["fields"])
        if (f.contains("baseField") && f["baseField"] == base) want = f["field"];
      EXPECT_EQ(TypeFieldFor(type_name, base), want) << type_name << " " << base;
      ++checked;
    }
  }
  // Guards against passing with nothing compared, for example if "itemTypes" were empty. At three
  // checks per type, more than 100 needs at least 34 types.
  EXPECT_GT(checked, 100);
}

TEST(ZoteroApiRecords, ItemConversionTrimsCreatorsDropsEmptyTagsAndKeepsTheRawData) {
  ASSERT_OK_AND_ASSIGN(item, ApiToCanonical(Decode(R"({
      "key":"ART22345","version":12,"links":{"self":{"href":"x"}},
      "data":{"itemType":"journalArticle","title":" Spaced ","abstractNote":"An abstract.\n",
              "publicationTitle":"J","volume":"3",
              "creators":[{"creatorType":"author","firstName":"Jane","lastName":"Smith"},
                          {"creatorType":"editor","lastName":"Roe","firstName":""},
                          {"creatorType":"author","name":"OpenAI Research"}],
              "tags":[{"tag":"ml"},{"tag":""},{"tag":"综述","type":1}],
              "collections":["CHLD2222"],"dateModified":"2024-01-02T03:04:05Z"}})")));
  EXPECT_EQ(item.source_key, "ART22345");
  EXPECT_EQ(item.version, 12);
  // Title and abstract keep their outer white space here, unlike the title of a standalone file,
  // which is trimmed.
  EXPECT_EQ(item.title, " Spaced ");
  EXPECT_EQ(item.abstract, "An abstract.\n");
  // Names are joined as last name, blank, first name. Roe's empty first name must leave no
  // trailing blank, and a creator with a single "name" keeps it unchanged.
  EXPECT_EQ(item.creators, (std::vector<Creator>{{"Smith Jane", "author"}, {"Roe", "editor"}, {"OpenAI Research", "author"}}));
  EXPECT_EQ(item.tags, (std::vector<std::string>{"ml", "综述"}));
  EXPECT_EQ(item.collection_keys, std::vector<std::string>{"CHLD2222"});
  EXPECT_EQ(item.updated_at, "2024-01-02T03:04:05Z");
  // The raw text holds the record's "data" object, not the whole record, so itemType sits at its
  // top level. Parsing it first keeps the test independent of member order and spacing.
  ASSERT_OK_AND_ASSIGN(raw, json::Parse(item.raw_json));
  EXPECT_EQ(raw["itemType"], "journalArticle");
  EXPECT_EQ(raw["creators"].size(), 3u);
  EXPECT_FALSE(raw.contains("volume")) << "only the members the reader reads";

  // Notes, annotations and attachments are no items in their own right for this converter; the
  // error must name both the key and the type.
  for (std::string_view type : {"note", "annotation", "attachment"}) {
    auto refused = ApiToCanonical(Decode(Sprintf(R"({"key":"N","data":{"itemType":"%s"}})", type)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Text(), Sprintf("zotero: item N type %s not syncable", type));
  }
}

// A case wants either a complete Attachment or nullopt, which means the record is dropped. The
// name can come from the filename, the last element of a linked path, the title or the enclosure's
// title; without any of these the file is dropped even if its link is good.
TEST(ZoteroApiRecords, AttachmentsNeedANameAndAUsableFile) {
  struct Case {
    std::string name;
    std::string record;
    std::optional<Attachment> want;
  };
  // Builds an attachment record from the inside of its "data" object, given without braces, and an
  // optional enclosure object. Without an enclosure the whole "links" member is left out, which is
  // not the same as a link whose href is false.
  auto rec = [](std::string_view data, std::string_view enclosure = "") {
    std::string links = enclosure.empty() ? "" : Sprintf(R"("links":{"enclosure":%s},)", enclosure);
    return Sprintf(R"({"key":"ATT22222",%s"data":{"itemType":"attachment","parentItem":"P",%s}})", links, data);
  };
  // What a missing link means depends on the link mode. An imported_file is kept with an empty
  // path and size 0, to be located later, but an imported_url is dropped. An href of false drops
  // even an imported_file. Links are trimmed and percent-decoded, so "a%20b.pdf" gives "a b.pdf",
  // and a file URL with a host is refused.
  const Case cases[] = {
      {"stored file with a percent-escaped link",
       rec(R"("linkMode":"imported_file","filename":"a b.pdf","contentType":"application/pdf")",
           R"({"type":"application/pdf","href":"file:///Z/storage/ATT22222/a%20b.pdf","title":"a b.pdf","length":1234})"),
       Attachment{"ATT22222", "a b.pdf", "/Z/storage/ATT22222/a b.pdf", 1234, "application/pdf"}},
      {"stored file without a link: located when opened",
       rec(R"("linkMode":"imported_file","filename":"x.pdf")"), Attachment{"ATT22222", "x.pdf", "", 0, ""}},
      {"stored file Zotero reports missing",
       rec(R"("linkMode":"imported_file","filename":"gone.pdf")", R"({"type":"application/pdf","href":false,"title":"gone.pdf"})"),
       std::nullopt},
      {"missing length",
       rec(R"("linkMode":"imported_file","filename":"x.pdf")", R"({"href":"file:///Z/x.pdf"})"),
       Attachment{"ATT22222", "x.pdf", "/Z/x.pdf", 0, ""}},
      {"linked file: its path's last element as its name",
       rec(R"("linkMode":"linked_file","path":"/papers/linked paper.pdf","contentType":"application/pdf")"),
       Attachment{"ATT22222", "linked paper.pdf", "/papers/linked paper.pdf", 0, "application/pdf"}},
      {"linked file with a link",
       rec(R"("linkMode":"linked_file","path":"/papers/p.pdf")", R"({"href":"file:///papers/p.pdf","length":6})"),
       Attachment{"ATT22222", "p.pdf", "/papers/p.pdf", 6, ""}},
      {"linked file relative to a base folder", rec(R"("linkMode":"linked_file","path":"attachments:Papers/rel.pdf")"),
       std::nullopt},
      {"stored web page with a link",
       rec(R"("linkMode":"imported_url","filename":"index.html","contentType":"text/html")",
           R"({"href":" file:///Z/storage/ATT22222/index.html ","length":6})"),
       Attachment{"ATT22222", "index.html", "/Z/storage/ATT22222/index.html", 6, "text/html"}},
      {"stored web page without a link", rec(R"("linkMode":"imported_url","filename":"index.html")"), std::nullopt},
      {"web link", rec(R"("linkMode":"linked_url","title":"Example","url":"https://example.org")"), std::nullopt},
      {"link to another machine", rec(R"("linkMode":"imported_url","filename":"i.html")", R"({"href":"file://host/i.html"})"),
       std::nullopt},
      {"name from the title", rec(R"("linkMode":"imported_file","title":"Full Text")"),
       Attachment{"ATT22222", "Full Text", "", 0, ""}},
      {"name from the enclosure", rec(R"("linkMode":"imported_file")", R"({"href":"file:///Z/e.pdf","title":"e.pdf"})"),
       Attachment{"ATT22222", "e.pdf", "/Z/e.pdf", 0, ""}},
      {"no name at all", rec(R"("linkMode":"imported_file")", R"({"href":"file:///Z/e.pdf"})"), std::nullopt},
      {"unknown link mode", rec(R"("linkMode":"embedded_image","filename":"image.png")"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(AttachmentToCanonical(Decode(c.record)), c.want) << c.name;
}

// The file's record supplies both the item and its single attachment, so the two carry the same
// key, ALNE2345.
TEST(ZoteroApiRecords, AParentlessFileBecomesAnItemOfItsOwn) {
  ApiItem titled = Decode(R"({"key":"ALNE2345","version":25,
      "links":{"enclosure":{"href":"file:///Z/alone.pdf","length":5}},
      "data":{"itemType":"attachment","linkMode":"imported_file","filename":"alone.pdf","title":"  My PDF  ",
              "contentType":"application/pdf","tags":[{"tag":"t"}],"collections":["TCPC2222"],
              "dateModified":"2024-02-01T00:00:00Z"}})");
  auto made = StandaloneAttachmentToCanonical(titled);
  ASSERT_TRUE(made.has_value());
  const Item& item = *made;
  EXPECT_EQ(item.source_key, "ALNE2345");
  EXPECT_EQ(item.item_type, "other");
  EXPECT_EQ(item.title, "My PDF");
  EXPECT_EQ(item.fields, (std::map<std::string, std::string, std::less<>>{{"source.itemType", "attachment"}}));
  // The record does have the tag "t"; tags of a standalone file are not carried over, though its
  // collections are.
  EXPECT_TRUE(item.tags.empty());
  EXPECT_EQ(item.collection_keys, std::vector<std::string>{"TCPC2222"});
  EXPECT_EQ(item.version, 25);
  EXPECT_EQ(item.updated_at, "2024-02-01T00:00:00Z");
  EXPECT_EQ(item.attachments,
            (std::vector<Attachment>{{"ALNE2345", "alone.pdf", "/Z/alone.pdf", 5, "application/pdf"}}));

  // A title of blanks only counts as missing once trimmed, so the file name takes its place.
  ApiItem untitled = titled;
  untitled.title = "   ";
  EXPECT_EQ(StandaloneAttachmentToCanonical(untitled)->title, "alone.pdf");
  // With a parent key set, the file belongs to another item and must not become a second one.
  ApiItem child = titled;
  child.parent_item = "PARENT22";
  EXPECT_EQ(StandaloneAttachmentToCanonical(child), std::nullopt);
  // This record has no parent either, but a web link has no file to offer, so no item is made.
  ApiItem web_link = Decode(R"({"key":"AURL2345","data":{"itemType":"attachment","linkMode":"linked_url","title":"x"}})");
  EXPECT_EQ(StandaloneAttachmentToCanonical(web_link), std::nullopt);
}

}  // namespace
}  // namespace qb::datasource::zotero
