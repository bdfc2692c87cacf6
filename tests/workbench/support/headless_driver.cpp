/*
 * Draws a page frame by frame without a window and turns user gestures into queued synthetic
 * input. Gestures aimed at a label look it up in the registry left by the last frame, so a page
 * must be set and drawn before anything can be found. The gesture then queues its input and calls
 * RunInput, which draws until the queue is idle and the page has settled.
 */
#include "headless_driver.h"

#include <cstdio>
#include <cstdlib>

#include "i18n/i18n.h"
#include "i18n/pack.h"

namespace qb::workbench::testing {

std::shared_ptr<platform::Fonts> HeadlessDriver::SharedFonts() {
  // The first call runs the loader; later calls return the same pointer.
  static std::shared_ptr<platform::Fonts> fonts = [] {
    auto loaded = platform::Fonts::Load({i18n::BuiltinPack(i18n::kZhCN), i18n::BuiltinPack(i18n::kEnUS)});
    if (!loaded) {
      std::fprintf(stderr, "headless driver: %s\n", loaded.error().Text().c_str());
      std::abort();
    }
    return *loaded;
  }();
  return fonts;
}

HeadlessDriver::HeadlessDriver(float width, float height)
    : surface_(SharedFonts(), width, height), screen_(surface_, clock_) {}

HeadlessDriver::~HeadlessDriver() = default;

platform::Redraw HeadlessDriver::Frame(int n) {
  platform::Redraw next = platform::Redraw::kIdle;
  platform::FrameHooks hooks;
  hooks.input = &input_;
  hooks.draw = [this] { return screen_.Frame(page_); };
  for (int i = 0; i < n; ++i) {
    // The clock moves before the frame is drawn, so the page already sees the new time.
    clock_.Advance(platform::Headless::kFrameInterval);
    auto got = surface_.Frame(hooks);
    if (!got) {
      std::fprintf(stderr, "headless driver: %s\n", got.error().Text().c_str());
      std::abort();
    }
    next = *got;
  }
  return next;
}

void HeadlessDriver::RunInput() {
  while (!input_.Idle()) Frame();
  // As the window does: one more frame, and more while what they show is still settling. A
  // page that never settles would keep the window drawing for ever.
  constexpr int kMostSettlingFrames = 60;
  int frames = 0;
  // The condition itself draws, so at least one frame follows the input. The 60th settling answer
  // in a row aborts; 59 followed by another answer end normally.
  while (Frame() == platform::Redraw::kSettle) {
    if (++frames == kMostSettlingFrames) {
      std::fprintf(stderr, "headless driver: the page is still settling after %d frames\n", frames);
      std::abort();
    }
  }
}

bool HeadlessDriver::Click(std::string_view label, int nth, std::chrono::milliseconds hold) {
  auto c = Find(label, nth);
  if (!c) return false;
  ClickAt(c->box.Center().x, c->box.Center().y, hold);
  return true;
}

bool HeadlessDriver::DoubleClick(std::string_view label, std::chrono::milliseconds gap) {
  auto c = Find(label);
  if (!c) return false;
  input_.DoubleClick(c->box.Center().x, c->box.Center().y, gap);
  RunInput();
  return true;
}

void HeadlessDriver::ClickAt(float x, float y, std::chrono::milliseconds hold) {
  input_.Click(x, y, hold);
  RunInput();
}

void HeadlessDriver::DragBetween(kit::Vec2 from, kit::Vec2 to) {
  input_.Drag(from.x, from.y, to.x, to.y);
  RunInput();
}

bool HeadlessDriver::Hover(std::string_view label, int nth) {
  auto c = Find(label, nth);
  if (!c) return false;
  input_.Hover(c->box.Center().x, c->box.Center().y);
  RunInput();
  // RunInput may stop after the frame that opens the tooltip still hidden; this one shows it.
  Frame();
  return true;
}

void HeadlessDriver::Type(std::string_view text) {
  input_.Type(std::string(text));
  RunInput();
}

void HeadlessDriver::Paste(std::string_view text) {
  input_.Paste(std::string(text));
  RunInput();
}

void HeadlessDriver::Press(platform::Key key) {
  input_.Press(key);
  RunInput();
}

bool ShowsTooltip(const kit::Registry& registry, std::string_view text) {
  constexpr int kTooltipLayer = 2;
  for (const auto& t : registry.texts()) {
    // The layer test keeps the same words in the page body from counting, and the whole text must
    // match.
    if (t.layer == kTooltipLayer && t.text == text) return true;
  }
  return false;
}

}  // namespace qb::workbench::testing
