// The language packs are complete and consistent, and every key the code passes to the
// translation calls as a literal exists in both of them. Runs over the whole of src/, so
// every package is covered as it lands.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/files.h"
#include "i18n/i18n.h"
#include "i18n/pack.h"
#include "key_scanner.h"
#include "pack_rules.h"

namespace qb::i18n::check {
namespace {

// Points at the pack in the source tree, not at the copy built into the program; the build has to
// supply QB_SOURCE_DIR as a macro.
std::string PackPath(std::string_view code) {
  return JoinPath(QB_SOURCE_DIR, "src", "i18n", "packs", std::string(code) + ".json");
}

// Reports a failure and gives an empty list, because gtest's ASSERT macros cannot be used in a
// function that returns a value. The test goes on after that, so callers check for emptiness or
// size before they rely on the entries. The streamed error texts are evaluated only when their
// check fails.
Entries ReadPack(std::string_view code) {
  auto bytes = ReadFile(PackPath(code));
  EXPECT_TRUE(bytes.has_value()) << bytes.error().Text();
  if (!bytes) return {};
  auto entries = ReadPackLayout(*bytes);
  EXPECT_TRUE(entries.has_value()) << PackPath(code) << ": " << entries.error().Text();
  return entries ? *entries : Entries{};
}

TEST(LanguagePacks, SameKeysInTheSameOrderWithTheSamePlaceholdersAndVerbs) {
  Entries zh = ReadPack(kZhCN);
  Entries en = ReadPack(kEnUS);
  // Two empty lists would agree in everything below and let the test pass without checking an
  // entry.
  ASSERT_FALSE(zh.empty());
  // Equal sizes are what keeps en[i] in range in the loop.
  ASSERT_EQ(zh.size(), en.size()) << "the packs hold different numbers of entries";
  std::set<std::string> seen;
  for (size_t i = 0; i < zh.size(); ++i) {
    const auto& [key, zh_text] = zh[i];
    SCOPED_TRACE("entry " + std::to_string(i + 1) + " " + key);
    // This ends the test at once, since after one missing or moved key the entries behind it would
    // no longer be paired and would each report a false difference.
    ASSERT_EQ(key, en[i].first) << "the packs differ in keys or order here";
    EXPECT_TRUE(seen.insert(key).second) << "duplicate key";
    // The lists are compared in order, so a translation that puts {1} before {0} where the Chinese
    // text has them the other way round fails, even with the same set of placeholders.
    EXPECT_EQ(Placeholders(zh_text), Placeholders(en[i].second));
    EXPECT_EQ(Verbs(zh_text), Verbs(en[i].second));
    if (!IsDottedKey(key)) {
      EXPECT_EQ(zh_text, key) << "a Chinese text key translates to itself in zh-CN";
    }
  }
}

// A text that names a count has its singular under a key of the group "one" right after it:
// Chinese the same text, English its own words with the same placeholders and verbs.
TEST(LanguagePacks, EverySingularFollowsTheTextItGoesWith) {
  Entries zh = ReadPack(kZhCN);
  Entries en = ReadPack(kEnUS);
  // The loop takes keys from the Chinese pack alone and reads the English texts at the same index;
  // that the keys match there too is checked by the test above.
  ASSERT_EQ(zh.size(), en.size());
  size_t singulars = 0;
  for (size_t i = 0; i < zh.size(); ++i) {
    const std::string& key = zh[i].first;
    if (!key.starts_with("one.")) continue;
    ++singulars;
    SCOPED_TRACE(key);
    // Guards the look at i - 1, which would wrap round for a singular in first place.
    ASSERT_GT(i, 0u);
    ASSERT_FALSE(zh[i - 1].first.starts_with("one.")) << "a singular follows a text, not another singular";
    EXPECT_EQ(zh[i].second, zh[i - 1].second) << "Chinese writes one as any other count";
    EXPECT_NE(en[i].second, en[i - 1].second) << "English has words of its own for one";
    EXPECT_EQ(Placeholders(en[i].second), Placeholders(en[i - 1].second));
    EXPECT_EQ(Verbs(en[i].second), Verbs(en[i - 1].second));
  }
  // Without this the test would pass unnoticed if the "one." group were renamed or emptied.
  EXPECT_GT(singulars, 0u);
}

TEST(LanguagePacks, BuiltIntoTheProgramAsTheyStandInTheSource) {
  for (std::string_view code : {kZhCN, kEnUS}) {
    auto file = ReadFile(PackPath(code));
    ASSERT_TRUE(file.has_value());
    // The comparison is byte for byte, so a program built from an older pack fails here.
    EXPECT_EQ(BuiltinPack(code), *file) << code;
  }
}

TEST(LanguagePacks, EveryLiteralKeyInTheSourcesExistsInBothPacks) {
  std::set<std::string> zh_keys, en_keys;
  for (const auto& entry : ReadPack(kZhCN)) zh_keys.insert(entry.first);
  for (const auto& entry : ReadPack(kEnUS)) en_keys.insert(entry.first);
  ASSERT_FALSE(zh_keys.empty());

  namespace fs = std::filesystem;
  // With an error code the walk reports trouble here instead of throwing. The loop stops on it,
  // and the check after the loop keeps a walk that broke off halfway from counting as a pass.
  std::error_code ec;
  size_t files = 0;
  std::string root = JoinPath(QB_SOURCE_DIR, "src");
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".cc" && ext != ".hpp")) continue;
    auto source = ReadFile(it->path().string());
    ASSERT_TRUE(source.has_value()) << source.error().Text();
    ++files;
    // Both sides are compared with their escapes decoded: the scanner decodes the C++ literal and
    // ReadPackLayout the pack entry, so a key with a backslash matches however each file writes
    // it.
    for (const KeyUse& use : ScanKeys(*source)) {
      std::string where = it->path().string() + ":" + std::to_string(use.line) + " " + use.function + "(\"" + use.key + "\")";
      EXPECT_TRUE(zh_keys.contains(use.key)) << where << " is missing from zh-CN.json";
      EXPECT_TRUE(en_keys.contains(use.key)) << where << " is missing from en-US.json";
    }
  }
  ASSERT_FALSE(ec) << ec.message();
  // A walk that met no source file would have checked nothing.
  EXPECT_GT(files, 0u);
}

TEST(KeyScanner, FindsLiteralKeysAndPassesOverTheRest) {
  const char* source = R"src(
    // T("in a line comment") is not a call
    /* T("in a block comment") neither */
    auto a = T("请先登录");
    auto b = i18n::T("error.seeLogs", {{"path", dir}});
    auto c = Tr(i18n::kEnUS, "来自 Zotero");
    auto d = Tr(Lang(x, y), "已连接 {0}：{1}", name, channel);
    auto e = Tf("已同步 %d/%d 条", done,
                total);
    auto f = L("C:\\Users\\<你>\\Zotero");
    auto g = T("分成" "两段");
    auto h = T(key);
    auto i = T("prefix" + key);
    auto j = widget.T("member call");
    auto k = L"wide literal";
    auto l = TT("other function");
    char m = '"'; auto n = T("after a quote char");
    auto o = R"raw(T("inside a raw string"))raw";
  )src";
  // Only the function and the decoded key are compared, in source order. The other lines give
  // nothing: a key held in a variable, a literal joined with +, a member call, a wide literal, a
  // longer function name, and a call inside a raw string.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& use : ScanKeys(source)) got.emplace_back(use.function, use.key);
  std::vector<std::pair<std::string, std::string>> want = {
      {"T", "请先登录"},       {"T", "error.seeLogs"},        {"Tr", "来自 Zotero"},
      {"Tr", "已连接 {0}：{1}"}, {"Tf", "已同步 %d/%d 条"},       {"L", "C:\\Users\\<你>\\Zotero"},
      {"T", "分成两段"},       {"T", "after a quote char"},
  };
  EXPECT_EQ(got, want);
}

TEST(KeyScanner, ReportsTheLineOfTheKey) {
  auto uses = ScanKeys("int x;\n/* two\nlines */\nauto s = T(\n  \"请先登录\");\n");
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses[0].line, 5);
}

TEST(PackRules, LayoutViolationsAreNamed) {
  struct Case {
    const char* name;
    std::string_view bytes;
    const char* error;  // empty: accepted
  };
  // Each error is the start of the expected message. A missing comma is reported on the line that
  // lacks it, and a second entry on the final entry line shows up as text after an entry that
  // should end there.
  const Case cases[] = {
      {"good", "{\n  \"a.b\": \"x \\\"q\\\" \\\\\",\n  \"c.d\": \"y\"\n}\n", ""},
      {"no final line feed", "{\n  \"a.b\": \"x\"\n}", "the pack must end"},
      {"comma after last", "{\n  \"a.b\": \"x\",\n}\n", "line 2: the last entry has no comma"},
      {"missing comma", "{\n  \"a.b\": \"x\"\n  \"c.d\": \"y\"\n}\n", "line 2: expected a comma"},
      {"other escape", "{\n  \"a.b\": \"x\\ny\"\n}\n", "line 2: only the escapes"},
      {"empty text", "{\n  \"a.b\": \"\"\n}\n", "line 2: empty text"},
      {"tab indent", "{\n\t\"a.b\": \"x\"\n}\n", "line 2: an entry starts with two blanks"},
      {"two entries a line", "{\n  \"a.b\": \"x\", \"c.d\": \"y\"\n}\n", "line 2: the last entry has no comma"},
  };
  for (const auto& c : cases) {
    auto got = ReadPackLayout(c.bytes);
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      EXPECT_EQ((*got)[0].second, "x \"q\" \\") << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_TRUE(got.error().Text().starts_with(c.error)) << c.name << ": " << got.error().Text();
    }
  }
}

TEST(PackRules, PlaceholdersAndVerbsInOrder) {
  // {x y} and {} are passed over: a placeholder needs at least one character, and only letters,
  // digits and underscores.
  EXPECT_EQ(Placeholders("第 {0}/{1} 次重试：{2} {x y} {} {path}"),
            (std::vector<std::string>{"{0}", "{1}", "{2}", "{path}"}));
  // A per cent sign at the very end counts as a verb of its own, so a stray one in a single pack
  // still makes the lists differ.
  EXPECT_EQ(Verbs("%d 条，%s（%-5.2f）100%% %w %"), (std::vector<std::string>{"%d", "%s", "%-5.2f", "%%", "%w", "%"}));
  EXPECT_TRUE(IsDottedKey("ds.zotero.apiAvailable"));
  EXPECT_FALSE(IsDottedKey("请先登录"));
  EXPECT_FALSE(IsDottedKey("a..b"));
  // A full stop alone does not make a dotted key; the hyphen, colon, blank and per cent sign in
  // the first part rule this one out.
  EXPECT_FALSE(IsDottedKey("Content-Type: %s."));
}

}  // namespace
}  // namespace qb::i18n::check
