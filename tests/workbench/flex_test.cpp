// The flex layout: sizes from basis, grow and shrink with limits, alignment on both axes,
// paragraphs that grow taller when narrower, and scrolling content.
#include <gtest/gtest.h>

#include <vector>

#include "workbench/kit/flex.h"

namespace qb::workbench::kit {
namespace {

constexpr int kNone = FlexTree::kNone;

// A width of 0 leaves the style's width unset, so the row takes its size from its children and the
// room it is given. The tests use that where one tree is measured at several widths.
FlexStyle Row(float width = 0) {
  FlexStyle s;
  s.axis = Axis::kRow;
  if (width > 0) s.width = Fixed(width);
  return s;
}

FlexStyle Box(float w, float h) {
  FlexStyle s;
  s.width = Fixed(w);
  s.height = Fixed(h);
  return s;
}

// A leaf whose natural size is `w` × `h`.
MeasureFn Natural(float w, float h) {
  // The available width is ignored, so a leaf built with this does not wrap. Any other size it
  // ends up with comes from the layout, not from the measurement.
  return [w, h](float) { return Vec2{w, h}; };
}

// A paragraph of `chars` characters 10 wide and 20 high per line.
MeasureFn Paragraph(int chars) {
  // The line count is rounded up: 30 characters at 100 give 10 to a line and three lines, so 60
  // high. Part characters do not count, so 93.33 holds 9. The floor of one character per line
  // keeps the division valid when less than 10 is available.
  return [chars](float avail) {
    float full = 10.0f * static_cast<float>(chars);
    if (avail >= full) return Vec2{full, 20};
    int per_line = std::max(1, static_cast<int>(avail / 10));
    int lines = (chars + per_line - 1) / per_line;
    return Vec2{std::min(full, avail), 20.0f * static_cast<float>(lines)};
  };
}

std::vector<float> Widths(const FlexTree& t, const std::vector<int>& nodes) {
  std::vector<float> out;
  for (int n : nodes) out.push_back(t.Box(n).w);
  return out;
}

// The root's box starts at (100, 200), so the expected positions show that results are absolute,
// not relative to the parent. The first child is at 100 + 20 and 200 + 5, which makes the first
// padding value the top and the fourth the left. The second follows at 120 + 50 + 8 = 178.
TEST(Flex, RowPlacesChildrenAfterPaddingWithGaps) {
  FlexTree t;
  FlexStyle s = Row(300);
  s.padding = {5, 10, 5, 20};
  s.gap = 8;
  int root = t.Add(kNone, s);
  int a = t.Add(root, Box(50, 10));
  int b = t.Add(root, Box(30, 10));
  t.Compute(root, {100, 200, 300, 40});
  EXPECT_EQ(t.Box(a), (Rect{120, 205, 50, 10}));
  EXPECT_EQ(t.Box(b), (Rect{178, 205, 30, 10}));
}

TEST(Flex, FreeSpaceAndShortfallAreShared) {
  struct Child {
    float basis, grow, shrink, min, max;
  };
  struct Case {
    const char* name;
    float width;
    std::vector<Child> children;
    std::vector<float> want;
  };
  const float inf = kUnbounded;
  // Children are written as basis, grow, shrink, minimum, maximum. With a maximum of 50, the first
  // child's even share of 150 is cut and the other takes the remaining 250. Shrinking is weighted
  // by basis: a shortfall of 20 over 80 and 40 takes 13.33 and 6.67. With a minimum of 70 the
  // first would fall to 66.67, so it stops at 70 and the other gives up the rest, ending at 30.
  const Case cases[] = {
      {"grow by factors", 300, {{0, 1, 1, 0, inf}, {0, 2, 1, 0, inf}}, {100, 200}},
      {"grow adds to the basis", 300, {{100, 1, 1, 0, inf}, {0, 1, 1, 0, inf}}, {200, 100}},
      {"nothing grows", 300, {{50, 0, 1, 0, inf}, {60, 0, 1, 0, inf}}, {50, 60}},
      {"a maximum passes the rest on", 300, {{0, 1, 1, 0, 50}, {0, 1, 1, 0, inf}}, {50, 250}},
      {"shrink by basis", 100, {{80, 0, 1, 0, inf}, {40, 0, 1, 0, inf}}, {80 - 20.0f * 80 / 120, 40 - 20.0f * 40 / 120}},
      {"never shrinks", 100, {{80, 0, 0, 0, inf}, {40, 0, 1, 0, inf}}, {80, 20}},
      {"a minimum holds", 100, {{80, 0, 1, 70, inf}, {40, 0, 1, 0, inf}}, {70, 30}},
      {"equal basis 0 shares", 301, {{0, 1, 1, 0, inf}, {0, 1, 1, 0, inf}, {0, 1, 1, 0, inf}}, {100.3333f, 100.3333f, 100.3333f}},
  };
  for (const auto& c : cases) {
    FlexTree t;
    int root = t.Add(kNone, Row(c.width));
    std::vector<int> kids;
    for (const Child& k : c.children) {
      FlexStyle s;
      s.basis = k.basis;
      s.grow = k.grow;
      s.shrink = k.shrink;
      s.min_width = k.min;
      s.max_width = k.max;
      s.height = Fixed(10);
      kids.push_back(t.Add(root, s));
    }
    t.Compute(root, {0, 0, c.width, 10});
    std::vector<float> got = Widths(t, kids);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    // Thirds have no exact float value, so the widths are compared with a tolerance instead of for
    // equality.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 0.01) << c.name << " child " << i;
  }
}

TEST(Flex, AlignmentAcrossAndAlong) {
  struct Case {
    Align align, justify;
    Rect want;
  };
  // A 20 × 10 child in a 100 × 50 row.
  const Case cases[] = {
      {Align::kStart, Align::kStart, {0, 0, 20, 10}},
      {Align::kCenter, Align::kCenter, {40, 20, 20, 10}},
      {Align::kEnd, Align::kEnd, {80, 40, 20, 10}},
  };
  // The row's style has no height. The 50 comes from the box given to Compute, and alignment
  // across the row works within it: centred is (50 - 10) / 2 = 20, at the end 50 - 10 = 40.
  for (const auto& c : cases) {
    FlexTree t;
    FlexStyle s = Row(100);
    s.align = c.align;
    s.justify = c.justify;
    int root = t.Add(kNone, s);
    int child = t.Add(root, {}, Natural(20, 10));
    t.Compute(root, {0, 0, 100, 50});
    EXPECT_EQ(t.Box(child), c.want) << static_cast<int>(c.align);
  }
  // Stretch (or a filling height) takes the row's height; a child's own alignment wins.
  FlexTree t;
  // Stretching changes the height alone: the first child keeps its natural width of 20, so the
  // second starts at x = 20. The second stays 10 high and sits at 50 - 10 = 40.
  FlexStyle s = Row(100);
  s.align = Align::kStretch;
  int root = t.Add(kNone, s);
  int stretched = t.Add(root, {}, Natural(20, 10));
  FlexStyle own;
  own.self = Align::kEnd;
  int at_end = t.Add(root, own, Natural(20, 10));
  t.Compute(root, {0, 0, 100, 50});
  EXPECT_EQ(t.Box(stretched), (Rect{0, 0, 20, 50}));
  EXPECT_EQ(t.Box(at_end), (Rect{20, 40, 20, 10}));
}

// A style without an axis lays its children out as a column. The filling child gets what the
// others and the two gaps leave, 300 - 30 - 20 - 2 * 10 = 230. The footer sets no width and stays
// 40 wide, so filling the width has to be asked for.
TEST(Flex, ColumnsFillWidthAndTheRemainingHeight) {
  FlexTree t;
  FlexStyle col;
  col.gap = 10;
  int root = t.Add(kNone, col);
  FlexStyle full;
  full.width = Fill();
  int header = t.Add(root, full, Natural(50, 30));
  FlexStyle body;
  body.width = Fill();
  body.height = Fill();
  int rest = t.Add(root, body);
  int footer = t.Add(root, {}, Natural(40, 20));
  t.Compute(root, {0, 0, 200, 300});
  EXPECT_EQ(t.Box(header), (Rect{0, 0, 200, 30}));
  EXPECT_EQ(t.Box(rest), (Rect{0, 40, 200, 230}));
  EXPECT_EQ(t.Box(footer), (Rect{0, 280, 40, 20}));
}

TEST(Flex, ParagraphsGrowTallerWhenNarrower) {
  // A row: a fixed 60 label and a growing paragraph of 30 characters (300 wide on one line).
  FlexTree t;
  // The width fills instead of being fixed, so the same tree can be measured at 460 and at 160.
  FlexStyle row = Row();
  row.width = Fill();
  int root = t.Add(kNone, row);
  FlexStyle label = Box(60, 20);
  // With no shrink the label keeps its 60, and the paragraph alone takes the shortfall. The line
  // counts below depend on that.
  label.shrink = 0;
  t.Add(root, label);
  FlexStyle grows;
  grows.grow = 1;
  int para = t.Add(root, grows, Paragraph(30));
  EXPECT_EQ(t.Measure(root, 460).y, 20);   // 400 left: one line
  EXPECT_EQ(t.Measure(root, 160).y, 60);   // 100 left: three lines
  t.Compute(root, {0, 0, 160, 60});
  EXPECT_EQ(t.Box(para), (Rect{60, 0, 100, 60}));
  // In a column the paragraph wraps at the column's width.
  FlexTree c;
  int col = c.Add(kNone, {});
  c.Add(col, {}, Paragraph(25));
  // 25 characters at 10 to a line need two and a half lines, rounded up to three.
  EXPECT_EQ(c.Measure(col, 100).y, 60);
}

// Basis 0 with equal grow gives the cards the same width whatever their text: (300 - 2 * 10) / 3 =
// 93.33. The paragraphs alone would be 20, 100 and 40 high, and stretching brings them to the
// tallest.
TEST(Flex, EqualHeightCardsInARow) {
  FlexTree t;
  FlexStyle row = Row(300);
  row.align = Align::kStretch;
  row.gap = 10;
  int root = t.Add(kNone, row);
  std::vector<int> cards;
  for (int chars : {5, 40, 12}) {
    FlexStyle card;
    card.grow = 1;
    card.basis = 0;
    cards.push_back(t.Add(root, card, Paragraph(chars)));
  }
  // The height is measured first and then passed to Compute, because the cards stretch to the
  // height of the box given there.
  float h = t.Measure(root, 300).y;
  t.Compute(root, {0, 0, 300, h});
  EXPECT_EQ(h, 100);  // 40 characters, 9 to a line of 93⅓, take five lines
  for (int c : cards) EXPECT_EQ(t.Box(c).h, h);
}

// The rows need 5 * 40 = 200 in a box of 100 and still keep their 40 each. The last one starts at
// 168, below the box's lower edge. The content height includes the padding at both ends: 200 + 16
// = 216.
TEST(Flex, ScrollingContentKeepsItsHeight) {
  FlexTree t;
  FlexStyle area;
  area.scroll = true;
  area.padding = {8, 0, 8, 0};
  int root = t.Add(kNone, area);
  std::vector<int> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(t.Add(root, Box(50, 40)));
  t.Compute(root, {0, 0, 100, 100});
  EXPECT_EQ(t.Box(rows[4]), (Rect{0, 8 + 4 * 40, 50, 40}));
  EXPECT_EQ(t.ContentHeight(root), 216);
}

// Nodes added under kNone are roots of their own, so one tree can hold several unrelated cases.
// The list's natural 44 is raised to 104, and 8800 is cut to 520.
TEST(Flex, NaturalSizeLimitedByMinimumAndMaximum) {
  FlexTree t;
  FlexStyle list;
  list.min_height = 104;
  list.max_height = 520;
  int few = t.Add(kNone, list, Natural(10, 44));
  int many = t.Add(kNone, list, Natural(10, 44 * 200));
  EXPECT_EQ(t.Measure(few, 500).y, 104);
  EXPECT_EQ(t.Measure(many, 500).y, 520);
  // A natural row is as wide as its children and gaps, within the room it has.
  FlexStyle chips = Row();
  chips.gap = 4;
  int row = t.Add(kNone, chips);
  t.Add(row, {}, Natural(30, 10));
  t.Add(row, {}, Natural(40, 12));
  EXPECT_EQ(t.Measure(row, 500), (Vec2{74, 12}));
  EXPECT_EQ(t.Measure(row, 50).x, 50);
}


// Whether a line is full must be judged by the minimum widths, since the basis of 0 would let any
// number of cards fit. Four cards need 4 * 100 + 3 * 12 = 436, so the first case fits exactly. At
// 360 three fit and share 360 - 24 = 336, which is 112 each, and the fourth has the second line to
// itself.
TEST(Flex, AWrappingRowTakesFurtherLinesOnlyWhenItsChildrenDoNotFit) {
  // Four cards that grow from nothing but never get narrower than 100, 12 apart.
  auto build = [](FlexTree& t, float width, std::vector<int>& cards) {
    FlexStyle s = Row(width);
    s.gap = 12;
    s.wrap = true;
    int root = t.Add(kNone, s);
    for (int i = 0; i < 4; ++i) {
      FlexStyle card;
      card.grow = 1;
      card.basis = 0;
      card.min_width = 100;
      // One card is taller, so the second line's start at 50 + 12 = 62 shows that a line is as
      // high as its tallest card.
      card.height = Fixed(i == 1 ? 50 : 40);
      cards.push_back(t.Add(root, card));
    }
    return root;
  };
  {
    FlexTree t;
    std::vector<int> cards;
    int root = build(t, 436, cards);
    t.Compute(root, {0, 0, 436, 200});
    EXPECT_EQ(Widths(t, cards), (std::vector<float>{100, 100, 100, 100})) << "they fit: one line";
    EXPECT_EQ(t.Box(cards[3]).y, 0);
  }
  {
    FlexTree t;
    std::vector<int> cards;
    int root = build(t, 360, cards);
    EXPECT_EQ(t.Measure(root, 360).y, 50 + 12 + 40) << "two lines, each as high as its tallest";
    t.Compute(root, {0, 0, 360, 102});
    EXPECT_EQ(Widths(t, cards), (std::vector<float>{112, 112, 112, 360})) << "each line shares its own width";
    EXPECT_EQ(t.Box(cards[2]).x, 248);
    EXPECT_EQ(t.Box(cards[3]), (Rect{0, 62, 360, 40}));
  }
}

}  // namespace
}  // namespace qb::workbench::kit
