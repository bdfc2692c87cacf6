// Drawing a declared frame with Dear ImGui: boxes, texts, icons and images on the window's
// draw list, click areas as toolkit items, scroll areas and lists as child windows, dialogs and
// menus as popups.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/strings.h"
#include "workbench/kit/line_break.h"
#include "workbench/kit/ui_renderer.h"
#include "workbench/kit/visual_text.h"
#include "workbench/platform/surface.h"

namespace qb::workbench::kit {
namespace {

constexpr float kPi = 3.14159265f;
// Above the first option of an open drop-down and below its last.
constexpr float kSelectListPadding = 6;

ImU32 Col(Color c) { return PackABGR(c); }
ImVec4 Vec4(Color c) { return ImVec4(c.r, c.g, c.b, c.a); }
ImVec2 Min(const Rect& r) { return ImVec2(r.x, r.y); }
ImVec2 Max(const Rect& r) { return ImVec2(r.x + r.w, r.y + r.h); }
Rect Shift(Rect r, Vec2 o) { return {r.x + o.x, r.y + o.y, r.w, r.h}; }

platform::FontFace FaceOf(const TextStyle& s) {
  return s.mono ? platform::FontFace::kMono : s.bold ? platform::FontFace::kBold : platform::FontFace::kRegular;
}

// The part of `r` inside the current clip rectangle.
Rect Visible(const Rect& r) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 lo = dl->GetClipRectMin(), hi = dl->GetClipRectMax();
  float x0 = std::max(r.x, lo.x), y0 = std::max(r.y, lo.y);
  float x1 = std::min(r.x + r.w, hi.x), y1 = std::min(r.y + r.h, hi.y);
  return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// Sizes the toolkit's own controls so that their text sits centred in `height`.
struct ControlFont {
  ControlFont(platform::Fonts& fonts, float size, float height) {
    font = fonts.Pick(platform::FontFace::kRegular, size, &line);
    ImGui::PushFont(font);
    ImGui::SetWindowFontScale(line / font->FontSize);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, std::max(0.0f, (height - line) / 2)));
  }
  ~ControlFont() {
    ImGui::PopStyleVar();
    ImGui::SetWindowFontScale(1);
    ImGui::PopFont();
  }
  ControlFont(const ControlFont&) = delete;
  ControlFont& operator=(const ControlFont&) = delete;
  ImFont* font = nullptr;
  float line = 0;
};

// Keeps the toolkit's own control declared inside it from taking this frame's press when
// `takes` is false (see Renderer::TakesPress); it looks as it always does.
class PressGate {
 public:
  explicit PressGate(bool takes) : shut_(!takes) {
    if (shut_) ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
  }
  ~PressGate() {
    if (shut_) ImGui::PopItemFlag();
  }
  PressGate(const PressGate&) = delete;
  PressGate& operator=(const PressGate&) = delete;

 private:
  bool shut_;
};

}  // namespace

void Ui::Renderer::ApplyStyle() {
  const Palette& p = ui_.palette_;
  const Theme& t = ui_.theme_;
  ImGuiStyle& s = ImGui::GetStyle();
  s.WindowPadding = ImVec2(0, 0);
  s.WindowRounding = 14;
  s.WindowBorderSize = 1;
  s.PopupRounding = 10;
  s.PopupBorderSize = 1;
  s.ChildBorderSize = 0;
  s.ChildRounding = 0;
  s.FrameRounding = 10;
  s.FrameBorderSize = 1;
  s.FramePadding = ImVec2(10, 6);
  s.ItemSpacing = ImVec2(8, 6);
  s.ItemInnerSpacing = ImVec2(6, 4);
  s.ScrollbarSize = kScrollbarWidth;
  s.ScrollbarRounding = 4;
  s.GrabRounding = 4;
  s.WindowTitleAlign = ImVec2(0, 0.5f);
  s.AntiAliasedLines = true;
  s.AntiAliasedFill = true;
  ImVec4* c = s.Colors;
  c[ImGuiCol_Text] = Vec4(p.Text);
  c[ImGuiCol_TextDisabled] = Vec4(p.TextFaint);
  c[ImGuiCol_WindowBg] = Vec4(p.Surface);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = Vec4(p.Surface);
  c[ImGuiCol_Border] = Vec4(p.BorderStrong);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = Vec4(p.Surface);
  c[ImGuiCol_FrameBgHovered] = Vec4(p.SurfaceAlt);
  c[ImGuiCol_FrameBgActive] = Vec4(p.Surface);
  c[ImGuiCol_TitleBg] = Vec4(p.Surface);
  c[ImGuiCol_TitleBgActive] = Vec4(p.Surface);
  c[ImGuiCol_TitleBgCollapsed] = Vec4(p.Surface);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = Vec4(p.BorderStrong);
  c[ImGuiCol_ScrollbarGrabHovered] = Vec4(p.TextFaint);
  c[ImGuiCol_ScrollbarGrabActive] = Vec4(p.TextMuted);
  c[ImGuiCol_CheckMark] = Vec4(t.on_primary);
  c[ImGuiCol_Button] = Vec4(p.Surface);
  c[ImGuiCol_ButtonHovered] = Vec4(p.SurfaceDim);
  c[ImGuiCol_ButtonActive] = Vec4(p.SurfaceDim);
  c[ImGuiCol_Header] = Vec4(p.BrandSoft);
  c[ImGuiCol_HeaderHovered] = Vec4(p.SurfaceDim);
  c[ImGuiCol_HeaderActive] = Vec4(p.BrandSoft);
  c[ImGuiCol_Separator] = Vec4(p.Border);
  c[ImGuiCol_TextSelectedBg] = Vec4(WithAlpha(t.primary, 0.30f));
  c[ImGuiCol_NavHighlight] = Vec4(t.focus_ring);
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, ui_.dark_ ? 0.55f : 0.35f);
}

void Ui::Renderer::TrackPress() {
  const int clicks = ImGui::GetMouseClickedCount(ImGuiMouseButton_Left);
  ui_.late_press_ = clicks > 1;
  if (clicks == 1) ui_.shown_at_click_ = ui_.shown_last_;
}

void Ui::Renderer::Frame() {
  ui_.registry_.Clear();
  TrackPress();
  layer_ = 0;
  panes_.assign(1, {});
  ApplyStyle();
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                           ImGuiWindowFlags_NoBackground;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(ui_.width_, ui_.height_));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::Begin("##workbench", nullptr, flags);
  ImGui::PopStyleVar(2);
  ui_.tree_.Compute(ui_.root_, {0, 0, ui_.width_, ui_.height_});
  RenderNode(ui_.root_, {});
  RenderOverlays();
  ImGui::End();
  if (Registry::Recording()) {
    ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
    ui_.registry_.SetCursor(cursor == ImGuiMouseCursor_Arrow        ? Cursor::kArrow
                            : cursor == ImGuiMouseCursor_TextInput  ? Cursor::kText
                            : cursor == ImGuiMouseCursor_Hand       ? Cursor::kHand
                            : cursor == ImGuiMouseCursor_NotAllowed ? Cursor::kBusy
                                                                    : Cursor::kOther);
  }
  if (Unsettled()) ui_.Settle();
}

bool Ui::Renderer::Unsettled() {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  // A menu, dialog, drop-down or tooltip is hidden in the frame in which it opens, while the
  // toolkit sizes it: it shows in the next one.
  for (const ImGuiWindow* w : g.Windows) {
    if (w->Active && w->Hidden && (w->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip)) != 0) return true;
  }
  // The dimming behind a dialog fades in over a few frames.
  if (ImGui::GetTopMostPopupModal() != nullptr && g.DimBgRatio < 1.0f) return true;
  // Keyboard focus asked for in this frame (a field that takes it when it first shows, a
  // dialog's first control) lands in the next.
  return g.NavAnyRequest || g.NavInitResultId != 0;
}

// A dialog or menu is hidden in the frame in which it opens (the toolkit sizes it first): what
// it holds is not on screen yet and cannot be clicked.
static bool CurrentWindowHidden() { return ImGui::GetCurrentWindowRead()->Hidden; }

Pane Ui::Renderer::CurrentPane() const {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 lo = dl->GetClipRectMin(), hi = dl->GetClipRectMax();
  const PaneAxes& axes = panes_.back();
  return {{lo.x, lo.y, hi.x - lo.x, hi.y - lo.y}, axes.x, axes.y};
}

void Ui::Renderer::EnterPane(bool scrolls_x, bool scrolls_y, bool inherit) {
  PaneAxes axes{scrolls_x, scrolls_y};
  if (inherit && !panes_.empty()) {
    axes.x = axes.x || panes_.back().x;
    axes.y = axes.y || panes_.back().y;
  }
  panes_.push_back(axes);
}

void Ui::Renderer::RegisterControl(const std::string& label, const Rect& r, bool enabled, bool clickable) {
  if (!Registry::Recording() || label.empty() || CurrentWindowHidden()) return;
  Rect v = Visible(r);
  if (v.w <= 0 || v.h <= 0) return;
  ui_.registry_.AddControl({label, v, enabled, clickable, layer_, r, CurrentPane()});
}

void Ui::Renderer::RegisterText(const std::string& text, const Rect& r, const Rect& drawn, bool cut, bool clipped) {
  if (!Registry::Recording() || text.empty() || CurrentWindowHidden()) return;
  Rect v = clipped ? Visible(r) : r;
  if (v.w <= 0 || v.h <= 0) return;
  Pane pane = clipped ? CurrentPane() : Pane{drawn, false, false};
  ui_.registry_.AddText({text, v, layer_, drawn, cut, pane});
}

bool Ui::Renderer::Interact(int index, const Rect& r) {
  const Item& it = ui_.item(index);
  const bool button = it.click == ClickKind::kButton;
  ImGuiItemFlags extra = 0;
  if (it.click == ClickKind::kHoverOnly) extra |= ImGuiItemFlags_NoNav | ImGuiItemFlags_NoTabStop;
  if (!it.enabled) extra |= ImGuiItemFlags_Disabled;
  ImRect bb(Min(r), Max(r));
  auto id = static_cast<ImGuiID>(it.id);
  // The kit hashes its own ids, so the toolkit never sees them made through the window's id
  // stack: a control held pressed would be dropped as gone at the next frame.
  ImGui::KeepAliveID(id);
  bool visible = ImGui::ItemAdd(bb, id, nullptr, extra);
  if (it.default_focus) ImGui::SetItemDefaultFocus();
  RegisterControl(it.label, r, it.enabled, button);
  ui_.shown_.insert(it.id);
  if (!visible) return false;
  const bool has_children = ui_.tree_.FirstChild(index) != FlexTree::kNone;
  bool hovered = false, held = false;
  if (button && it.enabled && TakesPress(it.id)) {
    ImGuiButtonFlags flags = has_children ? ImGuiButtonFlags_AllowItemOverlap : 0;
    if (ImGui::ButtonBehavior(bb, id, &hovered, &held, flags) && it.action) ui_.actions_.push_back(it.action);
  } else {
    hovered = ImGui::ItemHoverable(bb, id);
  }
  if (has_children) ImGui::SetItemAllowOverlap();
  if (hovered) {
    ImGui::SetMouseCursor(button && it.enabled            ? ImGuiMouseCursor_Hand
                          : it.click == ClickKind::kBusy ? ImGuiMouseCursor_NotAllowed
                                                         : ImGuiMouseCursor_Arrow);
  }
  return hovered;
}

void Ui::Renderer::RenderNode(int index, Vec2 offset) {
  Rect r = Shift(ui_.tree_.Box(index), offset);
  {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImVec2 lo = dl->GetClipRectMin(), hi = dl->GetClipRectMax();
    if (r.x > hi.x || r.y > hi.y || r.x + r.w < lo.x || r.y + r.h < lo.y) return;
  }
  bool hovered = false;  // the box's own area has the pointer (its tooltip shows)
  bool pointed = false;  // the pointer is over the box, on the box or on an area inside it
  {
    const Item& it = ui_.item(index);
    if (it.has_area) {
      hovered = Interact(index, r);
      // The toolkit never reports a disabled item as hovered: a busy area asks for the wait
      // cursor after its own test.
      if (it.click == ClickKind::kBusy && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_NotAllowed);
      }
    }
    if (!IsZero(it.hover_background) || (!it.has_area && !it.tooltip.empty())) {
      pointed = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) && ImGui::IsMouseHoveringRect(Min(r), Max(r));
    }
    if (!it.has_area) hovered = pointed;
  }
  const Item& it = ui_.item(index);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The hover look stays while the pointer is on an area inside the box (a text of its own).
  Color bg = (hovered || pointed) && !IsZero(it.hover_background) ? it.hover_background : it.background;
  if (!IsZero(it.gradient_to) && !IsZero(bg)) {
    Color mid = Mix(bg, it.gradient_to, 0.5f);
    dl->AddRectFilledMultiColor(Min(r), Max(r), Col(bg), Col(mid), Col(it.gradient_to), Col(mid));
  } else if (!IsZero(bg) && it.kind != Item::Kind::kProgress) {
    dl->AddRectFilled(Min(r), Max(r), Col(bg), it.radius);
  }
  if (!IsZero(it.border)) {
    dl->AddRect(ImVec2(r.x + 0.5f, r.y + 0.5f), ImVec2(r.x + r.w - 0.5f, r.y + r.h - 0.5f), Col(it.border), it.radius, 0, 1);
  }
  std::string tooltip = hovered ? it.tooltip : std::string();
  switch (it.kind) {
    case Item::Kind::kText: DrawText(it, r); break;
    case Item::Kind::kIcon: DrawIcon(*it.icon, r, it.color); break;
    case Item::Kind::kImage:
      if (it.bitmap && it.bitmap->width > 0) {
        const Bitmap& b = *it.bitmap;
        ImTextureID tex = ui_.surface_.textures().Get(b.id, b.version, b.width, b.height, b.bgra.data());
        dl->AddImageRounded(tex, Min(r), Max(r), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, it.radius);
      }
      break;
    case Item::Kind::kProgress: DrawProgress(it, r); break;
    case Item::Kind::kSpinner: DrawSpinner(it, r); break;
    case Item::Kind::kControl: {
      auto control = it.control;  // declaring during drawing may move the item
      if (control) control(r);
      break;
    }
    case Item::Kind::kScroll: RenderScroll(index, r, offset); break;
    case Item::Kind::kList: RenderList(index, r); break;
    case Item::Kind::kBox:
      if (it.placed && !CurrentWindowHidden()) {
        auto placed = it.placed;  // declaring during drawing may move the item
        placed(r);
      }
      RenderChildren(index, offset);
      break;
  }
  if (!tooltip.empty()) ShowTooltip(tooltip);
}

void Ui::Renderer::RenderChildren(int index, Vec2 offset) {
  const bool clip = ui_.item(index).clip;
  if (clip) {
    Rect r = Shift(ui_.tree_.Box(index), offset);
    ImGui::PushClipRect(Min(r), Max(r), true);
    EnterPane(false, false, true);
  }
  for (int c = ui_.tree_.FirstChild(index); c != FlexTree::kNone; c = ui_.tree_.NextSibling(c)) RenderNode(c, offset);
  if (clip) {
    LeavePane();
    ImGui::PopClipRect();
  }
}

void Ui::Renderer::RenderScroll(int index, const Rect& r, Vec2 offset) {
  const Item& it = ui_.item(index);
  ListState* state = it.list;
  ScrollOptions options = it.scroll;
  auto id = static_cast<ImGuiID>(it.id);
  float content = ui_.tree_.ContentHeight(index);
  ImGui::SetCursorScreenPos(Min(r));
  // The toolkit decides on the scroll bar from this frame's content, as the layout did.
  ImGui::SetNextWindowContentSize(ImVec2(0, content));
  ImGui::BeginChild(id, ImVec2(r.w, r.h), false, ImGuiWindowFlags_NoBackground);
  EnterPane(false, true, true);
  // The toolkit keeps offsets in whole pixels: the end of a content whose height is not whole
  // lies at the largest whole offset, which is where a scroll to the end lands.
  const float max_scroll = std::floor(ImGui::GetScrollMaxY());
  const bool appearing = ImGui::GetCurrentWindow()->Appearing;
  // A scroll set here takes effect in the next frame.
  if (appearing && (options.start_at_end || options.follow_end)) {
    ImGui::SetScrollY(max_scroll);
    ui_.Settle();
  } else if (options.follow_end && state->scroll_y >= state->scroll_max_y - 1 && ImGui::GetScrollY() < max_scroll) {
    // It was at its end in the last frame: it stays there as lines arrive.
    ImGui::SetScrollY(max_scroll);
    ui_.Settle();
  }
  float sy = ImGui::GetScrollY();
  state->scroll_y = sy;
  state->scroll_max_y = max_scroll;
  Vec2 inner{offset.x, offset.y - sy};
  for (int c = ui_.tree_.FirstChild(index); c != FlexTree::kNone; c = ui_.tree_.NextSibling(c)) RenderNode(c, inner);
  ImGui::SetCursorPos(ImVec2(0, 0));
  ImGui::Dummy(ImVec2(1, content));
  LeavePane();
  ImGui::EndChild();
}

int Ui::Renderer::DeclareDetached(uint64_t scope, std::string_view key, const std::function<void()>& content) {
  std::vector<int> saved_parents;
  saved_parents.swap(ui_.parents_);
  std::vector<uint64_t> saved_scopes{scope};
  saved_scopes.swap(ui_.scopes_);
  FlexStyle box;
  box.width = Fill();
  box.height = Fill();
  int root = ui_.AddNode(box);
  ui_.parents_.push_back(root);
  ui_.Scope(key, content);
  ui_.parents_.swap(saved_parents);
  ui_.scopes_.swap(saved_scopes);
  return root;
}

void Ui::Renderer::RenderList(int index, const Rect& r) {
  // Rows and the header are declared while drawing, which may move the items: copy first.
  const Item& it = ui_.item(index);
  ListState* state = it.list;
  const int rows = it.rows;
  const float row_h = std::max(it.row_height, 1.0f);
  const auto declare_row = it.declare_row;
  const ListOptions table = it.table;
  const uint64_t scope = it.scope;
  const std::string label = it.label;
  auto id = static_cast<ImGuiID>(it.id);
  RegisterControl(label, r, true, false);
  const float header_h = table.header ? std::clamp(table.header_height, 0.0f, r.h) : 0;
  const Rect body{r.x, r.y + header_h, r.w, r.h - header_h};
  const float content_h = static_cast<float>(rows) * row_h;
  // Without room for rows (a table showing only its headings) there is nothing to scroll.
  float content_w = std::max(table.min_row_width, r.w), sx = 0;
  bool sideways = content_w > r.w + 0.5f;
  if (body.h >= 1) {
    ImGui::SetCursorScreenPos(Min(body));
    // The toolkit decides on its scroll bars from this frame's content: the rows beside the
    // vertical bar, and sideways only when they cannot be as narrow as the list.
    ImGui::SetNextWindowContentSize(ImVec2(table.min_row_width, content_h));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground | (table.min_row_width > 0 ? ImGuiWindowFlags_HorizontalScrollbar : 0);
    ImGui::BeginChild(id, ImVec2(body.w, body.h), false, flags);
    const ImRect inner = ImGui::GetCurrentWindow()->InnerRect;
    const float view_w = inner.GetWidth(), view_h = inner.GetHeight();
    content_w = std::max(table.min_row_width, view_w);
    sideways = content_w > view_w + 0.5f;
    EnterPane(sideways, true, true);
    if (state->scroll_to_row >= 0) {
      float target = static_cast<float>(state->scroll_to_row) * row_h - (view_h - row_h) / 2;
      ImGui::SetScrollY(std::clamp(target, 0.0f, std::max(0.0f, content_h - view_h)));
      state->scroll_to_row = -1;
      ui_.Settle();
    }
    const float sy = ImGui::GetScrollY();
    sx = ImGui::GetScrollX();
    state->scroll_y = sy;
    int first = std::max(0, static_cast<int>(std::floor(sy / row_h)));
    int last = std::min(rows, static_cast<int>(std::ceil((sy + view_h) / row_h)));
    for (int k = first; k < last && declare_row; ++k) {
      int root = DeclareDetached(scope, std::to_string(k), [&] { declare_row(k); });
      ui_.tree_.Compute(root, {body.x - sx, body.y + static_cast<float>(k) * row_h - sy, content_w, row_h});
      RenderNode(root, {});
    }
    ImGui::SetCursorPos(ImVec2(0, 0));
    ImGui::Dummy(ImVec2(content_w, content_h));
    LeavePane();
    ImGui::EndChild();
  }
  state->scroll_x = sx;
  if (header_h > 0) {
    // Above the rows, as wide as they are and moved sideways with them.
    int root = DeclareDetached(scope, "#header", table.header);
    ImGui::PushClipRect(ImVec2(r.x, r.y), ImVec2(r.x + r.w, r.y + header_h), true);
    EnterPane(sideways, false, true);
    ui_.tree_.Compute(root, {r.x - sx, r.y, content_w, header_h});
    RenderNode(root, {});
    LeavePane();
    ImGui::PopClipRect();
  }
}

void Ui::Renderer::DrawText(const Item& it, const Rect& r) {
  const TextStyle& s = it.text_style;
  float lh = 0;
  platform::Fonts& fonts = ui_.surface_.fonts();
  ImFont* font = fonts.Pick(FaceOf(s), s.size, &lh);
  const std::string_view drawn = it.Shown();
  if (!font || drawn.empty()) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImU32 col = Col(s.color);
  float scale = lh / font->FontSize;
  auto x_for = [&](float w) {
    return s.align == Align::kCenter ? r.x + (r.w - w) / 2 : s.align == Align::kEnd ? r.x + r.w - w : r.x;
  };
  // Draws one line as it is laid out (see visual_text.h) and notes its characters for the atlas.
  auto draw = [&](std::string_view line, float x, float y) {
    fonts.Note(font, line);
    dl->AddText(font, lh, ImVec2(x, y), col, line.data(), line.data() + line.size());
  };
  if (s.mode == TextMode::kWrap) {
    float y = r.y;
    float widest = 0;
    std::string visual;
    for (const LineSpan& span : ui_.WrapText(it, std::max(r.w + 0.5f, 1.0f))) {
      std::string_view line = drawn.substr(span.begin, span.end - span.begin);
      if (VisualLine(line, &visual)) line = visual;
      float w = font->CalcTextSizeA(lh, FLT_MAX, 0, line.data(), line.data() + line.size()).x;
      draw(line, x_for(w), y);
      widest = std::max(widest, w);
      y += lh;
    }
    RegisterText(it.text, r, {std::min(r.x, x_for(widest)), r.y, std::max(r.w, widest), y - r.y});
    return;
  }
  float y = r.y + (r.h - lh) / 2;
  if (s.mode == TextMode::kEllipsis && it.text_width > r.w + 0.5f) {
    // Cut in reading order, then lay the rest out: a right-to-left title loses its end (on the
    // left), as a left-to-right one does on the right.
    static constexpr char kEllipsis[] = "\xE2\x80\xA6";
    std::string logical;
    if (!CleanLine(it.text, &logical)) logical = it.text;
    float ell = font->CalcTextSizeA(lh, FLT_MAX, 0, kEllipsis).x;
    float acc = 0;
    size_t cut = 0;
    std::string shown;
    if (it.reshaped && VisualLine(logical, &shown)) {
      // Reordered or joined letters are not as wide as the letters stored: the longest start
      // whose laid-out line fits, found by halving (breaks between characters only).
      auto width = [&](size_t end) {
        shown = VisualLineCopy(logical.substr(0, end) + kEllipsis);
        return font->CalcTextSizeA(lh, FLT_MAX, 0, shown.data(), shown.data() + shown.size()).x;
      };
      std::vector<size_t> ends;  // where each character ends
      for (size_t i = 0; i < logical.size();) {
        size_t n = 0;
        DecodeRune(logical, i, &n);
        i += n;
        ends.push_back(i);
      }
      size_t lo = 0, hi = ends.size();  // the most characters that fit
      while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        if (width(ends[mid - 1]) <= r.w) {
          lo = mid;
        } else {
          hi = mid - 1;
        }
      }
      cut = lo > 0 ? ends[lo - 1] : 0;
      acc = width(cut) - ell;
    } else {
      for (size_t i = 0; i < logical.size();) {
        size_t n = 0;
        char32_t c = DecodeRune(logical, i, &n);
        float adv = font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
        if (acc + adv + ell > r.w) break;
        acc += adv;
        i += n;
        cut = i;
      }
      shown = logical.substr(0, cut) + kEllipsis;
    }
    float x = s.align == Align::kEnd ? r.x + r.w - (acc + ell) : s.align == Align::kCenter ? r.x + (r.w - acc - ell) / 2 : r.x;
    draw(shown, x, y);
    RegisterText(it.text, r, {x, y, acc + ell, lh}, true);
    return;
  }
  draw(drawn, x_for(it.text_width), y);
  RegisterText(it.text, r, {x_for(it.text_width), y, it.text_width, lh});
}

void Ui::Renderer::DrawIcon(const IconPath& path, const Rect& r, Color color) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  float scale = r.w / kIconUnits;
  float thickness = std::max(1.0f, 2.0f * scale);
  ImU32 col = Col(color);
  auto at = [&](Vec2 p) { return ImVec2(r.x + p.x * scale, r.y + p.y * scale); };
  // Each subpath is stroked on its own; round caps and joins are dots of the stroke's width on
  // its corners, drawn afterwards (drawing a dot uses the path the stroke is built in).
  std::vector<ImVec2> corners;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = i + 1;
    while (end < path.size() && path[end].op != PathCmd::Op::kMove) ++end;
    for (size_t k = i; k < end; ++k) {
      const PathCmd& cmd = path[k];
      if (cmd.op == PathCmd::Op::kCubic) {
        dl->PathBezierCubicCurveTo(at(cmd.p[0]), at(cmd.p[1]), at(cmd.p[2]), std::max(6, static_cast<int>(r.w / 2)));
      } else {
        dl->PathLineTo(at(cmd.p[0]));
        corners.push_back(at(cmd.p[0]));
      }
    }
    dl->PathStroke(col, 0, thickness);
    i = end;
  }
  for (const ImVec2& p : corners) dl->AddCircleFilled(p, thickness / 2, col, 8);
}

void Ui::Renderer::DrawProgress(const Item& it, const Rect& r) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const Palette& p = ui_.palette_;
  float radius = it.radius > 0 ? it.radius : r.h / 2;
  dl->AddRectFilled(Min(r), Max(r), Col(p.SurfaceDim), radius);
  if (it.indeterminate) {
    ui_.Animate();
    float t = static_cast<float>(std::fmod(ImGui::GetTime() * 0.8, 1.3)) - 0.3f;
    float x0 = r.x + std::max(0.0f, t) * r.w, x1 = r.x + std::min(1.0f, t + 0.3f) * r.w;
    if (x1 > x0) dl->AddRectFilled(ImVec2(x0, r.y), ImVec2(x1, r.y + r.h), Col(p.Brand), radius);
  } else if (it.fraction > 0) {
    dl->AddRectFilled(Min(r), ImVec2(r.x + std::max(r.h, r.w * it.fraction), r.y + r.h), Col(p.Brand), radius);
  }
}

void Ui::Renderer::DrawSpinner(const Item& it, const Rect& r) {
  ui_.Animate();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  float radius = r.w / 2 - 1.5f;
  ImVec2 c(r.x + r.w / 2, r.y + r.h / 2);
  dl->AddCircle(c, radius, Col(WithAlpha(it.color, 0.2f)), 24, 2);
  float start = static_cast<float>(std::fmod(ImGui::GetTime() * 1.6, 1.0)) * 2 * kPi;
  dl->PathArcTo(c, radius, start, start + kPi * 1.2f, 16);
  dl->PathStroke(Col(it.color), 0, 2);
}

void Ui::Renderer::ShowTooltip(const std::string& text) {
  float lh = 0;
  platform::Fonts& fonts = ui_.surface_.fonts();
  ImFont* font = fonts.Pick(platform::FontFace::kRegular, 12, &lh);
  const float wrap = 320;
  // A tooltip shows a title whole: on as many lines of at most `wrap` as it needs, each laid out
  // as drawn (see visual_text.h).
  std::string one_line;
  const std::string_view logical = CleanLine(text, &one_line) ? std::string_view(one_line) : std::string_view(text);
  const float scale = lh / font->FontSize;
  std::vector<std::string> lines;
  ImVec2 size(0, 0);
  for (const LineSpan& span : BreakLines(logical, wrap, [font, scale](char32_t c) {
         return font->GetCharAdvance(static_cast<ImWchar>(c)) * scale;
       })) {
    lines.push_back(VisualLineCopy(logical.substr(span.begin, span.end - span.begin)));
    const std::string& line = lines.back();
    fonts.Note(font, line);
    size.x = std::max(size.x, font->CalcTextSizeA(lh, FLT_MAX, 0, line.data(), line.data() + line.size()).x);
    size.y += lh;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10, 7));
  ImGui::BeginTooltip();
  ImVec2 pos = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    dl->AddText(font, lh, ImVec2(pos.x, pos.y + lh * static_cast<float>(k)), Col(ui_.palette_.Text), line.data(),
                line.data() + line.size());
  }
  int saved = layer_;
  layer_ = 2;
  EnterPane(false, false, false);
  RegisterText(text, {pos.x, pos.y, size.x, size.y}, {pos.x, pos.y, size.x, size.y});
  LeavePane();
  layer_ = saved;
  ImGui::EndTooltip();
  ImGui::PopStyleVar();
}

void Ui::Renderer::ClosePopup(ImGuiID id) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (int i = 0; i < g.OpenPopupStack.Size; ++i) {
    if (g.OpenPopupStack[i].PopupId == id) {
      ImGui::ClosePopupToLevel(i, true);
      return;
    }
  }
}

void Ui::Renderer::RenderOverlays() {
  std::vector<ImGuiID> shown;
  for (size_t k = 0; k < ui_.overlays_.size(); ++k) {
    const Overlay o = ui_.overlays_[k];
    std::string name = o.menu ? "##menu:" + o.menu_id : o.modal.title + "###" + o.modal.id;
    ImGuiID pid = ImGui::GetID(name.c_str());
    if (o.root < 0) continue;
    if (!ImGui::IsPopupOpen(name.c_str())) {
      // Shown last frame and closed since by the toolkit (a click outside a menu): dismissed.
      if (std::find(popups_.begin(), popups_.end(), pid) != popups_.end()) {
        *o.open = false;
        continue;
      }
      ImGui::OpenPopup(name.c_str());
    }
    shown.push_back(pid);
    layer_ = 1;
    EnterPane(false, false, false);
    if (o.menu) {
      Rect anchor = ui_.tree_.Box(o.anchor);
      float h = ui_.tree_.Measure(o.root, o.width).y;
      ImGui::SetNextWindowPos(ImVec2(anchor.x, anchor.y - 4), ImGuiCond_Always, ImVec2(0, 1));
      ImGui::SetNextWindowSize(ImVec2(o.width, h));
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
      bool open = ImGui::BeginPopup(name.c_str(), ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
      ImGui::PopStyleVar();
      if (open) {
        ImVec2 origin = ImGui::GetCursorScreenPos();
        ui_.tree_.Compute(o.root, {origin.x, origin.y, o.width, h});
        RenderNode(o.root, {});
        if (!*o.open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
      } else {
        *o.open = false;  // the toolkit dismissed it (a click outside)
      }
    } else {
      float title_lh = 0;
      ImFont* title_font = ui_.surface_.fonts().Pick(platform::FontFace::kBold, 15, &title_lh);
      ui_.surface_.fonts().Note(title_font, o.modal.title);
      ImGui::PushFont(title_font);
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(20, 12));
      float title_h = title_font->FontSize + 24;
      float content_h = o.modal.height > 0 ? o.modal.height - title_h : ui_.tree_.Measure(o.root, o.modal.width).y;
      ImGuiViewport* vp = ImGui::GetMainViewport();
      ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
      ImGui::SetNextWindowSize(ImVec2(o.modal.width, title_h + content_h), ImGuiCond_Always);
      bool keep = true;
      bool open = ImGui::BeginPopupModal(name.c_str(), &keep,
                                         ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
      ImGui::PopStyleVar();
      if (open) {
        ImVec2 origin = ImGui::GetCursorScreenPos();
        const Rect title_bar{origin.x, origin.y - title_h, o.modal.width, title_h};
        RegisterText(o.modal.title, title_bar, title_bar, false, false);
        ui_.tree_.Compute(o.root, {origin.x, origin.y, o.modal.width, content_h});
        RenderNode(o.root, {});
        if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
            ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
          keep = false;
        }
        if (!keep || !*o.open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
      }
      // The title font stays pushed while the dialog is drawn: a font is popped from the draw
      // list of the window it was pushed in.
      ImGui::PopFont();
      if (!keep) *o.open = false;  // the toolkit's dismissal clears the flag and does nothing else
    }
    LeavePane();
    layer_ = 0;
  }
  // Dialogs and menus the toolkit still holds open but the page no longer shows.
  for (ImGuiID id : popups_) {
    if (std::find(shown.begin(), shown.end(), id) == shown.end()) ClosePopup(id);
  }
  popups_ = std::move(shown);
}

void Ui::Renderer::DrawTextField(const FieldOptions& opts, uint64_t id, uint64_t action_id, const Rect& r) {
  const Palette& p = ui_.palette_;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  platform::Fonts& fonts = ui_.surface_.fonts();
  const float icon = 18;
  float left = 12 + (opts.leading_icon ? icon + 8 : 0);
  float right = 12 + (opts.action_icon ? icon + 8 : 0);
  ImGui::PushID(static_cast<int>(id));
  bool active = false;
  bool under_dialog = false;
  {
    ControlFont cf(fonts, opts.text_size, r.h);
    if (opts.value) fonts.Note(cf.font, *opts.value);
    fonts.Note(cf.font, opts.placeholder);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, std::max(0.0f, (r.h - cf.line) / 2)));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, Vec4(p.TextFaint));
    ImGui::SetCursorScreenPos(ImVec2(r.x + left, r.y));
    ImGui::SetNextItemWidth(std::max(1.0f, r.w - left - right));
    // A field that appears under an open dialog (a sign-in page after the session ended) takes
    // the focus only once the dialog has gone: taken earlier, the dialog would lose it and close.
    ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
    under_dialog = modal && !ImGui::IsWindowChildOf(ImGui::GetCurrentWindow(), modal, true);
    if (opts.autofocus && !ui_.shown_last_.contains(id) && !under_dialog) ImGui::SetKeyboardFocusHere();
    ImGuiInputTextFlags flags = 0;
    if (opts.password) flags |= ImGuiInputTextFlags_Password;
    if (opts.read_only) flags |= ImGuiInputTextFlags_ReadOnly;
    if (opts.on_submit) flags |= ImGuiInputTextFlags_EnterReturnsTrue;
    std::string scratch;
    std::string* value = opts.value ? opts.value : &scratch;
    const bool had_keyboard = ImGui::GetActiveID() == ImGui::GetID("##field");
    // Outside editing, the field shows its text as every text of the window is drawn (see
    // visual_text.h): right-to-left runs in display order, Arabic letters joined. The toolkit's
    // editor draws and works in the order the text is stored: while it edits, the field shows
    // the text in that order, so that the caret, the selection and deleting act on exactly what
    // is shown.
    std::string shown;
    const bool drawn_here = !opts.password && !had_keyboard && VisualLine(*value, &shown);
    if (drawn_here) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 0));
    bool entered = false;
    {
      // A field that has the keyboard already keeps it: the press only places its caret.
      PressGate gate(TakesPress(id) || had_keyboard);
      entered = ImGui::InputTextWithHint("##field", opts.placeholder.c_str(), value, flags);
    }
    if (drawn_here) ImGui::PopStyleColor();
    active = ImGui::IsItemActive();
    if (drawn_here) DrawFieldText(shown, *value, cf.font, cf.line, {r.x + left, r.y, std::max(1.0f, r.w - left - right), r.h});
    // The field took or gave up the keyboard after it was drawn in the other form: the next
    // frame shows the form that belongs.
    // (A field that was drawn here and is still not edited kept its text.)
    std::string next_shown;
    if (drawn_here != (!opts.password && !active && (drawn_here || VisualLine(*value, &next_shown)))) ui_.Settle();
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
    if (entered && opts.on_submit) ui_.actions_.push_back(opts.on_submit);
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
  }
  if (!(opts.autofocus && under_dialog)) ui_.shown_.insert(id);
  // A field's own border (an error's) stays while the field has the focus.
  const bool own_border = !IsZero(opts.border);
  Color border = own_border ? opts.border : active ? ui_.theme_.focus_ring : p.BorderStrong;
  dl->AddRect(ImVec2(r.x + 0.5f, r.y + 0.5f), ImVec2(r.x + r.w - 0.5f, r.y + r.h - 0.5f), Col(border), 10, 0,
              active && !own_border ? 1.5f : 1);
  RegisterControl(opts.label, r, !opts.read_only, true);
  // The toolkit draws the placeholder of an empty field; it is shown text all the same.
  if (opts.value && opts.value->empty() && !opts.placeholder.empty()) {
    const Rect inside{r.x + left, r.y, std::max(0.0f, r.w - left - right), r.h};
    RegisterText(opts.placeholder, inside, inside);
  }
  if (opts.leading_icon) DrawIcon(*opts.leading_icon, {r.x + 12, r.y + (r.h - icon) / 2, icon, icon}, p.TextFaint);
  if (opts.action_icon) {
    Rect a{r.x + r.w - 12 - icon, r.y + (r.h - icon) / 2, icon, icon};
    ImRect bb(ImVec2(a.x - 4, a.y - 4), ImVec2(a.x + a.w + 4, a.y + a.h + 4));
    auto aid = static_cast<ImGuiID>(action_id);
    bool hovered = false, held = false;
    ImGui::KeepAliveID(aid);
    ui_.shown_.insert(action_id);
    if (ImGui::ItemAdd(bb, aid)) {
      if (!TakesPress(action_id)) {
        hovered = ImGui::ItemHoverable(bb, aid);
      } else if (ImGui::ButtonBehavior(bb, aid, &hovered, &held) && opts.on_action) {
        ui_.actions_.push_back(opts.on_action);
      }
    }
    RegisterControl(opts.action_tip, {bb.Min.x, bb.Min.y, bb.GetWidth(), bb.GetHeight()}, true, true);
    DrawIcon(*opts.action_icon, a, hovered ? p.Text : p.TextMuted);
    if (hovered) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      if (!opts.action_tip.empty()) ShowTooltip(opts.action_tip);
    }
  }
  ImGui::PopID();
}

void Ui::Renderer::DrawFieldText(const std::string& shown, std::string_view stored, ImFont* font, float line, const Rect& box) {
  ui_.surface_.fonts().Note(font, shown);
  const float width = font->CalcTextSizeA(line, FLT_MAX, 0, shown.data(), shown.data() + shown.size()).x;
  // A text too long for the field shows its beginning, as the editor does: the right end of a
  // line read from right to left.
  const float x = width > box.w && ReadsRightToLeft(stored) ? box.x + box.w - width : box.x;
  const ImVec4 clip(box.x, box.y, box.x + box.w, box.y + box.h);
  ImGui::GetWindowDrawList()->AddText(font, line, ImVec2(x, box.y + (box.h - line) / 2), ImGui::GetColorU32(ImGuiCol_Text),
                                      shown.data(), shown.data() + shown.size(), 0, &clip);
}

void Ui::Renderer::DrawSelect(const std::string& label, uint64_t id, int* value, const std::vector<std::string>& options,
                              const std::function<void()>& on_change, const Rect& r) {
  platform::Fonts& fonts = ui_.surface_.fonts();
  ImGui::PushID(static_cast<int>(id));
  {
    ControlFont cf(fonts, 13, r.h);
    ImGui::PushStyleColor(ImGuiCol_Border, Vec4(ui_.palette_.BorderStrong));
    ImGui::SetCursorScreenPos(Min(r));
    ImGui::SetNextItemWidth(r.w);
    int current = value ? *value : 0;
    const char* preview = current >= 0 && current < static_cast<int>(options.size()) ? options[static_cast<size_t>(current)].c_str() : "";
    fonts.Note(cf.font, preview);
    // The toolkit's arrow is a filled block; a thin chevron like the rest of the kit's icons
    // is drawn over the box instead.
    // (on the page's draw list: once open, the toolkit draws into the popup's)
    ImDrawList* page = ImGui::GetWindowDrawList();
    // Its list is a window of its own, which must not begin inside the gate: the gate stays
    // open while the list is open or the keyboard opens it.
    const ImGuiID combo = ImGui::GetID("##select");
    const bool opening = ImGui::IsPopupOpen(ImHashStr("##ComboPopup", 0, combo), ImGuiPopupFlags_None) ||
                         ImGui::GetCurrentContext()->NavActivateDownId == combo;
    bool open = false;
    {
      PressGate gate(TakesPress(id) || opening);
      // The open list keeps its options clear of its border: the toolkit sizes it to them, in
      // whole pixels, and would clip the first and the last by the border and the rounding.
      ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, kSelectListPadding));
      open = ImGui::BeginCombo("##select", preview, ImGuiComboFlags_NoArrowButton);
      ImGui::PopStyleVar();
    }
    {
      const float cx = r.x + r.w - 16, cy = r.y + r.h / 2;
      const ImVec2 chevron[] = {ImVec2(cx - 4.5f, cy - 2), ImVec2(cx, cy + 2.5f), ImVec2(cx + 4.5f, cy - 2)};
      page->AddPolyline(chevron, 3, Col(ui_.palette_.TextMuted), 0, 1.5f);
    }
    if (open) {
      int saved = layer_;
      layer_ = 1;  // the open list lies above the page
      // Every option shows whole: the list is as tall as its options, never scrolled.
      EnterPane(false, false, false);
      for (size_t i = 0; i < options.size(); ++i) {
        fonts.Note(cf.font, options[i]);
        bool chosen = static_cast<int>(i) == current;
        const ImVec2 at = ImGui::GetCursorScreenPos();
        if (ImGui::Selectable(options[i].c_str(), chosen) && !chosen && value) {
          *value = static_cast<int>(i);
          if (on_change) ui_.actions_.push_back(on_change);
        }
        if (chosen) ImGui::SetItemDefaultFocus();
        ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
        RegisterControl(options[i], {lo.x, lo.y, hi.x - lo.x, hi.y - lo.y}, true, true);
        const ImVec2 size = ImGui::CalcTextSize(options[i].c_str());
        const Rect text{at.x, at.y, size.x, size.y};
        RegisterText(options[i], text, text);
      }
      LeavePane();
      layer_ = saved;
      ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::PopStyleColor();
  }
  ui_.shown_.insert(id);
  RegisterControl(label, r, value != nullptr, true);
  ImGui::PopID();
}

void Ui::Renderer::DrawCheckBox(const std::string& label, uint64_t id, bool* value, const Rect& r) {
  platform::Fonts& fonts = ui_.surface_.fonts();
  ImGui::PushID(static_cast<int>(id));
  {
    ControlFont cf(fonts, 12, r.h);
    fonts.Note(cf.font, label);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, ImVec2(6, 0));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, Vec4(value && *value ? ui_.theme_.primary : ui_.palette_.Surface));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, Vec4(value && *value ? ui_.theme_.primary : ui_.palette_.SurfaceAlt));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, Vec4(ui_.theme_.primary));
    ImGui::SetCursorScreenPos(Min(r));
    bool scratch = false;
    {
      PressGate gate(TakesPress(id));
      ImGui::Checkbox(label.c_str(), value ? value : &scratch);
    }
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
  }
  ui_.shown_.insert(id);
  RegisterControl(label, r, value != nullptr, true);
  ImGui::PopID();
}

}  // namespace qb::workbench::kit
