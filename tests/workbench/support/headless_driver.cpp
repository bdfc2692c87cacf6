#include "headless_driver.h"

#include <cstdio>
#include <cstdlib>

#include "i18n/i18n.h"
#include "i18n/pack.h"

namespace qb::workbench::testing {

std::shared_ptr<platform::Fonts> HeadlessDriver::SharedFonts() {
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

bool HeadlessDriver::Frame(int n) {
  bool animating = false;
  platform::FrameHooks hooks;
  hooks.input = &input_;
  hooks.draw = [this] { return screen_.Frame(page_); };
  for (int i = 0; i < n; ++i) {
    auto got = surface_.Frame(hooks);
    if (!got) {
      std::fprintf(stderr, "headless driver: %s\n", got.error().Text().c_str());
      std::abort();
    }
    animating = *got;
  }
  return animating;
}

void HeadlessDriver::RunInput() {
  while (!input_.Idle()) Frame();
  Frame();
}

bool HeadlessDriver::Click(std::string_view label, int nth) {
  auto c = Find(label, nth);
  if (!c) return false;
  ClickAt(c->box.Center().x, c->box.Center().y);
  return true;
}

void HeadlessDriver::ClickAt(float x, float y) {
  input_.Click(x, y);
  RunInput();
}

bool HeadlessDriver::Hover(std::string_view label, int nth) {
  auto c = Find(label, nth);
  if (!c) return false;
  input_.Hover(c->box.Center().x, c->box.Center().y);
  RunInput();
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
    if (t.layer == kTooltipLayer && t.text == text) return true;
  }
  return false;
}

}  // namespace qb::workbench::testing
