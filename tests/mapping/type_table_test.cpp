#include "mapping/type_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/crypto.h"
#include "base/files.h"

namespace qb::mapping {
namespace {

using datasource::Item;

TypeTable BuiltIn(std::string_view source_id) { return LoadTypeTableForSource("", source_id).table; }

Item ItemOf(std::optional<std::string> source_type, std::string canonical) {
  Item item;
  item.source_key = "K1";
  item.item_type = std::move(canonical);
  if (source_type) item.fields["source.itemType"] = *source_type;
  return item;
}

TEST(BuiltInTable, ZoteroTableHoldsEveryListedTypeAndNothingElse) {
  const TypeTable expected{
      .types = {{"journalArticle", 1}, {"conferencePaper", 2}, {"thesis", 3},     {"book", 4},
                {"bookSection", 4},    {"webpage", 0},         {"report", -1},    {"preprint", -1},
                {"manuscript", -1},    {"document", -1},       {"dataset", -1},   {"note", -1},
                {"annotation", -1},    {"attachment", -1}},
      .fallback_type = 1};
  EXPECT_EQ(BuiltIn("zotero"), expected);
  EXPECT_EQ(BuiltIn("other-source"), (TypeTable{.types = {}, .fallback_type = 1}));
}

TEST(FolioType, ChoosesCodeBySourceTypeThenCanonicalType) {
  struct Case {
    std::optional<std::string> source_type;
    std::string canonical;
    TypeChoice want;
  };
  const Case cases[] = {
      {"journalArticle", "journal", {1, false}},
      {"conferencePaper", "conference", {2, false}},
      {"thesis", "thesis", {3, false}},
      {"book", "book", {4, false}},
      {"bookSection", "book", {4, false}},
      {"webpage", "webpage", {0, false}},
      // Listed with a negative code: the fallback, flagged.
      {"report", "other", {1, true}},
      {"preprint", "journal", {1, true}},
      {"attachment", "other", {1, true}},
      // A source type missing from the table is the fallback even when the canonical type is known.
      {"patent", "book", {1, true}},
      // The table is keyed exactly.
      {"Book", "other", {1, true}},
      // Without a source type (or with an empty one) the canonical type decides.
      {std::nullopt, "book", {4, false}},
      {std::nullopt, "thesis", {3, false}},
      {std::nullopt, "journal", {1, false}},
      {std::nullopt, "webpage", {0, false}},
      {std::nullopt, "conference", {2, false}},
      {"", "book", {4, false}},
      {std::nullopt, "other", {1, true}},
      {std::nullopt, "unsyncable", {1, true}},
  };
  const TypeTable table = BuiltIn("zotero");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source_type.value_or("<none>") + " / " + c.canonical);
    EXPECT_EQ(table.FolioType(ItemOf(c.source_type, c.canonical)), c.want);
  }
}

TEST(FolioType, FallbackIsTheTablesOwn) {
  const TypeTable table{.types = {{"report", -3}, {"patent", 5}}, .fallback_type = 0};
  EXPECT_EQ(table.FolioType(ItemOf("report", "other")), (TypeChoice{0, true}));
  EXPECT_EQ(table.FolioType(ItemOf("journalArticle", "journal")), (TypeChoice{0, true}));
  EXPECT_EQ(table.FolioType(ItemOf("patent", "other")), (TypeChoice{5, false}));
  EXPECT_EQ(table.FolioType(ItemOf(std::nullopt, "book")), (TypeChoice{4, false}));
}

TEST(CorrectFolioType, AttachmentExtensionCorrectsTheType) {
  struct Case {
    TypeChoice in;
    std::string file_name;
    TypeChoice want;
  };
  const Case cases[] = {
      // A report (fallback) keeps code and flag with a PDF, and becomes slides with a deck.
      {{1, true}, "report.pdf", {1, true}},
      {{1, true}, "talk.pptx", {5, false}},
      {{3, false}, "talk.ppt", {5, false}},
      {{1, true}, "novel.epub", {4, false}},
      // Slides with a document file become a journal article, whatever the case of the extension.
      {{5, false}, "Slides.PDF", {1, false}},
      {{5, false}, "notes.docx", {1, false}},
      {{5, true}, "notes.doc", {1, false}},
      {{5, false}, "notes.txt", {5, false}},
      // A web page with a PDF stays a web page.
      {{0, false}, "page.pdf", {0, false}},
      // White space around the name is ignored; a name that is only an extension has one.
      {{1, false}, "  deck.PPTX \n", {5, false}},
      {{1, false}, ".epub", {4, false}},
      // A dot before the last "/" is no extension; a trailing dot is an empty one.
      {{5, false}, "slides.pdf/readme", {5, false}},
      {{1, false}, "deck.pptx/", {1, false}},
      {{1, true}, "file.", {1, true}},
      {{2, false}, "", {2, false}},
      {{1, true}, "archive.pptx.zip", {1, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    EXPECT_EQ(CorrectFolioType(c.in, c.file_name), c.want);
  }
}

class OverrideFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    configs_ = JoinPath(TempDir(), "qb-mapping-" + HexEncode(RandomBytes(4)), "configs");
    ASSERT_TRUE(MakeDirs(JoinPath(configs_, "mapping")).has_value());
  }
  void TearDown() override { (void)RemoveAll(DirName(configs_)); }

  std::string PathFor(std::string_view source_id) const {
    return JoinPath(configs_, "mapping", std::string(source_id) + ".yaml");
  }
  void Write(std::string_view source_id, std::string_view yaml) {
    ASSERT_TRUE(WriteFileAtomic(PathFor(source_id), yaml).has_value());
  }

  std::string configs_;
};

TEST_F(OverrideFileTest, NoFileOrNoFolderGivesBuiltInWithoutNotice) {
  for (auto [dir, id] : {std::pair<std::string, std::string>{configs_, "zotero"}, {"", "zotero"}, {configs_, ""},
                         {JoinPath(configs_, "absent"), "zotero"}}) {
    SCOPED_TRACE(dir + " / " + id);
    LoadedTypeTable loaded = LoadTypeTableForSource(dir, id);
    EXPECT_FALSE(loaded.notice.has_value());
    EXPECT_EQ(loaded.table, BuiltIn(id));
  }
}

TEST_F(OverrideFileTest, FileWithTypesReplacesTheBuiltInTable) {
  struct Case {
    std::string yaml;
    TypeTable want;
  };
  const Case cases[] = {
      // Without "fallback_type" the fallback is 0 (web page).
      {"types:\n  journalArticle: 2\n  patent: 5\n", {{{"journalArticle", 2}, {"patent", 5}}, 0}},
      {"fallback_type: 3\ntypes: {report: -1, book: +4}\n", {{{"report", -1}, {"book", 4}}, 3}},
      // Null entries are absent, null "fallback_type" keeps 0, unknown keys are not ours.
      {"types:\n  book: 4\n  report: ~\nfallback_type: null\ncomment: [a, b]\n", {{{"book", 4}}, 0}},
      // Names that look like other scalars are names all the same.
      {"types:\n  1: 2\n  true: 3\n", {{{"1", 2}, {"true", 3}}, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    Write("zotero", c.yaml);
    LoadedTypeTable loaded = LoadTypeTableForSource(configs_, "zotero");
    EXPECT_FALSE(loaded.notice.has_value()) << loaded.notice->Text();
    EXPECT_EQ(loaded.table, c.want);
  }
}

TEST_F(OverrideFileTest, UnusableFileGivesBuiltInWithParseNotice) {
  struct Case {
    std::string yaml;
    std::string cause_has;  // part of the cause's text, which names what is wrong
  };
  const Case cases[] = {
      {"types: [journalArticle\n", "mapping: line "},
      {"types:\n  book: 4\n bad indent: 1\n", "mapping: line "},
      {"fallback_type: 1\n", "no type entries"},
      {"", "no type entries"},
      {"types: {}\nfallback_type: 2\n", "no type entries"},
      {"types:\n  report: ~\n", "no type entries"},
      {"- types\n- fallback_type\n", "the top level (line 1): expected a mapping, got a list"},
      {"types: [book, thesis]\n", "types (line 1): expected a mapping, got a list"},
      {"types:\n  book: four\n", "types.book (line 2): \"four\" is not a 64-bit integer"},
      {"types:\n  book: \"4\"\n", "types.book (line 2): expected an integer, got the quoted text \"4\""},
      {"types:\n  book: 4.5\n", "types.book (line 2)"},
      {"types:\n  book: 99999999999999999999\n", "not a 64-bit integer"},
      {"types:\n  book: [4]\n", "types.book (line 2): expected an integer, got a list"},
      {"types:\n  book: 4\n  book: 3\n", "types (line 3): duplicate key \"book\""},
      {"types:\n  book: 4\ntypes:\n  thesis: 3\n", "duplicate key \"types\""},
      {"types:\n  ? [a, b]\n  : 1\n", "a key must be a text"},
      {"types:\n  book: 4\nfallback_type: {a: 1}\n", "fallback_type (line 3): expected an integer, got a mapping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    Write("zotero", c.yaml);
    LoadedTypeTable loaded = LoadTypeTableForSource(configs_, "zotero");
    EXPECT_EQ(loaded.table, BuiltIn("zotero"));
    ASSERT_TRUE(loaded.notice.has_value());
    EXPECT_EQ(loaded.notice->Text(), "mapping: " + PathFor("zotero") + " parse failed, fall back to built-in default");
    ASSERT_EQ(loaded.notice->Causes().size(), 1u);
    EXPECT_NE(loaded.notice->Causes()[0].Text().find(c.cause_has), std::string::npos)
        << loaded.notice->Causes()[0].Text();
  }
}

TEST_F(OverrideFileTest, UnreadableFileGivesBuiltInWithReadNotice) {
  ASSERT_TRUE(MakeDirs(PathFor("zotero")).has_value());  // a folder where the file should be
  LoadedTypeTable loaded = LoadTypeTableForSource(configs_, "zotero");
  EXPECT_EQ(loaded.table, BuiltIn("zotero"));
  ASSERT_TRUE(loaded.notice.has_value());
  EXPECT_TRUE(loaded.notice->Text().starts_with("mapping: " + PathFor("zotero") +
                                                " read failed, fall back to built-in default: "))
      << loaded.notice->Text();
}

TEST_F(OverrideFileTest, FileIsChosenBySourceID) {
  Write("other", "types:\n  paper: 3\nfallback_type: 2\n");
  EXPECT_EQ(LoadTypeTableForSource(configs_, "other").table, (TypeTable{{{"paper", 3}}, 2}));
  EXPECT_EQ(LoadTypeTableForSource(configs_, "zotero").table, BuiltIn("zotero"));
  // A source id of dots still names a file inside the folder.
  Write("..", "types:\n  dots: 1\n");
  EXPECT_EQ(LoadTypeTableForSource(configs_, "..").table, (TypeTable{{{"dots", 1}}, 0}));
}

TEST_F(OverrideFileTest, SourceIDCannotReachOutsideTheFolder) {
  // Files an escaping id would reach: configs/zotero.yaml and configs/mapping/sub/x.yaml.
  ASSERT_TRUE(WriteFileAtomic(JoinPath(configs_, "zotero.yaml"), "types:\n  evil: 5\n").has_value());
  ASSERT_TRUE(MakeDirs(JoinPath(configs_, "mapping", "sub")).has_value());
  ASSERT_TRUE(WriteFileAtomic(JoinPath(configs_, "mapping", "sub", "x.yaml"), "types:\n  evil: 5\n").has_value());
  // A NUL would cut the name at "zotero", dropping the extension.
  ASSERT_TRUE(WriteFileAtomic(JoinPath(configs_, "mapping", "zotero"), "types:\n  evil: 5\n").has_value());
  for (const std::string& id : {std::string("../zotero"), std::string("sub/x"), std::string("/etc/passwd"),
                                std::string("zotero\0x", 8)}) {
    SCOPED_TRACE(id);
    LoadedTypeTable loaded = LoadTypeTableForSource(configs_, id);
    EXPECT_EQ(loaded.table, (TypeTable{{}, 1}));
    ASSERT_TRUE(loaded.notice.has_value());
    EXPECT_TRUE(loaded.notice->Text().starts_with("mapping: source id ")) << loaded.notice->Text();
    EXPECT_TRUE(loaded.notice->Text().ends_with(" cannot name an override file, fall back to built-in default"));
  }
}

}  // namespace
}  // namespace qb::mapping
