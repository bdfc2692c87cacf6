/*
 * Runs the YAML decoding helpers over short literal texts and compares the values, the keys
 * visited and the exact wording of errors. DecodeDocument is the way in: it parses a text, hands
 * the root node to a callback and turns what goes wrong into an error result. DecodeInt and
 * ForEachEntry are called inside that callback, and their results are kept in a variable outside
 * it, apart from the result of the parse. The Dialect given to these calls decides the prefix and
 * wording of messages, so the same mistake can be checked in two forms.
 */
#include "yaml/decode.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qb::yaml {
namespace {

// Distinct words for every kind of failure, so that each case shows which one it met.
constexpr Dialect kByMappingDialect{.prefix = "doc: ",
                                    .key_errors = KeyErrors::kByMapping,
                                    .syntax_errors = SyntaxErrors::kByLine,
                                    .not_an_integer = "not whole",
                                    .out_of_range = "too large"};
constexpr Dialect kByKeyPathDialect{.prefix = "",
                                    .key_errors = KeyErrors::kByKeyPath,
                                    .syntax_errors = SyntaxErrors::kParserText,
                                    .not_an_integer = "not an integer",
                                    .out_of_range = "out of range"};

// Only plain decimal digits with an optional sign count as an integer. Leading zeros do not mean
// octal, so 007 is 7, and hexadecimal, exponent and underscore forms are refused. A quoted number
// or one tagged !!str is a text, even though its characters are digits.
TEST(DecodeInt, AcceptsSignedDecimalsWithin64BitsAndNamesEveryRefusal) {
  struct Case {
    const char* value;  // written after "n: " on the document's second line
    int64_t want = 0;
    const char* error = nullptr;  // nullptr: decodes to `want`
  };
  // The first two values are the ends of the 64-bit range. One step beyond either, as in
  // 9223372036854775808, must give the range error, not the one for text that is no integer, and
  // must not wrap around.
  const Case cases[] = {
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"+42", 42},
      {"007", 7},
      {"9223372036854775808", 0, "doc: n (line 2): \"9223372036854775808\" is too large"},
      {"-9223372036854775809", 0, "doc: n (line 2): \"-9223372036854775809\" is too large"},
      {"1.5", 0, "doc: n (line 2): \"1.5\" is not whole"},
      {"0x10", 0, "doc: n (line 2): \"0x10\" is not whole"},
      {"1e3", 0, "doc: n (line 2): \"1e3\" is not whole"},
      {"1_000", 0, "doc: n (line 2): \"1_000\" is not whole"},
      {"four", 0, "doc: n (line 2): \"four\" is not whole"},
      {"'5'", 0, "doc: n (line 2): expected an integer, got the quoted text \"5\""},
      {"\"-3\"", 0, "doc: n (line 2): expected an integer, got the quoted text \"-3\""},
      {"!!str 5", 0, "doc: n (line 2): expected an integer, got the quoted text \"5\""},
      {"[4]", 0, "doc: n (line 2): expected an integer, got a list"},
      {"{a: 1}", 0, "doc: n (line 2): expected an integer, got a mapping"},
      {"~", 0, "doc: n (line 2): expected an integer, got nothing"},
  };
  for (const Case& c : cases) {
    std::string text = std::string("# first line\nn: ") + c.value + "\n";
    // Starts as a failure whose text matches no case, so a callback that did not run cannot pass
    // for a decoded value.
    Result<int64_t> got = Fail(Error("not decoded"));
    auto parsed = DecodeDocument(text, kByMappingDialect, [&](const YAML::Node& root) -> Result<> {
      // Kept outside the callback, which then reports success. A refused integer thus shows in
      // got, and a failure in parsed means the text itself did not parse.
      got = DecodeInt(root["n"], KeyPath("", "n"), kByMappingDialect);
      return {};
    });
    ASSERT_TRUE(parsed.has_value()) << c.value << ": " << parsed.error().Text();
    if (c.error == nullptr) {
      ASSERT_TRUE(got.has_value()) << c.value << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.value;
    } else {
      ASSERT_FALSE(got.has_value()) << c.value;
      EXPECT_EQ(got.error().Text(), c.error) << c.value;
    }
  }
}

// Entries are checked one at a time during the walk, not up front. With a, b, a the visitor has
// already seen a and b when the second a is refused, so a caller must expect work done for earlier
// entries when an error comes back.
TEST(ForEachEntry, VisitsInDocumentOrderAndRefusesDuplicatesAndNonMappings) {
  struct Case {
    const char* name;
    const char* text;
    const Dialect* dialect;
    const char* path;
    const char* stop_at;  // the visitor fails on this key; "" never
    const char* want_visited;
    const char* want_error;  // "" for success
  };
  const Case cases[] = {
      {"document order, null values too", "b: 1\na: 2\nc: ~\n", &kByMappingDialect, "types", "", "b,a,c", ""},
      {"duplicate named by its mapping", "a: 1\nb: 2\na: 3\n", &kByMappingDialect, "types", "", "a,b",
       "doc: types (line 3): duplicate key \"a\""},
      {"duplicate named by its path", "a: 1\nb: 2\na: 3\n", &kByKeyPathDialect, "sync", "", "a,b",
       "sync.a (line 3): duplicate key"},
      {"duplicate at the root", "a: 1\na: 2\n", &kByKeyPathDialect, "", "", "a", "a (line 2): duplicate key"},
      {"a list as a key is refused", "b: 1\n[x]: 2\nc: 3\n", &kByMappingDialect, "types", "", "b",
       "doc: types (line 2): a key must be a text, got a list"},
      {"a null key is refused", "~: 1\n", &kByMappingDialect, "types", "", "",
       "doc: types (line 1): a key must be a text, got nothing"},
      {"keys that are not texts are skipped", "b: 1\n[x]: 2\n~: 3\nc: 4\n", &kByKeyPathDialect, "sync", "", "b,c", ""},
      {"a list where a mapping belongs", "- a\n- b\n", &kByMappingDialect, "types", "", "",
       "doc: types (line 1): expected a mapping, got a list"},
      {"a text where a mapping belongs", "\n\njust text\n", &kByMappingDialect, "types", "", "",
       "doc: types (line 3): expected a mapping, got a text"},
      {"the visitor's error stops the walk", "a: 1\nb: 2\nc: 3\n", &kByMappingDialect, "types", "b", "a,b",
       "stop at b"},
  };
  for (const Case& c : cases) {
    std::string visited;
    Result<> walked;
    auto parsed = DecodeDocument(c.text, *c.dialect, [&](const YAML::Node& root) -> Result<> {
      walked = ForEachEntry(root, c.path, *c.dialect, [&](const std::string& key, const YAML::Node&) -> Result<> {
        // The key is noted before the visitor may fail, so the stopping case lists b as visited
        // but not c.
        visited += (visited.empty() ? "" : ",") + key;
        if (key == c.stop_at) return Fail(Error("stop at " + key));
        return {};
      });
      return {};
    });
    // Duplicate keys get through the parser itself; refusing them is left to the walk.
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error().Text();
    EXPECT_EQ(visited, c.want_visited) << c.name;
    if (std::string(c.want_error).empty()) {
      EXPECT_TRUE(walked.has_value()) << c.name << ": " << walked.error().Text();
    } else {
      ASSERT_FALSE(walked.has_value()) << c.name;
      EXPECT_EQ(walked.error().Text(), c.want_error) << c.name;
    }
  }
}

// The callback may throw, and so may the parser; in both cases the caller gets an error result and
// no exception leaves the call.
TEST(DecodeDocument, TurnsParserAndAccessorExceptionsIntoErrors) {
  struct Case {
    const char* name;
    std::string text;
    const Dialect* dialect;
    bool throw_runtime_error;  // the decoder throws a std::runtime_error of its own
    const char* want_prefix;
  };
  const Case cases[] = {
      {"unclosed list, by line", "a: [1, 2\n", &kByMappingDialect, false, "doc: line 2: "},
      {"unclosed list, the parser's text", "a: [1, 2\n", &kByKeyPathDialect, false,
       "yaml-cpp: error at line 2, column 1: "},
      {"a list read as a number", "[1, 2]\n", &kByMappingDialect, false, "doc: line 1: "},
      {"nesting too deep", std::string(5000, '[') + std::string(5000, ']'), &kByMappingDialect, false, "doc: line 1: "},
      {"another exception keeps its text", "a: 1\n", &kByMappingDialect, true, "doc: boom"},
  };
  for (const Case& c : cases) {
    auto got = DecodeDocument(c.text, *c.dialect, [&](const YAML::Node& root) -> Result<> {
      if (c.throw_runtime_error) throw std::runtime_error("boom");
      (void)root.as<int>();  // throws for anything but a number
      return {};
    });
    ASSERT_FALSE(got.has_value()) << c.name;
    // Only the beginning is compared, since what follows a position is the parser's own wording.
    EXPECT_TRUE(got.error().Text().starts_with(c.want_prefix)) << c.name << ": " << got.error().Text();
  }
}

// The parser reads the first document of a text and ends an unclosed quoted text at the end of
// the input: both would let a damaged file load in part, so both are refused before decoding.
TEST(DecodeDocument, RefusesASecondDocumentAndAQuotedTextLeftOpen) {
  struct Case {
    const char* name;
    std::string text;
    const char* want_error;  // nullptr: decoded
  };
  // A second document is reported where it begins: at its --- marker, or at the first content
  // after an end marker, while an end marker alone starts none. An open quote is reported at its
  // opening line, not at the end of the input where it is noticed. Doubled single quotes and a
  // backslash before a double quote do not close a text, and quotes inside comments or block texts
  // open none.
  const Case cases[] = {
      {"second document", "a: 1\n---\nb: 2\n", "doc: line 2: a second document begins here; the text may hold one"},
      {"empty second document", "a: 1\n---\n", "doc: line 2: a second document begins here; the text may hold one"},
      {"document after an end marker", "a: 1\n...\nb: 2\n",
       "doc: line 3: a second document begins here; the text may hold one"},
      {"double quote left open", "a: 1\nb: \"abc\n", "doc: line 2: a quoted text is not closed before the end"},
      {"single quote left open, lines after it", "a: 'abc\nb: 2\nc: 3\n",
       "doc: line 1: a quoted text is not closed before the end"},
      {"only an escaped quote after the opening one", "a: \"x\\\"y\n", "doc: line 1: a quoted text is not closed before the end"},
      {"quoted key left open", "'k: 1\n", "doc: line 1: a quoted text is not closed before the end"},
      {"one document with a start marker", "---\na: 1\n", nullptr},
      {"one document with an end marker", "a: 1\n...\n", nullptr},
      {"closed quotes of both kinds", "a: 'it''s'\nb: \"x\\\"y\"\nc: ['p', \"q\"]\n", nullptr},
      {"quotes inside comments and block texts", "a: x # don't\nb: |\n  \"open\nc: >\n  'open\n", nullptr},
      {"block text at the end without a line end", "a: |\n  'text", nullptr},
      {"plain text at the end without a line end", "a: text", nullptr},
      {"quoted text at the end without a line end", "a: 'text'", nullptr},
  };
  for (const Case& c : cases) {
    // Shows whether the callback ran. For a refused text it must stay false, so nothing of a
    // damaged text reaches the decoder.
    bool decoded = false;
    auto got = DecodeDocument(c.text, kByMappingDialect, [&](const YAML::Node&) -> Result<> {
      decoded = true;
      return {};
    });
    if (c.want_error == nullptr) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      EXPECT_TRUE(decoded) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Text(), c.want_error) << c.name;
      EXPECT_FALSE(decoded) << c.name;
    }
  }
  // In the parser's own wording, with the column.
  auto second = DecodeDocument("a: 1\n--- \nb: 2\n", kByKeyPathDialect, [](const YAML::Node&) -> Result<> { return {}; });
  ASSERT_FALSE(second.has_value());
  // The space after the marker does not hide the second document. Line and column both count from
  // 1 here, whereas the by-line dialect gives the line alone.
  EXPECT_EQ(second.error().Text(), "yaml-cpp: error at line 2, column 1: a second document begins here; the text may hold one");
}

// An empty text and one holding only a comment are not errors in themselves. The decoder is still
// called, with a null root, and decides whether nothing is acceptable.
TEST(DecodeDocument, GivesTheRootToTheDecoderAndReturnsItsResult) {
  const Error mine("decoder says no");
  std::vector<std::string> kinds;
  auto decode = [&](const YAML::Node& root) -> Result<> {
    kinds.emplace_back(KindPhrase(root));
    if (root.IsNull()) return Fail(mine);
    return {};
  };
  auto empty = DecodeDocument("", kByMappingDialect, decode);
  ASSERT_FALSE(empty.has_value());
  // The decoder's error can still be recognised with Is after it has passed through
  // DecodeDocument, so callers can test for a particular error.
  EXPECT_TRUE(empty.error().Is(mine)) << empty.error().Text();
  auto comments = DecodeDocument("# only a comment\n", kByMappingDialect, decode);
  ASSERT_FALSE(comments.has_value());
  EXPECT_TRUE(comments.error().Is(mine));
  EXPECT_TRUE(DecodeDocument("a: 1\n", kByMappingDialect, decode).has_value());
  // One entry for each of the three calls, in order, which shows that the decoder ran once per
  // text.
  EXPECT_EQ(kinds, (std::vector<std::string>{"nothing", "nothing", "a mapping"}));
}

}  // namespace
}  // namespace qb::yaml
