// What the headless run writes to the terminal.
#include "quillbridge/console.h"

#include <gtest/gtest.h>

#include <string>

#include "base/format.h"
#include "base/strings.h"

namespace qb::quillbridge {
namespace {

std::string Utf8(char32_t r) {
  std::string out;
  AppendRune(out, r);
  return out;
}

// How the terminal shows `r` when it is escaped: each of its UTF-8 bytes as "\xNN".
std::string Escaped(char32_t r) {
  std::string out;
  for (unsigned char byte : Utf8(r)) out += Sprintf("\\x%02x", byte);
  return out;
}

// Bytes that come from files, the environment or a library never reach the terminal raw: an
// invalid byte could garble the line, a control character could drive the terminal.
TEST(TerminalTextTest, EscapesWhatATerminalShouldNotReceiveRaw) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text", "Sync completed", "Sync completed"},
      {"Chinese, symbols and emoji", "同步完成 … “引号” 📚", "同步完成 … “引号” 📚"},
      {"an invalid byte", "log.le\xffvel", "log.le\\xffvel"},
      {"a cut sequence", "a\xe6\x96", "a\\xe6\\x96"},
      {"an escape sequence", "\x1b[2Jgone", "\\x1b[2Jgone"},
      {"line end, tab and delete", "a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},
      {"a C1 control character", "\xc2\x9b" "31m", "\\xc2\\x9b" "31m"},
      {"the replacement character itself", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      // Bidirectional controls reorder what follows them: "gnp.exe" after U+202E shows as "exe.png".
      {"right-to-left override", "\xe2\x80\xae" "gnp.exe", "\\xe2\\x80\\xae" "gnp.exe"},
      {"left-to-right and right-to-left marks", "a\xe2\x80\x8e" "b\xe2\x80\x8f" "c",
       "a\\xe2\\x80\\x8e" "b\\xe2\\x80\\x8f" "c"},
      {"embeddings, overrides and their end", "\xe2\x80\xaa" "\xe2\x80\xab" "\xe2\x80\xac" "\xe2\x80\xad",
       "\\xe2\\x80\\xaa" "\\xe2\\x80\\xab" "\\xe2\\x80\\xac" "\\xe2\\x80\\xad"},
      {"isolates and their end", "\xe2\x81\xa6" "\xe2\x81\xa7" "\xe2\x81\xa8" "\xe2\x81\xa9",
       "\\xe2\\x81\\xa6" "\\xe2\\x81\\xa7" "\\xe2\\x81\\xa8" "\\xe2\\x81\\xa9"},
      // Characters beside them stay: the joiner inside an emoji, a narrow no-break space.
      {"a joined emoji and a narrow no-break space", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb 10\xe2\x80\xaf%",
       "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb 10\xe2\x80\xaf%"},
      {"Hebrew and Arabic letters", "שלום مرحبا", "שלום مرحبا"},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalText(c.text), c.shown) << c.name;
}

// Invisible format characters hide or reorder what a line shows ("admin" with a zero-width space
// inside looks like "admin"), so each of them is shown escaped; the characters right beside each
// run pass unchanged.
TEST(TerminalTextTest, EscapesEveryInvisibleFormatCharacter) {
  struct Run {
    const char* name;
    char32_t first, last;
  };
  const Run runs[] = {
      {"soft hyphen", 0x00AD, 0x00AD},
      {"Arabic number signs", 0x0600, 0x0605},
      {"Arabic letter mark", 0x061C, 0x061C},
      {"Arabic end of ayah", 0x06DD, 0x06DD},
      {"Syriac abbreviation mark", 0x070F, 0x070F},
      {"Arabic pound and piastre marks above", 0x0890, 0x0891},
      {"Arabic disputed end of ayah", 0x08E2, 0x08E2},
      {"Mongolian vowel separator", 0x180E, 0x180E},
      {"zero-width space", 0x200B, 0x200B},
      {"left-to-right and right-to-left marks", 0x200E, 0x200F},
      {"line and paragraph separators, embeddings and overrides", 0x2028, 0x202E},
      {"word joiner and invisible operators", 0x2060, 0x2064},
      {"isolates and deprecated format characters", 0x2066, 0x206F},
      {"byte order mark", 0xFEFF, 0xFEFF},
      {"interlinear annotation", 0xFFF9, 0xFFFB},
      {"Kaithi number sign", 0x110BD, 0x110BD},
      {"Kaithi number sign above", 0x110CD, 0x110CD},
      {"Egyptian hieroglyph format controls", 0x13430, 0x1343F},
      {"shorthand format controls", 0x1BCA0, 0x1BCA3},
      {"musical symbol format controls", 0x1D173, 0x1D17A},
      {"language tag", 0xE0001, 0xE0001},
      {"tag characters", 0xE0020, 0xE007F},
  };
  for (const Run& run : runs) {
    const std::string text = "a" + Utf8(run.first - 1) + Utf8(run.first) + Utf8(run.last) + Utf8(run.last + 1) + "b";
    const std::string shown =
        "a" + Utf8(run.first - 1) + Escaped(run.first) + Escaped(run.last) + Utf8(run.last + 1) + "b";
    EXPECT_EQ(TerminalText(text), shown) << run.name;
  }

  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"a byte order mark and a line separator in a server's message", "\xef\xbb\xbf" "refused\xe2\x80\xa8" "retry",
       "\\xef\\xbb\\xbf" "refused\\xe2\\x80\\xa8" "retry"},
      {"an Arabic letter mark in an option", "-bogus\xd8\x9c", "-bogus\\xd8\\x9c"},
      // The joiners shape the letters and emoji around them and are part of real words.
      {"Persian with a zero-width non-joiner", "می\xe2\x80\x8cخواهم", "می\xe2\x80\x8cخواهم"},
      {"an emoji with a variation selector", "\xe2\x9d\xa4\xef\xb8\x8f", "\xe2\x9d\xa4\xef\xb8\x8f"},
      {"CJK, full-width and ideographic blanks", "文献　ＡＢＣ", "文献　ＡＢＣ"},
      // A subdivision flag is a black flag and tag characters: the tags show escaped.
      {"a subdivision flag", "\xf0\x9f\x8f\xb4\xf3\xa0\x81\xa7\xf3\xa0\x81\xbf",
       "\xf0\x9f\x8f\xb4\\xf3\\xa0\\x81\\xa7\\xf3\\xa0\\x81\\xbf"},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalText(c.text), c.shown) << c.name;
}

}  // namespace
}  // namespace qb::quillbridge
