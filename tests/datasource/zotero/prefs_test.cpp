/*
 * Checks how Zotero's data folder is found in a preferences file, from the smallest step up.
 * MatchUserPref splits one line into name and raw value, UnquoteJSString turns a raw value into
 * text, and ReadPrefsDataDir gives the folder for a whole file. The first two are tested on
 * strings alone; the last gets real files from a fixture with a temporary folder. Throughout,
 * "nothing found" is an empty optional and not an error.
 */
#include "datasource/zotero/prefs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/crypto.h"
#include "base/files.h"

namespace qb::datasource::zotero {
namespace {

TEST(ZoteroPrefs, PreferenceLinesMatchOnlyTheUserPrefShape) {
  struct Case {
    std::string_view line;
    bool matches;
    std::string_view name;
    std::string_view value;
  };
  // The value is handed on raw, with its quotes and escapes, and may even be empty. A line is
  // refused for an empty name, a second semicolon, a missing comma or a space before the opening
  // parenthesis.
  const Case cases[] = {
      {R"(user_pref("extensions.zotero.dataDir", "/Users/jane/Zotero");)", true, "extensions.zotero.dataDir",
       R"("/Users/jane/Zotero")"},
      {R"(  user_pref(  "a.b"  ,  true  )  ;  )", true, "a.b", "true"},
      {R"(user_pref("a", "x)y"))", true, "a", R"("x)y")"},  // no ";", a ")" inside the value
      {R"(user_pref("a", );)", true, "a", ""},
      {R"(user_pref("a", 1);;)", false, "", ""},
      {R"(user_pref("", 1);)", false, "", ""},
      {R"(pref("a", 1);)", false, "", ""},
      {R"(user_pref ("a", 1);)", false, "", ""},
      {R"(user_pref("a" 1);)", false, "", ""},
      {"user_pref(\"a\", \"caf\xe9\");", true, "a", "\"caf\xe9\""},  // not UTF-8: still a line
  };
  for (const auto& c : cases) {
    std::string name, value;
    // An ASSERT, since name and value are compared below and mean something only after a match.
    ASSERT_EQ(MatchUserPref(c.line, name, value), c.matches) << c.line;
    if (!c.matches) continue;
    EXPECT_EQ(name, c.name) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
}

TEST(ZoteroPrefs, UnquotingFollowsStringLiteralRulesElseFoldsDoubledBackslashes) {
  struct Case {
    std::string_view value;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"("/Users/jane/Zotero")", "/Users/jane/Zotero"},
      {R"(  "/a b"  )", "/a b"},
      {R"("C:\\Users\\jane")", R"(C:\Users\jane)"},
      {R"("/caf\u00e9/\x41\101\t")", "/café/AA\t"},
      {R"("/a/\U0001F600")", "/a/\U0001F600"},
      {R"("say \"hi\"")", R"(say "hi")"},
      {R"("")", ""},
      // Rejected by the string rules: the text between the quotes, doubled backslashes folded.
      {R"("/bad\q\\x")", R"(/bad\q\x)"},
      {R"("/a"b")", R"(/a"b)"},
      {R"("/half\ud800")", R"(/half\ud800)"},
      {R"("/octal\400")", R"(/octal\400)"},
      // Not a double-quoted literal.
      {R"(/no/quotes)", std::nullopt},
      {R"('/single')", std::nullopt},
      {R"(")", std::nullopt},
      {R"("/open)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UnquoteJSString(c.value), c.want) << c.value;
}

class PrefsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = JoinPath(TempDir(), "qb-prefs-" + HexEncode(RandomBytes(4)));
    ASSERT_TRUE(MakeDirs(root_).has_value());
  }
  void TearDown() override { (void)RemoveAll(root_); }
  std::string Write(std::string_view text) {
    // The counter gives each text its own file, so no case reads what an earlier one wrote.
    std::string path = JoinPath(root_, "prefs-" + std::to_string(n_++) + ".js");
    EXPECT_TRUE(WriteFileAtomic(path, text, 0644).has_value());
    return path;
  }
  std::string root_;
  int n_ = 0;
};

TEST_F(PrefsFileTest, DataDirIsTheLastNamedOneUnlessUseDataDirIsFalse) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::optional<std::string> want;
  };
  // useDataDir set to false wins wherever it stands in the file. Among dataDir lines the last
  // quoted one counts, even when empty: /first followed by an empty text gives nothing, not
  // /first. A value without quotes is passed over, so /kept survives the /bare after it.
  const Case cases[] = {
      {"named", "// Mozilla User Preferences\nuser_pref(\"extensions.zotero.dataDir\", \"/data/Zotero\");\n", "/data/Zotero"},
      {"with use true",
       "user_pref(\"extensions.zotero.useDataDir\", true);\nuser_pref(\"extensions.zotero.dataDir\", \"/d\");\n", "/d"},
      {"use false after",
       "user_pref(\"extensions.zotero.dataDir\", \"/d\");\nuser_pref(\"extensions.zotero.useDataDir\", false);\n",
       std::nullopt},
      {"use false before",
       "user_pref(\"extensions.zotero.useDataDir\", false);\nuser_pref(\"extensions.zotero.dataDir\", \"/d\");\n",
       std::nullopt},
      {"later wins",
       "user_pref(\"extensions.zotero.dataDir\", \"/first\");\nuser_pref(\"extensions.zotero.dataDir\", \"/second\");\n",
       "/second"},
      {"later empty wins",
       "user_pref(\"extensions.zotero.dataDir\", \"/first\");\nuser_pref(\"extensions.zotero.dataDir\", \"\");\n",
       std::nullopt},
      {"unquoted value ignored",
       "user_pref(\"extensions.zotero.dataDir\", \"/kept\");\nuser_pref(\"extensions.zotero.dataDir\", /bare);\n",
       "/kept"},
      {"value trimmed, CRLF lines", "user_pref(\"extensions.zotero.dataDir\", \"  /spaced  \");\r\n", "/spaced"},
      {"other names only", "user_pref(\"extensions.zotero.lastDataDir\", \"/other\");\n", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadPrefsDataDir(Write(c.text)), c.want) << c.name;
}

TEST_F(PrefsFileTest, UnreadableOrOversizedFilesNameNothingAndNeverBlock) {
  EXPECT_EQ(ReadPrefsDataDir(JoinPath(root_, "missing.js")), std::nullopt);
  EXPECT_EQ(ReadPrefsDataDir(root_), std::nullopt) << "a folder";

  // A fifo with no writer would block an ordinary open forever.
  std::string fifo = JoinPath(root_, "fifo.js");
  // Checked before the read, because without the pipe the next line would pass merely for a
  // missing file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadPrefsDataDir(fifo), std::nullopt);

  // Only the first 8 MiB are read.
  std::string line = "user_pref(\"extensions.zotero.dataDir\", \"/late\");\n";
  // Newlines fill the limit exactly, so in the first file the preference starts at the first byte
  // past it. The second file is cut to end on the limit, which puts the whole line within the part
  // that is read.
  std::string padding(kMaxPrefsBytes, '\n');
  EXPECT_EQ(ReadPrefsDataDir(Write(padding + line)), std::nullopt);
  EXPECT_EQ(ReadPrefsDataDir(Write(padding.substr(0, kMaxPrefsBytes - line.size()) + line)), "/late");
}

}  // namespace
}  // namespace qb::datasource::zotero
