// Declaring a frame: the tree of boxes and what each carries until it is drawn.
#include "workbench/kit/ui.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "workbench/kit/line_break.h"
#include "workbench/kit/ui_item.h"
#include "workbench/kit/ui_renderer.h"
#include "workbench/kit/visual_text.h"
#include "workbench/platform/surface.h"

namespace qb::workbench::kit {
namespace {

// The 64-bit FNV-1a start value, from which the nested scopes are chained.
constexpr uint64_t kRootScope = 14695981039346656037ull;

// FNV-1a with a chosen seed. Passing an earlier hash as the seed makes the result depend on the
// whole path of scopes and not on the last key alone.
uint64_t Hash(uint64_t seed, std::string_view text) {
  uint64_t h = seed;
  // Read as unsigned so that UTF-8 bytes above 127 are not sign-extended into the upper bits.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Copies the layout half of a BoxStyle; SetLook copies the visual half. A field added to BoxStyle
// has no effect on a box until one of the two carries it over.
FlexStyle FlexOf(Axis axis, const BoxStyle& s) {
  FlexStyle f;
  f.axis = axis;
  f.width = s.width;
  f.height = s.height;
  f.grow = s.grow;
  f.shrink = s.shrink;
  f.basis = s.basis;
  f.min_width = s.min_width;
  f.min_height = s.min_height;
  f.max_width = s.max_width;
  f.max_height = s.max_height;
  f.padding = s.padding;
  f.gap = s.gap;
  f.align = s.align;
  f.justify = s.justify;
  f.self = s.self;
  f.wrap = s.wrap;
  return f;
}

// Mono wins over bold, so text asking for both is drawn in the plain mono face.
platform::FontFace FaceOf(bool bold, bool mono) {
  return mono ? platform::FontFace::kMono : bold ? platform::FontFace::kBold : platform::FontFace::kRegular;
}

}  // namespace

Ui::Ui(platform::Surface& surface, const Clock& clock)
    : surface_(surface), clock_(clock), renderer_(std::make_unique<Renderer>(*this)) {}

// Defined here, where ui_renderer.h is included, because destroying the unique_ptr needs the
// complete Renderer type.
Ui::~Ui() = default;

// Take the reference after AddNode and not before it, since growing items_ may move the items.
Ui::Item& Ui::item(int index) { return items_[static_cast<size_t>(index)]; }

void Ui::SetLook(Item& it, const BoxStyle& s) {
  it.background = s.background;
  it.hover_background = s.hover_background;
  it.border = s.border;
  it.gradient_to = s.gradient_to;
  it.radius = s.radius;
  it.clip = s.clip;
}

// Drops everything declared for the previous frame, so node indices and Node handles from it no
// longer mean anything.
void Ui::Begin(float width, float height, const Theme& theme) {
  theme_ = theme;
  palette_ = Design(theme);
  dark_ = DarkTheme(theme);
  width_ = width;
  height_ = height;
  redraw_ = platform::Redraw::kIdle;
  tree_.Clear();
  items_.clear();
  parents_.clear();
  // The root scope stays at the bottom of the stack, so scopes_.back() is valid even outside any
  // Scope call.
  scopes_.assign(1, kRootScope);
  id_counts_.clear();
  overlays_.clear();
  modal_taken_ = false;
  actions_.clear();
  // The swap has to come before the clear: it hands the previous frame's record to shown_last_ and
  // leaves the older one to be emptied and reused.
  shown_last_.swap(shown_);
  shown_.clear();
  FlexStyle root;
  root.width = Fill();
  root.height = Fill();
  // Added while parents_ is empty, so it has no parent; pushing it afterwards makes it the parent
  // of what the page declares.
  root_ = AddNode(root);
  parents_.push_back(root_);
}

platform::Redraw Ui::End() {
  // With no parent open, a node added from here on starts a tree of its own instead of landing in
  // the page root.
  parents_.clear();
  renderer_->Frame();
  // Clicks run after the whole frame was drawn, in the order of their boxes; what they changed
  // shows in the next frame.
  std::vector<std::function<void()>> actions;
  // Taken out first so that the loop runs over a list that no action can change.
  actions.swap(actions_);
  if (!actions.empty()) Settle();
  for (auto& action : actions) action();
  // Read after the actions, so a request made while they run is included.
  return redraw_;
}

// Grows tree_ and items_ together, which keeps one index valid in both. A node added to the tree
// by another way would shift every later item.
int Ui::AddNode(const FlexStyle& flex, MeasureFn measure) {
  int parent = parents_.empty() ? FlexTree::kNone : parents_.back();
  int index = tree_.Add(parent, flex, std::move(measure));
  items_.emplace_back();
  return index;
}

// Ids follow from the scope and the label, and repeats are numbered by order of declaration. Three
// "Delete" labels in one scope get the base hash, then that hash extended with "1" and with "2".
// Removing the first one therefore moves the others' ids; a Scope with a stable key for each entry
// avoids that.
uint64_t Ui::IdFor(std::string_view label) {
  uint64_t base = Hash(scopes_.back(), label);
  auto it = std::find_if(id_counts_.begin(), id_counts_.end(), [&](const auto& e) { return e.first == base; });
  int seen = 0;
  if (it == id_counts_.end()) {
    id_counts_.emplace_back(base, 1);
  } else {
    seen = it->second++;
  }
  uint64_t h = seen == 0 ? base : Hash(base, std::to_string(seen));
  // ImGui ids are 32 bits wide, so the upper half is folded into the lower one. Zero means no item
  // to ImGui and is replaced by 1.
  uint32_t folded = static_cast<uint32_t>(h ^ (h >> 32));
  return folded == 0 ? 1 : folded;
}

int Ui::Container(Axis axis, const BoxStyle& style, const std::function<void()>& content) {
  FlexStyle flex = FlexOf(axis, style);
  int index = AddNode(flex);
  SetLook(item(index), style);
  if (content) {
    // While `content` runs, this box is the open parent, so nested calls attach to it without
    // being passed it.
    parents_.push_back(index);
    content();
    parents_.pop_back();
  }
  return index;
}

Node Ui::Row(const BoxStyle& style, const std::function<void()>& content) { return {this, Container(Axis::kRow, style, content)}; }

Node Ui::Column(const BoxStyle& style, const std::function<void()>& content) {
  return {this, Container(Axis::kColumn, style, content)};
}

Node Ui::Scroll(ListState& state, const BoxStyle& style, const ScrollOptions& options, const std::function<void()>& content) {
  FlexStyle flex = FlexOf(Axis::kColumn, style);
  flex.scroll = true;
  flex.scrollbar = kScrollbarWidth;
  int index = AddNode(flex);
  {
    // The reference lives only in this block, because `content` adds items and may move this one.
    // `state` is kept as a pointer and has to outlive the frame. The id is taken before the
    // content is declared, so an outer scroll area is numbered ahead of one inside it in the same
    // scope.
    Item& it = item(index);
    SetLook(it, style);
    it.kind = Item::Kind::kScroll;
    it.list = &state;
    it.scroll = options;
    it.id = IdFor("##scroll");
  }
  parents_.push_back(index);
  if (content) content();
  parents_.pop_back();
  return {this, index};
}

// Declares no rows here: `declare_row` is stored for later, and so whatever it captures has to
// stay valid until the frame has been drawn.
Node Ui::List(ListState& state, std::string_view label, int rows, float row_height, const BoxStyle& style,
              const std::function<void(int row)>& declare_row, const ListOptions& options) {
  FlexStyle flex = FlexOf(Axis::kColumn, style);
  // The list reports its full height without building its rows: 100 rows of 28 give 2800. A
  // negative count is treated as 0.
  float total = static_cast<float>(std::max(rows, 0)) * row_height;
  int index = AddNode(flex, [total](float) { return Vec2{0, total}; });
  Item& it = item(index);
  SetLook(it, style);
  it.kind = Item::Kind::kList;
  it.list = &state;
  it.rows = std::max(rows, 0);
  it.row_height = row_height;
  it.declare_row = declare_row;
  it.table = options;
  // Computed now because the scope stack moves on as the page continues, while the stored rows
  // still belong under this list.
  it.scope = Hash(scopes_.back(), label);
  it.label = std::string(label);
  it.id = IdFor(label);
  return {this, index};
}

// Adds a level to the ids and no box to the layout. Unlike a container it calls `content`
// unchecked, so an empty function would throw.
void Ui::Scope(std::string_view key, const std::function<void()>& content) {
  scopes_.push_back(Hash(scopes_.back(), key));
  content();
  scopes_.pop_back();
}

float Ui::LineHeight(float size) const {
  float lh = 0;
  surface_.fonts().Pick(platform::FontFace::kRegular, size, &lh);
  return lh;
}

namespace {

// The width of `text` drawn in `font` at line height `lh` (the text as drawn: see visual_text.h).
float DrawnWidth(ImFont* font, float lh, std::string_view text) {
  // A missing font or an empty text counts as width 0.
  if (!font || text.empty()) return 0;
  return font->CalcTextSizeA(lh, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

}  // namespace

float Ui::MeasureText(std::string_view text, float size, bool bold, bool mono) {
  float lh = 0;
  ImFont* font = surface_.fonts().Pick(FaceOf(bold, mono), size, &lh);
  std::string shown;
  // VisualLine returns true when the text is drawn in another form, which is then in `shown`. Text
  // measures that form too, so a width reserved with MeasureText matches the line later declared.
  return DrawnWidth(font, lh, VisualLine(text, &shown) ? std::string_view(shown) : text);
}

Node Ui::Text(std::string_view text, const TextStyle& style) {
  std::string shown;
  // A wrapping text is reshaped as a paragraph and the other modes as a single line, so the mode
  // has to be known before anything is measured.
  const bool reshaped = style.mode == TextMode::kWrap ? VisualParagraph(text, &shown) : VisualLine(text, &shown);
  float lh = 0;
  ImFont* font = surface_.fonts().Pick(FaceOf(style.bold, style.mono), style.size, &lh);
  float width = DrawnWidth(font, lh, reshaped ? std::string_view(shown) : text);
  FlexStyle flex;
  flex.width = style.width;
  flex.grow = style.grow;
  flex.basis = style.basis;
  flex.shrink = style.shrink;
  flex.self = style.self;
  // A plain line never gets narrower than itself; an ellipsis or a paragraph may.
  if (style.mode == TextMode::kLine && style.width.kind == Length::Kind::kNatural) flex.min_width = width;
  // The index the next node will get, taken early because the measure function has to name an item
  // that does not exist yet. No node may be added between here and AddNode. It captures the index
  // rather than a pointer, since items_ may still grow.
  int index = static_cast<int>(tree_.size());
  MeasureFn measure;
  if (style.mode == TextMode::kWrap) {
    measure = [this, index, width, lh](float avail) {
      const Item& it = items_[static_cast<size_t>(index)];
      const std::string_view drawn = it.Shown();
      // A text without line breaks that fits needs no breaking. One with a newline goes on to
      // WrapText even when there is room.
      if (drawn.empty() || (avail >= width && drawn.find('\n') == std::string_view::npos)) return Vec2{width, lh};
      size_t lines = WrapText(it, std::max(avail, 1.0f)).size();
      // For example, a text 300 wide given 120 that breaks into 3 lines of height 18 measures 120
      // × 54.
      return Vec2{std::min(width, avail), lh * static_cast<float>(std::max<size_t>(lines, 1))};
    };
  } else {
    // A single line reports its full width whatever is offered; an ellipsis text becomes narrower
    // through shrinking or a set width, not through this.
    measure = [width, lh](float) { return Vec2{width, lh}; };
  }
  AddNode(flex, std::move(measure));
  Item& it = item(index);
  it.kind = Item::Kind::kText;
  // The original is kept beside the drawn form: Overflows names boxes by it, while measuring and
  // wrapping use Shown().
  it.text = std::string(text);
  it.shown_text = std::move(shown);
  it.reshaped = reshaped;
  it.text_style = style;
  // A zero colour stands for "not set" and becomes the palette's text colour.
  if (IsZero(it.text_style.color)) it.text_style.color = palette_.Text;
  it.text_width = width;
  return {this, index};
}

std::vector<LineSpan> Ui::WrapText(const Item& it, float width) {
  float line = 0;
  ImFont* font = surface_.fonts().Pick(FaceOf(it.text_style.bold, it.text_style.mono), it.text_style.size, &line);
  // Character advances are given at the font's own size and have to be scaled to the line height.
  // With a font size of 20 and a line of 16 the factor is 0.8, so an advance of 10 counts as 8.
  float scale = line / font->FontSize;
  return BreakLines(it.Shown(), width, [font, scale](char32_t c) { return font->GetCharAdvance(static_cast<ImWchar>(c)) * scale; });
}

Node Ui::Spacer(float grow) {
  FlexStyle flex;
  flex.grow = grow;
  flex.basis = 0;
  return {this, AddNode(flex)};
}

// The size runs along the parent's axis and is 0 across it. Without a parent it is treated as
// vertical.
Node Ui::Gap(float size) {
  FlexStyle flex;
  flex.shrink = 0;
  bool row = !parents_.empty() && tree_.Style(parents_.back()).axis == Axis::kRow;
  flex.width = Fixed(row ? size : 0);
  flex.height = Fixed(row ? 0 : size);
  return {this, AddNode(flex)};
}

int Ui::FixedLeaf(float width, float height) {
  FlexStyle flex;
  flex.width = Fixed(width);
  flex.height = Fixed(height);
  flex.shrink = 0;
  return AddNode(flex);
}

Node Ui::Icon(const IconPath& path, float size, Color color) {
  int index = FixedLeaf(size, size);
  Item& it = item(index);
  it.kind = Item::Kind::kIcon;
  // Only the address is stored, so the path has to live until the frame is drawn; a temporary
  // would leave it dangling.
  it.icon = &path;
  it.color = color;
  return {this, index};
}

Node Ui::Image(std::shared_ptr<const Bitmap> bitmap, float width, float height, float radius) {
  int index = FixedLeaf(width, height);
  Item& it = item(index);
  it.kind = Item::Kind::kImage;
  // The shared pointer keeps the bitmap alive while the item exists, even if the caller drops its
  // own.
  it.bitmap = std::move(bitmap);
  it.radius = radius;
  return {this, index};
}

Node Ui::ProgressBar(float fraction, bool indeterminate, const BoxStyle& style) {
  int index = AddNode(FlexOf(Axis::kRow, style));
  Item& it = item(index);
  it.kind = Item::Kind::kProgress;
  // Values outside the range are held at its ends, so 1.2 draws as a full bar.
  it.fraction = std::clamp(fraction, 0.0f, 1.0f);
  it.indeterminate = indeterminate;
  it.radius = style.radius;
  return {this, index};
}

Node Ui::Spinner(float size, Color color) {
  int index = FixedLeaf(size, size);
  Item& it = item(index);
  it.kind = Item::Kind::kSpinner;
  it.color = color;
  return {this, index};
}

Node Ui::TextField(const FieldOptions& opts, const BoxStyle& style) {
  int index = AddNode(FlexOf(Axis::kRow, style));
  uint64_t id = IdFor(opts.label);
  // The action icon needs an id of its own to be told apart from the field. The 0 stands for no
  // icon, which cannot clash because IdFor never returns 0.
  uint64_t action_id = opts.action_icon ? IdFor(opts.label + "#action") : 0;
  Item& it = item(index);
  it.kind = Item::Kind::kControl;
  it.id = id;
  it.label = opts.label;
  // Runs later with the field's final rectangle, so it holds a copy of the options rather than a
  // reference to the caller's.
  it.control = [this, opts, id, action_id](const Rect& r) { renderer_->DrawTextField(opts, id, action_id, r); };
  return {this, index};
}

Node Ui::Select(std::string_view label, int* value, std::vector<std::string> options, const BoxStyle& style,
                std::function<void()> on_change) {
  int index = AddNode(FlexOf(Axis::kRow, style));
  uint64_t id = IdFor(label);
  Item& it = item(index);
  it.kind = Item::Kind::kControl;
  it.id = id;
  it.label = std::string(label);
  // The label and the options are owned by the function, but `value` is a bare pointer that has to
  // stay valid until the frame is drawn.
  it.control = [this, id, label = std::string(label), value, options = std::move(options),
                on_change = std::move(on_change)](const Rect& r) { renderer_->DrawSelect(label, id, value, options, on_change, r); };
  return {this, index};
}

Node Ui::CheckBox(std::string_view label, bool* value) {
  float box = LineHeight(12);
  // The box is a square of one line height, followed by a gap of 6 and the label. A line height of
  // 16 and a label 50 wide give 72.
  int index = FixedLeaf(box + 6 + MeasureText(label, 12), box);
  uint64_t id = IdFor(label);
  Item& it = item(index);
  it.kind = Item::Kind::kControl;
  it.id = id;
  it.label = std::string(label);
  it.control = [this, id, label = std::string(label), value](const Rect& r) { renderer_->DrawCheckBox(label, id, value, r); };
  return {this, index};
}

Node Ui::NativeArea(const BoxStyle& style, std::function<void(const Rect&)> placed, const std::function<void()>& content) {
  int index = Container(Axis::kColumn, style, content);
  item(index).placed = std::move(placed);
  return {this, index};
}

void Ui::Modal(const DialogOptions& opts, const std::function<void()>& content) {
  if (!opts.open) return;
  Overlay o;
  o.modal = opts;
  o.open = opts.open;
  // Only the first open dialog declared in a frame gets its content. A later one is still recorded
  // below, but nothing of it is declared.
  if (*opts.open && !modal_taken_) {
    modal_taken_ = true;
    std::vector<int> saved;
    // With the open parents set aside, the dialog becomes the root of a separate tree and is not
    // laid out inside the box that declared it. They are put back afterwards so the page continues
    // where it was.
    saved.swap(parents_);
    FlexStyle root;
    root.width = Fixed(opts.width);
    // Without a height the dialog takes the height of its content.
    if (opts.height > 0) root.height = Fill();
    o.root = AddNode(root);
    parents_.push_back(o.root);
    Scope(opts.id, content);
    parents_.swap(saved);
  }
  overlays_.push_back(std::move(o));
}

void Ui::Menu(Node anchor, std::string_view id, bool* open, float width, const std::function<void()>& content) {
  if (!open) return;
  Overlay o;
  o.menu = true;
  o.menu_id = std::string(id);
  o.open = open;
  // An index into this frame's nodes, so the anchor has to be declared in the same frame, before
  // the menu.
  o.anchor = anchor.index();
  o.width = width;
  // Open menus do not compete as dialogs do: each open one gets a tree of its own. A closed one is
  // recorded without content.
  if (*open) {
    std::vector<int> saved;
    saved.swap(parents_);
    FlexStyle root;
    root.width = Fixed(width);
    o.root = AddNode(root);
    parents_.push_back(o.root);
    Scope(id, content);
    parents_.swap(saved);
  }
  overlays_.push_back(std::move(o));
}

// Compares the boxes the layout produced with what they hold, so it is useful after End and before
// the next Begin clears the tree.
std::vector<std::string> Ui::Overflows() const {
  // Differences of up to half a unit are ignored as rounding.
  constexpr float kSlack = 0.5f;
  // What a box is known by: its own text or label, else the first one inside it.
  std::function<std::string(int)> name = [&](int node) -> std::string {
    const Item& it = items_[static_cast<size_t>(node)];
    if (!it.text.empty()) return it.text;
    if (!it.label.empty()) return it.label;
    for (int c = tree_.FirstChild(node); c != FlexTree::kNone; c = tree_.NextSibling(c)) {
      if (std::string n = name(c); !n.empty()) return n;
    }
    return {};
  };
  auto describe = [&](int node, const char* what, const Rect& r, const Rect& outer) {
    char boxes[160];
    std::snprintf(boxes, sizeof boxes, " %.1f,%.1f %.1f×%.1f in %.1f,%.1f %.1f×%.1f", r.x, r.y, r.w, r.h, outer.x, outer.y, outer.w,
                  outer.h);
    return std::string(what) + " \"" + name(node) + "\"" + boxes;
  };
  // The width the other children of a row could give up: what growing siblings hold beyond
  // their natural width, and what the row leaves unused.
  auto row_room = [&](int node) {
    const int parent = tree_.Parent(node);
    if (parent == FlexTree::kNone || tree_.Style(parent).axis != Axis::kRow) return 0.0f;
    const FlexStyle& ps = tree_.Style(parent);
    float used = 0, room = 0;
    int children = 0;
    for (int c = tree_.FirstChild(parent); c != FlexTree::kNone; c = tree_.NextSibling(c), ++children) {
      const float w = tree_.Box(c).w;
      used += w;
      const FlexStyle& cs = tree_.Style(c);
      // Children of fixed width are passed over because they have nothing to give up.
      if (c != node && cs.width.kind != Length::Kind::kFixed && (cs.grow > 0 || cs.width.kind == Length::Kind::kFill)) {
        room += std::max(0.0f, w - tree_.Measure(c, kUnbounded).x);
      }
    }
    const float inner = tree_.Box(parent).w - ps.padding.left - ps.padding.right;
    // Take an inner width of 300, a gap of 10, a text cut to 100 from 130, and a growing sibling
    // 190 wide that needs 120. The sibling could give 70 and nothing is unused, so the room is 70.
    // The text lacks 30, and the cut is reported.
    return room + std::max(0.0f, inner - used - ps.gap * static_cast<float>(std::max(0, children - 1)));
  };
  std::vector<std::string> out;
  for (int i = 0; i < static_cast<int>(tree_.size()); ++i) {
    const Item& it = items_[static_cast<size_t>(i)];
    const Rect& r = tree_.Box(i);
    if (it.kind == Item::Kind::kText && it.text_style.mode == TextMode::kLine && it.text_width > r.w + kSlack) {
      out.push_back(describe(i, "text wider than its box", {r.x, r.y, it.text_width, r.h}, r));
    }
    // An ellipsis alone is no problem, since the text was allowed to be cut; it counts only when
    // the row could have given the missing width.
    if (it.kind == Item::Kind::kText && it.text_style.mode == TextMode::kEllipsis && it.text_width > r.w + kSlack &&
        row_room(i) >= it.text_width - r.w) {
      out.push_back(describe(i, "text cut though its row has room", {r.x, r.y, it.text_width, r.h}, r));
    }
    const int parent = tree_.Parent(i);
    // Roots have no parent to exceed, and an empty box shows nothing outside.
    if (parent == FlexTree::kNone || r.w <= 0 || r.h <= 0) continue;
    const Rect& p = tree_.Box(parent);
    // Content taller than a scrolling parent is expected, so only its horizontal edges are
    // checked.
    const bool scrolls_y = tree_.Style(parent).scroll;
    if (r.x < p.x - kSlack || r.Right() > p.Right() + kSlack ||
        (!scrolls_y && (r.y < p.y - kSlack || r.Bottom() > p.Bottom() + kSlack))) {
      out.push_back(describe(i, "box outside its parent", r, p));
    }
  }
  return out;
}

// An item has a single area with one label and one id, so of several OnClick and Area calls on a
// node the last one sets them. Each call also takes a number from IdFor for its label.
Node& Node::OnClick(std::string_view label, std::function<void()> action, bool enabled) {
  Ui::Item& it = ui_->item(index_);
  it.has_area = true;
  it.click = ClickKind::kButton;
  it.label = std::string(label);
  it.id = ui_->IdFor(label);
  it.action = std::move(action);
  it.enabled = enabled;
  return *this;
}

Node& Node::Area(std::string_view label, ClickKind kind) {
  Ui::Item& it = ui_->item(index_);
  it.has_area = true;
  it.click = kind;
  it.label = std::string(label);
  it.id = ui_->IdFor(label);
  // A busy area keeps its label and id but is marked as not enabled.
  it.enabled = kind != ClickKind::kBusy;
  return *this;
}

Node& Node::Tooltip(std::string text) {
  ui_->item(index_).tooltip = std::move(text);
  return *this;
}

Node& Node::DefaultFocus() {
  ui_->item(index_).default_focus = true;
  return *this;
}

Node& Node::OnPlaced(std::function<void(const Rect&)> placed) {
  // This is the same slot NativeArea fills, so calling it on such a node replaces the callback
  // given there.
  ui_->item(index_).placed = std::move(placed);
  return *this;
}

}  // namespace qb::workbench::kit
