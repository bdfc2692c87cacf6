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
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalText(c.text), c.shown) << c.name;
}

}  // namespace
}  // namespace qb::quillbridge
