// Every character a user types, pastes or has in a library is kept and shown: text fields hand
// the service exactly the UTF-8 that was entered (emoji, CJK Extension B, combining marks,
// right-to-left scripts), the preparation page draws a library in all of these scripts with no
// glyph missing, tabs and line breaks inside a title draw as blanks, and right-to-left text is
// drawn in display order, in a text field too while it is not being edited.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

#include "headless_driver.h"
#include "i18n/i18n.h"
#include "library_views.h"
#include "prepare_world.h"
#include "workbench/platform/fonts.h"

namespace qb::workbench {
namespace {

using testing::HeadlessDriver;
using testing::PrepareWorld;

// Where the last frame drew text: the box around every glyph quad.
struct Extent {
  float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
};

Extent GlyphExtent() {
  Extent e;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.uv.x == white.x && v.uv.y == white.y) continue;
      e.x0 = std::min(e.x0, v.pos.x);
      e.y0 = std::min(e.y0, v.pos.y);
      e.x1 = std::max(e.x1, v.pos.x);
      e.y1 = std::max(e.y1, v.pos.y);
    }
  }
  return e;
}

// The left edges of the quads the last frame drew for `c` in `font` (none when the font has
// no glyph for it).
std::vector<float> GlyphLefts(const ImFont* font, char32_t c) {
  std::vector<float> xs;
  const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
  if (!g || c > IM_UNICODE_CODEPOINT_MAX) return xs;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.uv.x == g->U0 && v.uv.y == g->V0) xs.push_back(v.pos.x);
    }
  }
  return xs;
}

class EveryCharacter : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetLanguage(i18n::kZhCN); }

  void Start(LibraryPtr lib) {
    w = std::make_unique<PrepareWorld>(std::move(lib));
    d.SetPage([this](kit::Ui& ui) { w->Draw(ui); });
    d.Frame(2);
  }
  // Draws `text` alone until a frame is drawn with the glyph atlas that the next one uses
  // (drawing notes new characters, and the atlas is rebuilt after the frame).
  void DrawAlone(const std::string& text, const kit::TextStyle& style = {}) {
    d.SetPage([text, style](kit::Ui& ui) { ui.Column({.padding = kit::Edges::All(20)}, [&] { ui.Text(text, style); }); });
    for (int generation = -1; generation != d.fonts().Generation();) {
      generation = d.fonts().Generation();
      d.Frame();
    }
  }

  HeadlessDriver d;
  std::unique_ptr<PrepareWorld> w;
};

TEST_F(EveryCharacter, TypedAndPastedNamesReachTheServiceByteForByte) {
  struct Case {
    const char* name;
    std::string typed, pasted;
  } cases[] = {
      {"emoji", "文献Ω 📚", "🚀 👩‍🔬"},
      {"CJK Extension B", "𠮷野家 ", "𪚥𠀀"},
      {"combining marks", "Cafe\u0301 ", "n\u0303o\u0308 \u1E9B\u0323"},
      {"right-to-left", "עברית ", "العربية"},
  };
  for (const auto& c : cases) {
    Start(testing::ResearcherLibrary());
    ASSERT_TRUE(d.Click(i18n::T("选择目录"))) << c.name;
    d.Frame(2);
    ASSERT_TRUE(d.Click(i18n::T("新目录名称"))) << c.name;
    d.Type(c.typed);
    d.Paste(c.pasted);
    EXPECT_EQ(w->m.target.newName, c.typed + c.pasted) << c.name << ": what the field holds";
    ASSERT_TRUE(d.Click(i18n::T("新建"))) << c.name;
    w->tasks.RunAll();
    ASSERT_EQ(w->svc.created.size(), 1u) << c.name;
    EXPECT_EQ(w->svc.created[0].first, c.typed + c.pasted) << c.name << ": what reached the service";
  }
}

TEST_F(EveryCharacter, ALibraryInEveryScriptIsDrawnWithNoGlyphMissing) {
  LibraryPtr lib = testing::LibraryInEveryScript();
  Start(lib);
  d.Frame(3);
  // The long titles show themselves whole in tooltips, which are drawn at another size.
  for (const auto& item : lib->Items) {
    if (d.Find(item.Title)) d.Hover(item.Title);
  }
  d.Frame(3);
  std::string missing;
  for (char32_t c : d.fonts().Unavailable()) missing += " U+" + std::to_string(static_cast<uint32_t>(c));
  EXPECT_EQ(d.fonts().MissingGlyphs(), 0u) << "code points (decimal):" << missing;
  EXPECT_FALSE(d.fonts().RebuildPending());
  using platform::FontFace;
  for (char32_t c : {U'📚', U'🚀', U'📖', U'𠮷', U'𤭢', U'ἀ', U'ᾠ', U'ά', U'א', U'ש', U'\u0301'}) {
    EXPECT_TRUE(d.fonts().HasGlyph(FontFace::kRegular, 13, c)) << "U+" << std::hex << static_cast<uint32_t>(c);
  }
}

TEST_F(EveryCharacter, TabsAndLineBreaksInATitleDrawAsBlanks) {
  DrawAlone("Alpha Beta");
  const Extent plain = GlyphExtent();
  ASSERT_LT(plain.x0, plain.x1);
  for (const char* title : {"Alpha\tBeta", "Alpha\nBeta", "Alpha\r\nBeta", "Alpha\rBeta", "Alpha\vBeta"}) {
    DrawAlone(title);
    const Extent e = GlyphExtent();
    EXPECT_FLOAT_EQ(e.x1 - e.x0, plain.x1 - plain.x0) << "as wide as with one blank: " << ::testing::PrintToString(title);
    EXPECT_FLOAT_EQ(e.y1 - e.y0, plain.y1 - plain.y0) << "on one line: " << ::testing::PrintToString(title);
  }
}

TEST_F(EveryCharacter, ACombiningMarkSitsOnItsLetter) {
  // (the atlas's fonts are made anew by every rebuild: each is looked up after drawing)
  auto font = [&] { return d.fonts().Pick(platform::FontFace::kRegular, 13, nullptr); };
  for (const char* letter : {"e", "n", "\xCE\xB1"}) {  // e, n, alpha
    DrawAlone(std::string(letter) + "x");
    const Extent alone = GlyphExtent();
    const std::vector<float> x_alone = GlyphLefts(font(), U'x');
    for (const char* mark : {"\u0301", "\u0303", "\u0308"}) {
      const std::string marked = std::string(letter) + mark;
      DrawAlone(marked + "x");
      EXPECT_EQ(GlyphLefts(font(), U'x'), x_alone) << marked << ": the mark takes no room of its own";
      const Extent e = GlyphExtent();
      EXPECT_LT(e.y0, alone.y0) << marked << ": the mark stands above the letter";
      EXPECT_EQ(e.x1, alone.x1) << marked << ": nothing stands out at the end";
    }
  }
}

TEST_F(EveryCharacter, RightToLeftTextIsDrawnInDisplayOrder) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<char32_t> left_to_right;  // characters as they must appear from the left
  } cases[] = {
      {"Hebrew", "אבג", {U'ג', U'ב', U'א'}},
      {"Hebrew after English", "Intro: שלום", {U'I', U'ם', U'ו', U'ל', U'ש'}},
      {"English inside Hebrew", "של ABC ום", {U'ו', U'A', U'C', U'ל', U'ש'}},
      // Arabic letters join: beh takes its initial form before another beh, its final after.
      {"Arabic, joined", "بب", {U'\uFE90', U'\uFE91'}},
  };
  for (const auto& c : cases) {
    DrawAlone(c.text);
    const ImFont* font = d.fonts().Pick(platform::FontFace::kRegular, 13, nullptr);
    float last = -FLT_MAX;
    for (char32_t ch : c.left_to_right) {
      std::vector<float> xs = GlyphLefts(font, ch);
      ASSERT_EQ(xs.size(), 1u) << c.name << ": U+" << std::hex << static_cast<uint32_t>(ch) << " drawn once";
      EXPECT_GT(xs[0], last) << c.name << ": U+" << std::hex << static_cast<uint32_t>(ch);
      last = xs[0];
    }
  }
}

// Whether the last frame drew `chars` once each, in this order from the left.
::testing::AssertionResult DrawnFromTheLeft(const ImFont* font, const std::vector<char32_t>& chars) {
  float last = -FLT_MAX;
  for (char32_t ch : chars) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(ch));
    std::vector<float> xs = GlyphLefts(font, ch);
    if (xs.size() != 1) return ::testing::AssertionFailure() << name << " drawn " << xs.size() << " times";
    if (xs[0] <= last) return ::testing::AssertionFailure() << name << " out of order";
    last = xs[0];
  }
  return ::testing::AssertionSuccess();
}

// A text field shows right-to-left text as the lists do while it is not being edited. While it
// is, the toolkit's editor shows the text in the order it is kept, and the caret and deleting
// act on what it shows.
TEST_F(EveryCharacter, AFieldShowsRightToLeftTextInDisplayOrderWhileItIsNotEdited) {
  std::string value, other;
  d.SetPage([&](kit::Ui& ui) {
    ui.Column({.padding = kit::Edges::All(20), .gap = 12}, [&] {
      ui.TextField({.label = "搜索", .value = &value}, {.width = kit::Fixed(300), .height = kit::Fixed(40)});
      ui.TextField({.label = "其他", .value = &other}, {.width = kit::Fixed(300), .height = kit::Fixed(40)});
    });
  });
  // Frames until one is drawn with the glyph atlas that the next one uses.
  auto settle = [&] {
    for (int generation = -1; generation != d.fonts().Generation();) {
      generation = d.fonts().Generation();
      d.Frame(2);
    }
  };
  auto font = [&] { return d.fonts().Pick(platform::FontFace::kRegular, 13, nullptr); };
  struct Case {
    const char* name;
    std::string text;
    std::vector<char32_t> left_to_right;
  } cases[] = {
      {"Hebrew", "שלום", {U'ם', U'ו', U'ל', U'ש'}},
      {"Hebrew after English", "Intro: שלום", {U'I', U'ם', U'ו', U'ל', U'ש'}},
      {"Arabic, joined", "بب", {U'\uFE90', U'\uFE91'}},
      {"English", "Intro", {U'I', U'n', U't', U'r', U'o'}},
  };
  for (const auto& c : cases) {
    value = c.text;
    settle();
    EXPECT_TRUE(DrawnFromTheLeft(font(), c.left_to_right)) << c.name;
  }

  // Too long for the field: its beginning shows, at the right end of a line read from the right.
  value = "שלום " + std::string("אבגדהוזחטיכלמנסעפצקר ") + "אבגדהוזחטיכלמנסעפצקר " + "אבגדהוזחטיכלמנסעפצקר";
  settle();
  std::vector<float> first = GlyphLefts(font(), U'ש');
  ASSERT_EQ(first.size(), 1u);
  EXPECT_GT(first[0], 20 + 300 - 12 - 20) << "at the right end";
  EXPECT_LT(first[0], 20 + 300 - 12) << "inside the field";

  value = "שלום";
  settle();
  ASSERT_TRUE(d.Click("搜索"));
  settle();
  EXPECT_TRUE(DrawnFromTheLeft(font(), {U'ש', U'ל', U'ו', U'ם'})) << "while editing, in the order kept";
  d.Press(platform::Key::kBackspace);
  EXPECT_EQ(value, "שלו") << "the caret stood at the end of what the editor shows";
  ASSERT_TRUE(d.Click("其他"));
  settle();
  EXPECT_TRUE(DrawnFromTheLeft(font(), {U'ו', U'ל', U'ש'})) << "once left, in display order again";
  EXPECT_EQ(d.Frame(), platform::Redraw::kIdle);
}

TEST_F(EveryCharacter, ATitleTooLongForItsBoxLosesItsEndAndStaysInside) {
  struct Case {
    const char* name;
    std::string title;
    bool ellipsis_left;  // a right-to-left title ends on the left
  } cases[] = {
      {"Arabic", "مقدمة في علم المعلومات والمكتبات الرقمية والأرشفة الإلكترونية", true},
      {"Hebrew", "מבוא לבלשנות חישובית ולאחזור מידע בספריות דיגיטליות", true},
      {"English", "Deep learning for literature triage in large digital libraries", false},
  };
  const float box = 160;
  for (const auto& c : cases) {
    DrawAlone(c.title, {.mode = kit::TextMode::kEllipsis, .width = kit::Fixed(box)});
    const Extent e = GlyphExtent();
    EXPECT_GE(e.x0, 20 - 1) << c.name;
    EXPECT_LE(e.x1, 20 + box + 1) << c.name;
    EXPECT_GT(e.x1 - e.x0, box * 0.8f) << c.name << ": the box is used";
    std::vector<float> ellipsis = GlyphLefts(d.fonts().Pick(platform::FontFace::kRegular, 13, nullptr), U'…');
    ASSERT_EQ(ellipsis.size(), 1u) << c.name;
    if (c.ellipsis_left) {
      EXPECT_LT(ellipsis[0] - e.x0, 4) << c.name;
    } else {
      EXPECT_GT(ellipsis[0], e.x1 - 16) << c.name;
    }
  }
}

}  // namespace
}  // namespace qb::workbench
