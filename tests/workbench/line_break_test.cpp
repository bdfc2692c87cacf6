// Breaking paragraphs into lines in Latin and CJK text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workbench/kit/line_break.h"

namespace qb::workbench::kit {
namespace {

// Every character one unit wide, CJK two.
float Advance(char32_t c) { return c >= 0x2E80 ? 2.0f : 1.0f; }

std::vector<std::string> Lines(std::string_view text, float width) {
  std::vector<std::string> out;
  for (const LineSpan& l : BreakLines(text, width, Advance)) out.emplace_back(text.substr(l.begin, l.end - l.begin));
  return out;
}

TEST(LineBreaking, Cases) {
  struct Case {
    const char* text;
    float width;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"hello world foo", 11, {"hello world", "foo"}},
      {"hello world foo", 100, {"hello world foo"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"one\ntwo", 100, {"one", "two"}},
      {"", 10, {""}},
      {"a  b", 1, {"a", "b"}},
      // Between any two CJK characters; a closing mark never starts a line.
      {"同步完成了。再见", 10, {"同步完成", "了。再见"}},
      {"同步完成，再见", 8, {"同步完", "成，再见"}},
      {"（括号）里面", 8, {"（括号）", "里面"}},
      {"路径 /home/researcher/Zotero 不存在", 20, {"路径", "/home/researcher/Zot", "ero 不存在"}},
      {"见日志：/var/log", 14, {"见日志：", "/var/log"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Lines(c.text, c.width), c.want) << c.text << " @" << c.width;
}

TEST(LineBreaking, NoLineIsWiderThanAllowedUnlessOneCharacterIs) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "同步 sync，";
  for (float width : {2.0f, 5.0f, 9.0f, 33.0f}) {
    for (const LineSpan& l : BreakLines(text, width, Advance)) {
      float w = 0;
      for (size_t i = l.begin; i < l.end;) {
        size_t n = 1;
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b >= 0xF0) n = 4; else if (b >= 0xE0) n = 3; else if (b >= 0xC0) n = 2;
        w += n == 1 ? 1 : 2;
        i += n;
      }
      EXPECT_LE(w, std::max(width + 2, 2.0f)) << width;  // a closing mark may hang one over
    }
  }
}

}  // namespace
}  // namespace qb::workbench::kit
