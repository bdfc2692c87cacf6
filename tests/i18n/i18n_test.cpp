/*
 * Checks translation lookup, rendering, pack loading and language choice against the built-in
 * packs and against override packs written to a temporary folder. The fixture's tests share state
 * of the whole process: the loaded tables, the current language and the locale environment
 * variables. That state is brought to a known start before a test and handed back after it. A test
 * that needs an override writes the pack first and then calls Load with the data directory,
 * because Load is what brings the file into the tables. The rendering and detection tests pass all
 * their input as arguments and do without the fixture.
 */
#include "i18n/i18n.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "i18n/pack.h"
#include "i18n/render.h"

namespace qb::i18n {
namespace {

// A variable missing from this list would let the machine's own locale reach the detection behind
// SetLanguage and change what the tests see.
constexpr const char* kLocaleVars[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};

// Saves and clears the locale variables, gives a fresh data directory, and puts the package back
// to its built-in tables and zh-CN afterwards.
class I18nTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kLocaleVars) {
      const char* v = getenv(name);
      // An unset variable is kept as nullopt and one set to an empty text as that text, so that
      // TearDown can put back either state exactly.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
    // Four random bytes give eight hex digits, which keeps test processes running at the same time
    // out of each other's folders.
    dir_ = JoinPath(TempDir(), "qb-i18n-" + HexEncode(RandomBytes(4)));
    ASSERT_TRUE(MakeDirs(JoinPath(dir_, "configs", "i18n")).has_value());
    ASSERT_TRUE(Load("", kZhCN).has_value());
  }
  void TearDown() override {
    ASSERT_TRUE(Load("", kZhCN).has_value());
    for (const auto& [name, value] : saved_) {
      // The final 1 lets setenv overwrite a value that the test itself has set.
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    (void)RemoveAll(dir_);
  }
  std::string PackPath(std::string_view code) const {
    return JoinPath(dir_, "configs", "i18n", std::string(code) + ".json");
  }
  // This only puts the file in place; the tables stay as they are until the next Load. A failed
  // ASSERT leaves just this helper, so the test goes on, though marked as failed.
  void WritePack(std::string_view code, std::string_view json) {
    ASSERT_TRUE(WriteFileAtomic(PackPath(code), json).has_value());
  }

  std::string dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(I18nTest, LookupFallsBackToChineseThenToTheKey) {
  // The key is added to the Chinese pack alone, so that an English lookup has something to miss.
  WritePack(kZhCN, R"({"只有中文 {0}": "只有中文 {0}"})");
  ASSERT_TRUE(Load(dir_, kEnUS).has_value());
  struct Case {
    std::string_view lang, key, want;
  };
  const Case cases[] = {
      {kEnUS, "请先登录", "Please sign in first"},
      {kZhCN, "请先登录", "请先登录"},
      {kEnUS, "来自 Zotero", "From Zotero"},
      {kEnUS, "common.tip", "Tip"},
      {kZhCN, "common.tip", "提示"},
      {"fr-FR", "common.tip", "提示"},  // any other code reads zh-CN
      {"", "sync.failed", "同步失败"},
      {kEnUS, "只有中文 {0}", "只有中文 x"},  // a key missing in English shows the Chinese text
      {kEnUS, "no.such.key {0}", "no.such.key {0}"},  // unknown keys are not rendered
  };
  // Every case is given the one value "x"; it shows up only where a text was found and holds {0}.
  for (const auto& c : cases) EXPECT_EQ(Tr(c.lang, c.key, "x"), c.want) << c.lang << " " << c.key;
  EXPECT_EQ(T("no.such.key {path}", {{"path", "/p"}}), "no.such.key {path}");
  EXPECT_EQ(T("请先登录"), "Please sign in first");
}

TEST(Render, NamedValues) {
  struct Case {
    const char* name;
    std::string_view text;
    Vars vars;
    std::string want;
  };
  // The replacement is one pass from left to right: for "{a}{b}" the value "{b}" is put out as it
  // is, and only the second placeholder of the text itself becomes "B". In "{{a}}" the outer
  // braces are plain text around the placeholder {a}.
  const Case cases[] = {
      {"text value", "详细信息见日志目录: {path}", {{"path", "/d/logs"}}, "详细信息见日志目录: /d/logs"},
      {"number values", "进度 {done}/{total}", {{"done", 3}, {"total", int64_t{10}}}, "进度 3/10"},
      {"repeated placeholder", "{a}-{a}", {{"a", "x"}}, "x-x"},
      {"missing value stays", "跳过 {source}（{reason}）", {{"source", "K1"}}, "跳过 K1（{reason}）"},
      {"extra value ignored", "{count} 个", {{"count", 2}, {"other", "y"}}, "2 个"},
      {"replaced text is not rescanned", "{a}{b}", {{"a", "{b}"}, {"b", "B"}}, "{b}B"},
      {"empty map replaces nothing", "{0} {path}", {}, "{0} {path}"},
      {"braces that are no placeholder", "{{a}} { } {a", {{"a", "x"}}, "{x} { } {a"},
  };
  for (const auto& c : cases) EXPECT_EQ(RenderNamed(c.text, c.vars), c.want) << c.name;
}

TEST(Render, PositionalValues) {
  // Lets a check write its values as a braced list. The span only points into that list, which
  // lives until the end of the calling expression and so outlasts the rendering.
  auto render = [](std::string_view text, std::initializer_list<Arg> args) {
    return RenderPositional(text, std::span<const Arg>(args.begin(), args.size()));
  };
  EXPECT_EQ(render("第 {0}/{1} 次重试：{2}", {1, 3, "timeout"}), "第 1/3 次重试：timeout");
  EXPECT_EQ(render("已连接 {0}：{1}", {"Zotero"}), "已连接 Zotero：{1}");
  EXPECT_EQ(render("类型 {0}", {7, "extra"}), "类型 7");
  EXPECT_EQ(render("{1}{0}", {"{1}", "b"}), "b{1}");
  // The digits are read as one number: {10} asks for an eleventh value and stays, rather than
  // becoming the value of {1} followed by a 0.
  EXPECT_EQ(render("{10} {1}", {"a", "b"}), "{10} b");
}

TEST_F(I18nTest, CallShapesPickTheirRenderRule) {
  SetLanguage(kEnUS);
  // A map fills named placeholders; a single text is positional, so "{path}" stays.
  EXPECT_EQ(T("error.seeLogs", {{"path", "/d/logs"}}), "See the log directory for details: /d/logs");
  EXPECT_EQ(T("error.seeLogs", "/d/logs"), "See the log directory for details: {path}");
  EXPECT_EQ(T("本轮结果：成功 {0} 条，跳过 {1} 条，失败 {2} 条", 5, 1, 0), "This run: 5 succeeded, 1 skipped, 0 failed");
  EXPECT_EQ(Tr(kZhCN, "cli.progress", {{"done", 1}, {"total", 2}}), "进度 1/2");
}

TEST_F(I18nTest, VerbsAreFilledSafelyFromTheTranslatedText) {
  SetLanguage(kEnUS);
  EXPECT_EQ(Tf("已同步 %d/%d 条", 25, 100), "Synced 25/100 items");
  // Mismatches show in the text as Go's fmt shows them: a verb without a value becomes a MISSING
  // marker, a value without a verb an EXTRA marker.
  EXPECT_EQ(Tf("已同步 %d/%d 条", 25), "Synced 25/%!d(MISSING) items");
  EXPECT_EQ(Tf("重试完成：%s", "completed", 3), "Retry finished: completed%!(EXTRA int=3)");
  // T gets no values here, so the %w of the translation passes through it for Errorf to fill.
  EXPECT_EQ(Errorf(T("文献入库失败: %w"), Error("timeout")).Text(), "Failed to import literature: timeout");
  // A hostile override pack can only produce markers.
  WritePack(kEnUS, R"({"重试完成：%s": "%s %n %d %s %p"})");
  ASSERT_TRUE(Load(dir_, kEnUS).has_value());
  // The one value goes to the first %s and the four verbs after it become markers. Even %n, which
  // writes through a pointer in C's printf, comes out as text.
  EXPECT_EQ(Tf("重试完成：%s", "x"), "x %!n(MISSING) %!d(MISSING) %!s(MISSING) %!p(MISSING)");
}

// A value such as "C", "fr_FR" or an empty text decides nothing and hands over to the next
// variable, while any zh or en value settles the matter. When none decides, the answer is zh-CN.
TEST(DetectSystemLanguage, FirstDecidingVariableWins) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {{}, "zh-CN"},
      {{{"LANG", "en_US.UTF-8"}}, "en-US"},
      {{{"LANG", "EN_gb"}}, "en-US"},
      {{{"LC_ALL", "zh_TW.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "zh-CN"},
      {{{"LC_ALL", "C"}, {"LC_MESSAGES", "en_US"}, {"LANG", "zh_CN"}}, "en-US"},
      {{{"LC_ALL", ""}, {"LANG", "fr_FR"}, {"LANGUAGE", "en_US:zh_CN"}}, "en-US"},
      {{{"LC_ALL", "de_DE"}, {"LANG", "ja_JP"}}, "zh-CN"},
      {{{"LANGUAGE", "zh"}}, "zh-CN"},
  };
  for (const auto& c : cases) {
    // Gives an empty text for a variable that is not in the map, so unset and empty look the same
    // to the detection.
    auto getenv = [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(DetectSystemLanguage(getenv), c.want) << testing::PrintToString(c.env);
  }
}

TEST_F(I18nTest, SetLanguageTakesOnlyTheTwoCodesElseDetects) {
  SetLanguage(kEnUS);
  EXPECT_EQ(Current(), "en-US");
  SetLanguage("auto");
  EXPECT_EQ(Current(), "zh-CN");  // no locale variables set
  setenv("LANG", "en_US.UTF-8", 1);
  SetLanguage("auto");
  EXPECT_EQ(Current(), "en-US");
  SetLanguage(kZhCN);
  EXPECT_EQ(Current(), "zh-CN");
  SetLanguage("");
  EXPECT_EQ(Current(), "en-US");
  // LANG is turned to Chinese first; with the English value still set, detection and a wrongly
  // accepted "EN-US" would give the same answer.
  setenv("LANG", "zh_CN.UTF-8", 1);
  SetLanguage("EN-US");  // not exactly a supported code
  EXPECT_EQ(Current(), "zh-CN");
}

TEST_F(I18nTest, OverridePackReplacesAndAddsEntries) {
  WritePack(kEnUS, R"({"common.ok": "Okay", "custom.greeting": "Hello {count}"})");
  ASSERT_TRUE(Load(dir_, kEnUS).has_value());
  EXPECT_EQ(Current(), "en-US");
  EXPECT_EQ(T("common.ok"), "Okay");
  // The override has no such key, so the built-in text shows: the file is laid over the built-in
  // pack and does not take its place.
  EXPECT_EQ(T("common.cancel"), "Cancel");
  EXPECT_EQ(T("custom.greeting", {{"count", 2}}), "Hello 2");
  EXPECT_EQ(Tr(kZhCN, "common.ok"), "确定");
  // A later load without the data directory is back to the built-in texts.
  ASSERT_TRUE(Load("", kEnUS).has_value());
  EXPECT_EQ(T("common.ok"), "OK");
}

TEST_F(I18nTest, MalformedOverrideFailsAndChangesNothing) {
  WritePack(kEnUS, R"({"common.ok": "Okay"})");
  // A good override is loaded first, so that a failed load has both a language and a text it could
  // wrongly change.
  ASSERT_TRUE(Load(dir_, kEnUS).has_value());
  const std::pair<const char*, const char*> cases[] = {
      {"not json", "invalid JSON"},
      {"", "empty file"},
      {R"(["common.ok", "Nope"])", "a language pack must be a JSON object, not an array"},
      {R"({"common.ok": 1})", "entry \"common.ok\" is a number, not a text"},
      {R"({"common.ok": null})", "entry \"common.ok\" is null, not a text"},
  };
  for (const auto& [content, cause] : cases) {
    WritePack(kZhCN, content);
    auto result = Load(dir_, kZhCN);
    ASSERT_FALSE(result.has_value()) << content;
    std::string prefix = "i18n: parse language pack " + PackPath(kZhCN) + " failed: ";
    EXPECT_TRUE(result.error().Text().starts_with(prefix)) << result.error().Text();
    // For these two causes only the prefix is checked; the strings in the table serve as marks,
    // not as the expected wording.
    if (std::string_view(cause) != "invalid JSON" && std::string_view(cause) != "empty file") {
      EXPECT_EQ(result.error().Text(), prefix + cause);
    }
    EXPECT_EQ(Current(), "en-US") << content;
    EXPECT_EQ(T("common.ok"), "Okay") << content;
  }
}

TEST_F(I18nTest, UnreadableOverrideIsAReadError) {
  // A pack that does not exist is no error, as the other tests load with just one of the two
  // written, so the failure has to come from something that exists but cannot be read as a file.
  ASSERT_TRUE(MakeDirs(PackPath(kEnUS)).has_value());  // a folder where the file belongs
  auto result = Load(dir_, kEnUS);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().Text().starts_with("i18n: read language pack " + PackPath(kEnUS) + " failed: "))
      << result.error().Text();
  EXPECT_EQ(Current(), "zh-CN");
}

TEST_F(I18nTest, ConcurrentReadersSeeWholeTables) {
  WritePack(kEnUS, R"({"common.ok": "Okay"})");
  // Declared before the readers, so it is destroyed after them; the threads use it until they are
  // joined.
  std::atomic<bool> stop{false};
  std::vector<std::jthread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        std::string ok = Tr(kEnUS, "common.ok");
        ASSERT_TRUE(ok == "OK" || ok == "Okay") << ok;
        std::string lang = Current();
        ASSERT_TRUE(lang == "zh-CN" || lang == "en-US") << lang;
        (void)T("error.seeLogs", {{"path", "/x"}});
      }
    });
  }
  // Odd rounds load the override with "Okay" and even rounds the built-in tables with "OK", so a
  // reader may meet either text but nothing else.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(Load(i % 2 ? dir_ : "", i % 2 ? kEnUS : kZhCN).has_value());
    SetLanguage(i % 3 ? kEnUS : kZhCN);
  }
  // This has to come before the readers go out of scope, since a jthread joins in its destructor
  // and the loops end only on this flag.
  stop = true;
}

TEST(EmbeddedBundleDeathTest, ABrokenBuiltInPackStopsTheProcess) {
  // The threadsafe style runs the test program anew for the dying child instead of going on from a
  // bare fork, which matters in a process that has started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(EmbeddedBundle("zh-CN", "{\"a\": 1}"), "i18n: built-in language pack zh-CN parse failed: entry \"a\"");
  EXPECT_DEATH(EmbeddedBundle("en-US", "{}"), "i18n: built-in language pack en-US is empty");
}

}  // namespace
}  // namespace qb::i18n
