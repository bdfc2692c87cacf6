/*
 * Checks Sprintf and FormatDuration against tables of expected text, with the verbs and output
 * forms of Go's fmt and time packages. A call whose verbs and arguments do not fit still returns a
 * string, with a marker such as %!d(string=str) where the value would stand. The tables therefore
 * cover wrong input as closely as right input, since such a marker is the only sign of the
 * mistake.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace qb {
namespace {

// The got text is computed while the table is built, so the loop only compares, and name tells
// which row failed.
struct FormatCase {
  const char* name;
  std::string got;
  std::string want;
};

TEST(Sprintf, VerbsFlagsAndMarkers) {
  // Width counts the sign: -42 in %05d gives "-0042", five characters. String precision counts
  // characters, not bytes, so %.2s keeps two CJK characters of three bytes each. 1.25 is exact in
  // binary and lies halfway, so %.1f rounds to the even digit and gives 1.2. Arguments left over
  // are listed with type and value after the text.
  const FormatCase cases[] = {
      {"plain", Sprintf("abc"), "abc"},
      {"percent", Sprintf("100%%"), "100%"},
      {"int", Sprintf("%d items", 42), "42 items"},
      {"negative", Sprintf("%d", -7), "-7"},
      {"int64 min", Sprintf("%d", INT64_MIN), "-9223372036854775808"},
      {"uint64 max", Sprintf("%d", UINT64_MAX), "18446744073709551615"},
      {"width", Sprintf("[%5d]", 42), "[   42]"},
      {"zero pad", Sprintf("[%05d]", -42), "[-0042]"},
      {"left", Sprintf("[%-4d]", 7), "[7   ]"},
      {"hex", Sprintf("%x %X %#x", 255, 255, 255), "ff FF 0xff"},
      {"string", Sprintf("%s/%v", "a", std::string("b")), "a/b"},
      {"string precision", Sprintf("%.3s", "abcdef"), "abc"},
      {"string precision runes", Sprintf("%.2s", "中文字"), "中文"},
      {"quote", Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {"quote keeps CJK", Sprintf("%q", "来自 Zotero"), "\"来自 Zotero\""},
      {"quote bad utf8", Sprintf("%q", std::string("a\xff")), "\"a\\xff\""},
      {"quote escapes format characters", Sprintf("%q", "\xe0\xa2\x90" "a\xf0\x9d\x85\xb3"),
       "\"\\u0890a\\U0001d173\""},
      {"bool", Sprintf("%v %t", true, false), "true false"},
      {"float v", Sprintf("%v", 1.5), "1.5"},
      {"float v large", Sprintf("%v", 1e21), "1e+21"},
      {"float v int-valued", Sprintf("%v", 100.0), "100"},
      {"float f", Sprintf("%.1f", 1.25), "1.2"},
      {"float 0f", Sprintf("%.0f%%", 99.5), "100%"},
      {"float default f", Sprintf("%f", 2.0), "2.000000"},
      {"rune c", Sprintf("%c", U'中'), "中"},
      {"error v", Sprintf("%v", Error("boom")), "boom"},
      {"error w", Sprintf("x: %w", Error("boom")), "x: boom"},
      {"duration", Sprintf("%v", std::chrono::milliseconds(1500)), "1.5s"},
      {"nil", Sprintf("%v", nullptr), "<nil>"},
      {"list", Sprintf("%v", std::vector<std::string>{"a", "b"}), "[a b]"},
      {"type", Sprintf("%T %T", 1, "s"), "int string"},
      {"missing", Sprintf("%d and %s", 1), "1 and %!s(MISSING)"},
      {"extra", Sprintf("x", 1, "y"), "x%!(EXTRA int=1, string=y)"},
      {"wrong kind", Sprintf("%d", "str"), "%!d(string=str)"},
      {"wrong kind nil", Sprintf("%s", nullptr), "%!s(<nil>)"},
      {"unknown verb", Sprintf("%z", 3), "%!z(int=3)"},
      {"trailing percent", Sprintf("50%"), "50%!(NOVERB)"},
      {"trailing flags", Sprintf("50%-"), "50%!(NOVERB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(FormatDuration, MatchesGo) {
  using namespace std::chrono;
  // Units start at the largest one that is not zero, and smaller ones follow even when zero, so
  // 3601s is "1h0m1s". 1234567ms is 20 minutes (1200000ms) plus 34567ms, hence "20m34.567s". Below
  // one second a single smaller unit is used, with a fraction if needed.
  const std::pair<nanoseconds, const char*> cases[] = {
      {0ns, "0s"},      {999ns, "999ns"},      {1500ns, "1.5\xC2\xB5s"}, {250ms, "250ms"},
      {1s, "1s"},       {90s, "1m30s"},        {3601s, "1h0m1s"},       {-2s, "-2s"},
      {1234567ms, "20m34.567s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(FormatDuration(d), want);
}

}  // namespace
}  // namespace qb
