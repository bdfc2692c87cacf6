// The drawing context of one frame: pages declare boxes, texts, icons, images and controls
// into it, and it lays them out (flex.h) and draws them once the frame is declared.
//
// Declaring is separate from drawing, so a click never runs in the middle of a page: a click
// area carries an action, and the actions of the clicks that the frame detected run, in the
// order of the boxes, after the whole frame was drawn. Everything a page passes by pointer
// (the string behind a text field, the flag behind a dialog) must outlive the frame.
//
// Containers take their content as a function that declares the children:
//
//   ui.Row({.width = Fill(), .gap = 8, .align = Align::kCenter}, [&] {
//     ui.Text(T("当前："), {.size = 12, .color = p.TextMuted});
//     ui.Spacer();
//     OutlineButton(ui, T("刷新")).OnClick([&] { Reload(); });
//   });
//
// This header carries no toolkit types: pages use only the kit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "workbench/kit/bitmap.h"
#include "workbench/kit/flex.h"
#include "workbench/kit/icons.h"
#include "workbench/kit/line_break.h"
#include "workbench/kit/registry.h"
#include "workbench/kit/tokens.h"
#include "workbench/platform/redraw.h"

namespace qb::workbench::platform {
class Surface;
}

namespace qb::workbench::kit {

// A container's layout and look. Colours left at zero draw nothing.
struct BoxStyle {
  Length width, height;
  float grow = 0, shrink = 1, basis = -1;
  float min_width = 0, min_height = 0, max_width = kUnbounded, max_height = kUnbounded;
  Edges padding;
  float gap = 0;
  Align align = Align::kStart;    // children across the box
  Align justify = Align::kStart;  // children along the box
  Align self = Align::kAuto;
  // A row whose children go on further lines when they do not fit (see FlexStyle::wrap).
  bool wrap = false;
  Color background, hover_background, border;
  float radius = 0;
  // With `background`: a 135° gradient from the background (top left) to this colour.
  Color gradient_to;
  bool clip = false;
};

enum class TextMode : uint8_t { kLine, kEllipsis, kWrap };

struct TextStyle {
  float size = 13;
  bool bold = false;
  bool mono = false;
  Color color;  // zero: the palette's Text
  TextMode mode = TextMode::kLine;
  Align align = Align::kStart;  // the text inside its box
  Length width;
  float grow = 0, basis = -1;
  float shrink = 1;
  Align self = Align::kAuto;
};

// How a click area reacts: a button (pointing hand, clicks), a hover area (tooltips only, not
// reached by keyboard), or busy (wait cursor, never clicks).
enum class ClickKind : uint8_t { kButton, kHoverOnly, kBusy };

class Ui;

// A declared box: the caller may add a click area or a tooltip in the same frame.
class Node {
 public:
  Node() = default;
  Node(Ui* ui, int index) : ui_(ui), index_(index) {}
  // Makes the box a click area named `label` (its accessible text) whose action runs after
  // the frame when it is clicked. A disabled area ignores clicks.
  Node& OnClick(std::string_view label, std::function<void()> action, bool enabled = true);
  // A click area that reacts only to hovering (tooltips) or shows the busy cursor.
  Node& Area(std::string_view label, ClickKind kind);
  Node& Tooltip(std::string text);
  // The keyboard focus goes to this box's control when it first appears.
  Node& DefaultFocus();
  // Gives `placed` this row's or column's rectangle in the window in each frame in which it is
  // drawn: a page that keeps a place for what it shows learns its size this way.
  Node& OnPlaced(std::function<void(const Rect&)> placed);
  int index() const { return index_; }
  bool valid() const { return ui_ != nullptr; }

 private:
  Ui* ui_ = nullptr;
  int index_ = -1;
};

// Kept between frames by the page that owns a virtual list or a scroll area.
struct ListState {
  float scroll_y = 0;       // the scroll offset drawn last
  float scroll_max_y = 0;   // the largest offset it could have had then
  float scroll_x = 0;       // the sideways offset of a list wider than its box
  int scroll_to_row = -1;   // a row to bring into view at the next frame (then reset)
};

// The width of a scroll bar. The content of a scroll area or list that overflows is laid out
// beside the bar, never under it.
inline constexpr float kScrollbarWidth = 8;

// A virtual list as a table: column headings above the rows, and a least width of the rows.
struct ListOptions {
  // Declares the heading row, `header_height` high at the top of the list's box; it stays in
  // place while the rows scroll up and down, and moves sideways with them.
  std::function<void()> header;
  float header_height = 0;
  // Rows are never laid out narrower than this: a narrower list scrolls sideways.
  float min_row_width = 0;
};

struct ScrollOptions {
  bool follow_end = false;  // stays at the end while it is there, as lines arrive
  bool start_at_end = false;
};

struct FieldOptions {
  std::string label;  // accessible label
  std::string placeholder;
  std::string* value = nullptr;
  bool password = false;
  bool read_only = false;
  bool autofocus = false;  // focused when it first appears
  float text_size = 13;
  // Zero: the palette's BorderStrong, the focus ring while focused. Set (an error's): kept even
  // while focused.
  Color border;
  std::function<void()> on_submit;  // Enter
  // A trailing action inside the field (show or hide the password).
  const IconPath* action_icon = nullptr;
  std::string action_tip;
  std::function<void()> on_action;
  const IconPath* leading_icon = nullptr;  // a search field's magnifier
};

struct DialogOptions {
  std::string id;     // stable identity of the dialog
  std::string title;  // shown in its title bar
  float width = 420;
  float height = 0;  // 0: as tall as its content
  bool* open = nullptr;  // shows while set; the user's dismissal clears it
};

class Ui {
 public:
  Ui(platform::Surface& surface, const Clock& clock);
  ~Ui();
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;

  // --- frame ---
  // Starts declaring a frame of `width` × `height` in `theme`.
  void Begin(float width, float height, const Theme& theme);
  // Lays out and draws what was declared, then runs the clicked actions. Must run between the
  // toolkit's NewFrame and Render. Gives what the frame asks for next: at once while what it
  // shows is still settling (an action ran, a popup is in its first hidden frame, a dialog's
  // dimming fades in, a scroll or focus request waits for the next frame), at the animation
  // rate while something moves, else nothing.
  platform::Redraw End();

  const Theme& theme() const { return theme_; }
  const Palette& palette() const { return palette_; }
  bool dark() const { return dark_; }
  // The window's size in this frame.
  float width() const { return width_; }
  float height() const { return height_; }
  std::chrono::system_clock::time_point Now() const { return clock_.Now(); }
  // Asks for further frames at the animation rate (something on the page moves).
  void Animate() { redraw_ = platform::Max(redraw_, platform::Redraw::kAnimation); }

  // --- containers ---
  Node Row(const BoxStyle& style, const std::function<void()>& content = {});
  Node Column(const BoxStyle& style, const std::function<void()>& content = {});
  // A column whose content scrolls vertically; `state` keeps the offset between frames.
  Node Scroll(ListState& state, const BoxStyle& style, const ScrollOptions& options, const std::function<void()>& content);
  // A virtual list: only the rows in view are declared, each `row_height` high, as wide as the
  // list beside its scroll bar (or `options.min_row_width`, when that is wider).
  Node List(ListState& state, std::string_view label, int rows, float row_height, const BoxStyle& style,
            const std::function<void(int row)>& declare_row, const ListOptions& options = {});
  // Identities of click areas inside `content` are scoped by `key` (rows of a list).
  void Scope(std::string_view key, const std::function<void()>& content);

  // --- leaves ---
  Node Text(std::string_view text, const TextStyle& style = {});
  // Takes the free space along its parent (grow 1, or `grow`).
  Node Spacer(float grow = 1);
  // A fixed gap of `size` along the parent.
  Node Gap(float size);
  Node Icon(const IconPath& path, float size, Color color);
  Node Image(std::shared_ptr<const Bitmap> bitmap, float width, float height, float radius);
  // A progress bar filled to `fraction` (0–1), or moving when indeterminate.
  Node ProgressBar(float fraction, bool indeterminate, const BoxStyle& style);
  Node Spinner(float size, Color color);
  Node TextField(const FieldOptions& opts, const BoxStyle& style);
  // A select bound to an index into `options`; `on_change` runs after a new choice.
  Node Select(std::string_view label, int* value, std::vector<std::string> options, const BoxStyle& style,
              std::function<void()> on_change = {});
  // The toolkit's small check box with its label beside it.
  Node CheckBox(std::string_view label, bool* value);
  // A column that the platform covers with a view of its own (the embedded web view): each
  // frame in which the box is on screen, `placed` is given its rectangle in the window. What
  // `content` declares shows where the view does not (before its page arrives).
  Node NativeArea(const BoxStyle& style, std::function<void(const Rect&)> placed, const std::function<void()>& content = {});

  // --- overlays ---
  // A modal dialog; only the first open dialog of a frame is shown, the others wait.
  void Modal(const DialogOptions& opts, const std::function<void()>& content);
  // A popup menu `width` wide above `anchor`, bound to `open`.
  void Menu(Node anchor, std::string_view id, bool* open, float width, const std::function<void()>& content);

  // --- measuring ---
  // The width of a single line of `text`.
  float MeasureText(std::string_view text, float size, bool bold = false, bool mono = false);
  float LineHeight(float size) const;

  // Click areas, fields and texts of the last frame (recorded in test builds).
  const Registry& registry() const { return registry_; }
  // The boxes of the last frame that reach outside the box they sit in (along an axis on which
  // that box does not scroll), the texts drawn wider than their box, and the texts cut with an
  // ellipsis although the other children of their row leave room enough to show them whole;
  // each described by the text it is or holds; empty when none.
  std::vector<std::string> Overflows() const;

 private:
  friend class Node;
  struct Item;
  struct Overlay;
  struct Fonts;
  class Renderer;

  int AddNode(const FlexStyle& flex, MeasureFn measure = {});
  // A leaf of a fixed size that never shrinks.
  int FixedLeaf(float width, float height);
  // The lines of a wrapping text at `width`.
  std::vector<LineSpan> WrapText(const Item& it, float width);
  int Container(Axis axis, const BoxStyle& style, const std::function<void()>& content);
  uint64_t IdFor(std::string_view label);
  Item& item(int index);
  // The look a box takes from its style.
  static void SetLook(Item& it, const BoxStyle& s);
  // Asks for the next frame at once (what this frame shows changes in it).
  void Settle() { redraw_ = platform::Redraw::kSettle; }

  platform::Surface& surface_;
  const Clock& clock_;
  Theme theme_;
  Palette palette_;
  bool dark_ = false;
  platform::Redraw redraw_ = platform::Redraw::kIdle;
  float width_ = 0, height_ = 0;

  FlexTree tree_;
  std::vector<Item> items_;
  std::vector<int> parents_;  // the open containers while declaring
  std::vector<uint64_t> scopes_;
  std::vector<std::pair<uint64_t, int>> id_counts_;  // occurrences of an identity this frame
  int root_ = -1;
  std::vector<Overlay> overlays_;
  bool modal_taken_ = false;
  std::vector<std::function<void()>> actions_;
  std::unordered_set<uint64_t> shown_, shown_last_;  // controls on screen, for first-show focus
  // The controls on screen when the click under way began, and whether this frame's press
  // continues that click (a double click's second press): see Renderer::TakesPress.
  std::unordered_set<uint64_t> shown_at_click_;
  bool late_press_ = false;
  Registry registry_;
  std::unique_ptr<Renderer> renderer_;
};

}  // namespace qb::workbench::kit
