#include "mapping/split_name.h"

#include <gtest/gtest.h>

#include <string>

namespace qb::mapping {
namespace {

std::string Han(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "文";
  return s;
}

TEST(SplitLiteratureName, SuffixTellsTheLiteraturesApart) {
  struct Case {
    std::string title;
    std::string file_name;
    int64_t i, n;
    std::string want;
  };
  const Case cases[] = {
      {"Paper", "Supplement.pdf", 2, 3, "Paper (Supplement)"},
      // A stem equal to the title ignoring case says nothing new: the position is used.
      {"Paper", "paper.PDF", 2, 3, "Paper [2/3]"},
      {"", "a.pdf", 1, 2, "a"},
      {"", "", 1, 2, " [1/2]"},
      {"Paper", ".pdf", 1, 2, "Paper (.pdf)"},
      {"Paper", "dir/Notes.docx", 1, 2, "Paper (Notes)"},
      // Title and stem are trimmed; the stem's blanks before the extension too.
      {"  Paper \t", " Supplement .pdf", 1, 2, "Paper (Supplement)"},
      {"Paper", "   .pdf", 1, 2, "Paper [1/2]"},
      {"Paper", " .pdf.zip", 2, 2, "Paper (.pdf)"},
      // Case is compared by Unicode's simple folding, not only for ASCII.
      {"Éclair", "éCLAIR.pdf", 1, 2, "Éclair [1/2]"},
      {"kelvin", "\u212Aelvin.pdf", 1, 2, "kelvin [1/2]"},
      {"ΟΔΟΣ", "οδος.pdf", 2, 2, "ΟΔΟΣ [2/2]"},
      {"Straße", "STRASSE.pdf", 1, 2, "Straße (STRASSE)"},
      // Characters that mean something in patterns are compared as they stand.
      {"a+b (1)", "A+B (1).pdf", 1, 2, "a+b (1) [1/2]"},
      {"a.b", "axb.pdf", 1, 2, "a.b (axb)"},
      // A single literature keeps its title exactly.
      {"  Paper  ", "Supplement.pdf", 1, 1, "  Paper  "},
      {"Paper", "x.pdf", 1, 0, "Paper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title + " / " + c.file_name);
    EXPECT_EQ(SplitLiteratureName(c.title, c.file_name, c.i, c.n), c.want);
  }
}

TEST(SplitLiteratureName, NameStaysWithin200CodePoints) {
  // A 250-character title with the 6-character suffix " [1/2]" is cut to 194 characters.
  EXPECT_EQ(SplitLiteratureName(Han(250), "", 1, 2), Han(194) + " [1/2]");
  EXPECT_EQ(SplitLiteratureName(std::string(250, 't'), "", 1, 2), std::string(194, 't') + " [1/2]");
  // The stem is cut to 80 characters first: suffix of 83, title of 117.
  EXPECT_EQ(SplitLiteratureName(Han(250), std::string(100, 's') + ".pdf", 1, 2),
            Han(117) + " (" + std::string(80, 's') + ")");
  // An empty title gives the stem alone, cut to 80.
  EXPECT_EQ(SplitLiteratureName("", Han(100) + ".pdf", 1, 2), Han(80));
  // A title that fits exactly is not cut; one more character is.
  EXPECT_EQ(SplitLiteratureName(Han(192), "", 10, 20), Han(192) + " [10/20]");
  EXPECT_EQ(SplitLiteratureName(Han(193), "", 10, 20), Han(192) + " [10/20]");
}

TEST(SplitLiteratureName, InvalidUTF8IsRepaired) {
  std::string name = SplitLiteratureName("Paper\xff", "supp\xfe.pdf", 1, 2);
  EXPECT_EQ(name, "Paper\xEF\xBF\xBD (supp\xEF\xBF\xBD)");
  // A bad byte in both compares equal, as the same replacement character.
  EXPECT_EQ(SplitLiteratureName("P\xff", "p\xfe.pdf", 1, 2), "P\xEF\xBF\xBD [1/2]");
}

TEST(FileNameStem, DropsOnlyTheLastExtensionOfTheLastElement) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {".pdf", ".pdf"},
      {"a.tar.gz", "a.tar"},
      {"dir/report.docx", "report"},
      {"/abs/dir/report.docx", "report"},
      {"noext", "noext"},
      {"dir.v2/readme", "readme"},
      {"dir/", "dir"},
      {"dir/.hidden", ".hidden"},
      {"a.", "a"},
      {"..pdf", "."},
      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileNameStem(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace qb::mapping
