#include "base/unicode_case.h"

#include <gtest/gtest.h>

namespace qb {
namespace {

TEST(FoldCase, FoldsEveryCasedScriptAndLeavesTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"Attention Is All You Need", "attention is all you need"},
      {"ÉCOLE Über ÅNGSTRÖM Łódź", "école über ångström łódź"},   // Latin-1 and Latin Extended-A
      {"ǅ Ǆ Ș Ț Ẁ Ỹ", "ǆ ǆ ș ț ẁ ỹ"},                           // titlecase digraphs, Extended-B, Additional
      {"ΟΔΟΣ Άλφα ΏΡΑ", "οδοσ άλφα ώρα"},                         // Greek with tonos
      {"οδος", "οδοσ"},                                           // final sigma folds to sigma
      {"МОСКВА Ёлка ЇЖАК Ѓ", "москва ёлка їжак ѓ"},              // Cyrillic, Ukrainian, Macedonian
      {"ԱՐԱՄ", "արամ"},                                           // Armenian
      {"ＡＢＣ", "ａｂｃ"},                                          // full-width Latin
      {"İstanbul", "istanbul"},
      {"基于知识图谱的文献推荐 2019", "基于知识图谱的文献推荐 2019"},  // no case
      {"", ""},
      {"A\xff" "B", "a\xff" "b"},                                  // invalid bytes kept
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(FoldCase(in), want) << in;
}

TEST(FoldCase, FoldedTextsAreFixedPoints) {
  for (const char* s : {"straße", "ǆ", "σ", "ꭰ", "москва"}) EXPECT_EQ(FoldCase(FoldCase(s)), FoldCase(s)) << s;
  EXPECT_EQ(FoldRune(U'ẞ'), U'ß');
  EXPECT_EQ(FoldRune(U'ß'), U'ß');
  EXPECT_EQ(FoldRune(U'\U00010400'), U'\U00010428') << "Deseret, outside the basic plane";
}

}  // namespace
}  // namespace qb
