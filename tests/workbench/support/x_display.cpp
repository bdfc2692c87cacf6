/*
 * Acts as a user at a real X display: it grabs the root window's pixels and sends pointer and key
 * events through the XTest extension. Grabbing and input need the connection the constructor
 * opens. Events are synced to the server and spaced by sleeps, since the program that receives
 * them runs on its own time. FindColour searches a grabbed picture, and as the grab starts at the
 * root's corner, its box is in the coordinates Click and Drag take.
 */
#include "x_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace qb::workbench::testing {

using namespace std::chrono_literals;

XDisplay::XDisplay() {
  display_ = XOpenDisplay(nullptr);
  int event = 0, error = 0, major = 0, minor = 0;
  // A display without XTest is closed and set to null, so it looks the same as one that did not
  // open.
  if (display_ && !XTestQueryExtension(display_, &event, &error, &major, &minor)) {
    XCloseDisplay(display_);
    display_ = nullptr;
  }
}

XDisplay::~XDisplay() {
  if (display_) XCloseDisplay(display_);
}

platform::Pixels XDisplay::Grab() {
  platform::Pixels p;
  ::Window root = DefaultRootWindow(display_);
  XWindowAttributes attrs;
  XGetWindowAttributes(display_, root, &attrs);
  XImage* image = XGetImage(display_, root, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap);
  if (!image) return p;
  p.width = attrs.width;
  p.height = attrs.height;
  p.rgba.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      unsigned long px = XGetPixel(image, x, y);
      // Four bytes per pixel, row by row: at width 100, pixel (3, 2) starts at byte (2 * 100 + 3)
      // * 4 = 812.
      size_t o = (static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 4;
      // The fixed shifts rely on the masks being 0xFF0000, 0xFF00 and 0xFF: a pixel of 0x336699
      // then gives 51, 102, 153.
      p.rgba[o] = static_cast<uint8_t>((px & image->red_mask) >> 16);
      p.rgba[o + 1] = static_cast<uint8_t>((px & image->green_mask) >> 8);
      p.rgba[o + 2] = static_cast<uint8_t>(px & image->blue_mask);
      p.rgba[o + 3] = 255;
    }
  }
  XDestroyImage(image);
  return p;
}

void XDisplay::Click(int x, int y) {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  // Without the sync the event could sit in the client's buffer during the sleep, and the pauses
  // would not separate the steps.
  XSync(display_, False);
  std::this_thread::sleep_for(100ms);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(150ms);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

void XDisplay::Drag(kit::Vec2 from, kit::Vec2 to) {
  auto move = [&](float x, float y) {
    XTestFakeMotionEvent(display_, -1, static_cast<int>(x), static_cast<int>(y), CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(40ms);
  };
  move(from.x, from.y);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(100ms);
  constexpr int kSteps = 12;
  // Starting at 1 skips the point already pressed, and the last step has t = 1, which lands on
  // `to`. A drag of 120 pixels moves 10 at a time.
  for (int i = 1; i <= kSteps; ++i) {
    float t = static_cast<float>(i) / kSteps;
    move(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t);
  }
  std::this_thread::sleep_for(100ms);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

// A keycode names a key, not the character on it, so 'a' and 'A' share one. Shift therefore has to
// be down before the key and released after it.
void XDisplay::KeyOf(unsigned long keysym, bool shift) {
  KeyCode code = XKeysymToKeycode(display_, keysym);
  KeyCode shift_code = XKeysymToKeycode(display_, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(display_, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display_, shift_code, False, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(30ms);
}

void XDisplay::Type(const std::string& text) {
  for (char c : text) {
    // '@' and '_' are taken as shifted keys, as on a US layout. Letters and digits can be cast
    // below because their keysyms equal their character codes.
    bool shift = (c >= 'A' && c <= 'Z') || c == '@' || c == '_';
    unsigned long sym = c == '@' ? XK_at : c == '.' ? XK_period : c == '-' ? XK_minus : c == '_' ? XK_underscore
                                                                                          : static_cast<unsigned long>(c);
    KeyOf(sym, shift);
  }
}

void XDisplay::Key(const std::string& name) { KeyOf(XStringToKeysym(name.c_str()), false); }

std::optional<kit::Rect> FindColour(const platform::Pixels& p, uint32_t rgb, int tolerance) {
  const int r = static_cast<int>((rgb >> 16) & 0xFF), g = static_cast<int>((rgb >> 8) & 0xFF), b = static_cast<int>(rgb & 0xFF);
  // The bounds start inside out, so the first match sets all four, and x1 still at -1 means
  // nothing matched.
  int x0 = p.width, y0 = p.height, x1 = -1, y1 = -1;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      size_t o = (static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x)) * 4;
      if (std::abs(p.rgba[o] - r) <= tolerance && std::abs(p.rgba[o + 1] - g) <= tolerance &&
          std::abs(p.rgba[o + 2] - b) <= tolerance) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
  }
  if (x1 < 0) return std::nullopt;
  // Both ends are inclusive, hence the + 1: matches from x = 10 to 19 give a width of 10. Separate
  // patches of the colour end up in one box.
  return kit::Rect{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1 - x0 + 1), static_cast<float>(y1 - y0 + 1)};
}

}  // namespace qb::workbench::testing
