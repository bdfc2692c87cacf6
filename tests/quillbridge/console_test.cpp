// What the headless run writes to the terminal.
#include "quillbridge/console.h"

#include <gtest/gtest.h>

namespace qb::quillbridge {
namespace {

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

}  // namespace
}  // namespace qb::quillbridge
