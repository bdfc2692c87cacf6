/*
 * Checks the string helpers on the input where byte-wise code goes wrong: Unicode blanks, broken
 * UTF-8, numbers at the edge of int64_t and empty text. Broken bytes are kept by trimming and
 * replaced only by ToValidUTF8. The two number readers differ in strictness: Atoi takes the whole
 * text or fails, LeadingNumber takes the digits in front and reports how many bytes it used.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(TrimSpace, TrimsUnicodeBlanks) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\u3000标题\u3000", "标题"},
      {"\u00a0x\t\n", "x"},
      {"", ""},
      {" \t ", ""},
      {"\xff ", "\xff"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << in;
}

TEST(Atoi, SignsOverflowAndSyntax) {
  struct Case {
    const char* in;
    bool ok;
    int64_t value;
  } cases[] = {
      {"42", true, 42},
      {"+7", true, 7},
      {"-7", true, -7},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {" 1", false, 0},
      {"1x", false, 0},
  };
  for (const auto& c : cases) {
    auto r = Atoi(c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    if (r && c.ok) {
      EXPECT_EQ(*r, c.value) << c.in;
    }
  }
  EXPECT_EQ(Atoi("x").error().Text(), "strconv.Atoi: parsing \"x\": invalid syntax");
  EXPECT_EQ(Atoi("99999999999999999999").error().Text(),
            "strconv.Atoi: parsing \"99999999999999999999\": value out of range");
}

TEST(Utf8, RepairAndCount) {
  EXPECT_TRUE(ValidUTF8("中文 ok"));
  EXPECT_FALSE(ValidUTF8("a\xc3"));
  EXPECT_FALSE(ValidUTF8("\xed\xa0\x80"));  // surrogate
  EXPECT_EQ(ToValidUTF8("a\xffz"), "a\uFFFDz");
  EXPECT_EQ(RuneCount("中文ab"), 4u);
  // The bound counts bytes and leaves out the dots: 4 bytes hold the first character (3 bytes) and
  // a piece of the second, which is dropped rather than cut.
  EXPECT_EQ(Truncate("中文字", 4), "中...");
}

TEST(Split, GoSemantics) {
  // Empty text still yields one element, an empty string, so the result here is not an empty list.
  EXPECT_EQ(Split("", "/"), std::vector<std::string>{""});
  EXPECT_EQ(Split("a//b", "/"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(ReplaceAll("a.b.c", ".", "::"), "a::b::c");
}


TEST(StringsTest, LeadingNumberReadsTheDigitsAtTheStart) {
  struct Case {
    std::string_view text;
    std::optional<int64_t> value;
    size_t length;
  };
  // The length includes the sign, so "-7)" uses 2 bytes. Digits too large for int64_t give no
  // value and length 0, not a clipped number.
  const Case cases[] = {
      {"42 uploaded", 42, 2}, {"-7)", -7, 2}, {"0", 0, 1}, {"x42", std::nullopt, 0}, {"-", std::nullopt, 0},
      {"", std::nullopt, 0},  {"99999999999999999999", std::nullopt, 0},
  };
  for (const Case& c : cases) {
    size_t length = 0;
    EXPECT_EQ(LeadingNumber(c.text, &length), c.value) << c.text;
    EXPECT_EQ(length, c.length) << c.text;
  }
}
}  // namespace
}  // namespace qb
