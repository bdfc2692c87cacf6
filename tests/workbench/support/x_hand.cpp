#include "x_hand.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stb_image.h>

#include <dirent.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

namespace qb::workbench::testing {

double DifferingShare(const Picture& a, const Picture& b, int tolerance) {
  if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size() || a.rgba.empty()) return 1;
  size_t differing = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    for (size_t c = 0; c < 3; ++c) {
      if (std::abs(int{a.rgba[i + c]} - int{b.rgba[i + c]}) > tolerance) {
        ++differing;
        break;
      }
    }
  }
  return static_cast<double>(differing) / static_cast<double>(a.rgba.size() / 4);
}

Picture ReadPng(const std::string& path) {
  Picture p;
  int channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &p.width, &p.height, &channels, 4);
  if (!data) return {};
  p.rgba.assign(data, data + static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
  stbi_image_free(data);
  return p;
}

struct XHand::Impl {
  Display* display = nullptr;
  Window window = 0;
  pid_t pid = 0;  // the window's process
  ~Impl() {
    if (display) XCloseDisplay(display);
  }
};

namespace {

using namespace std::chrono_literals;

// While the hand talks to the display, an X error of its own requests is not the end of the
// process (Xlib's default handler exits): the windows it walks and grabs belong to other
// processes and may vanish between two requests, and a request on a vanished window then
// returns its failure value (no window, no picture, no coordinates) and is skipped. Errors of
// any other kind, or of another connection, go to the handler that was in place. One trap at a
// time: the hand's calls that set one do not call each other.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* d) : display_(d) {
    XSync(display_, False);
    trapped_ = display_;
    previous_ = XSetErrorHandler(&XErrorTrap::OnError);
  }
  ~XErrorTrap() {
    // Requests without a reply report their errors only now: take them while trapping.
    XSync(display_, False);
    XSetErrorHandler(previous_);
    trapped_ = nullptr;
    previous_ = nullptr;
  }
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

 private:
  using Handler = int (*)(Display*, XErrorEvent*);
  static int OnError(Display* d, XErrorEvent* e) {
    bool vanished = e->error_code == BadWindow || e->error_code == BadDrawable || e->error_code == BadMatch;
    if (d == trapped_ && vanished) return 0;
    return previous_ ? previous_(d, e) : 0;
  }

  static inline Display* trapped_ = nullptr;
  static inline Handler previous_ = nullptr;
  Display* display_;
};

// The process that made `w`, as the window says of itself (_NET_WM_PID); 0 when it does not.
pid_t PidOf(Display* d, Window w) {
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
  if (pid_atom == None) return 0;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &left, &data) == Success &&
      data && format == 32 && count == 1) {
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

bool Viewable(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && a.width > 100 && a.height > 100;
}

// The time the threads of process `pid` have waited, ready to run, while others had the
// processors, so far (nanoseconds); 0 when the process cannot be read.
int64_t TimeWaitingToRun(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  int64_t total = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
    int64_t ran = 0, waited = 0;
    if (stat >> ran >> waited) total += waited;
  }
  closedir(dir);
  return total;
}

Window FindByPid(Display* d, Window parent, pid_t pid, int depth) {
  Window root = 0, up = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, parent, &root, &up, &children, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    if (PidOf(d, children[i]) == pid && Viewable(d, children[i])) found = children[i];
    if (!found && depth > 0) found = FindByPid(d, children[i], pid, depth - 1);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

std::unique_ptr<XHand> XHand::Open(std::string* why) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(nullptr);
  if (!impl->display) {
    *why = "no X display";
    return nullptr;
  }
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(impl->display, &event, &error, &major, &minor)) {
    *why = "the display has no XTest extension";
    return nullptr;
  }
  return std::unique_ptr<XHand>(new XHand(std::move(impl)));
}

XHand::XHand(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XHand::~XHand() = default;

bool XHand::FindWindow(pid_t pid, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  do {
    {
      XErrorTrap trap(impl_->display);
      impl_->window = FindByPid(impl_->display, DefaultRootWindow(impl_->display), pid, 1);
    }
    if (impl_->window) {
      impl_->pid = pid;
      return true;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

bool XHand::ToRoot(float x, float y, int* rx, int* ry) {
  Display* d = impl_->display;
  Window child = 0;
  return XTranslateCoordinates(d, impl_->window, DefaultRootWindow(d), static_cast<int>(x), static_cast<int>(y), rx, ry,
                               &child);
}

void XHand::MoveTo(float x, float y) {
  Display* d = impl_->display;
  XErrorTrap trap(d);
  int rx = 0, ry = 0;
  if (!ToRoot(x, y, &rx, &ry)) return;
  XTestFakeMotionEvent(d, -1, rx, ry, CurrentTime);
  XFlush(d);
}

void XHand::Button(bool down) {
  XErrorTrap trap(impl_->display);
  XTestFakeButtonEvent(impl_->display, 1, down ? True : False, CurrentTime);
  XFlush(impl_->display);
}

void XHand::Approach(float x, float y) {
  MoveTo(x - 12, y + 6);
  std::this_thread::sleep_for(40ms);
  MoveTo(x, y);
  std::this_thread::sleep_for(80ms);
}

void XHand::Press(std::chrono::milliseconds hold) {
  if (hold.count() == 0) {
    XErrorTrap trap(impl_->display);
    XTestFakeButtonEvent(impl_->display, 1, True, CurrentTime);
    XTestFakeButtonEvent(impl_->display, 1, False, CurrentTime);
    XFlush(impl_->display);
    return;
  }
  Button(true);
  std::this_thread::sleep_for(hold);
  Button(false);
}

void XHand::Click(float x, float y, std::chrono::milliseconds hold) {
  Approach(x, y);
  Press(hold);
}

void XHand::JumpAndClick(float x, float y, std::chrono::milliseconds hold) {
  Display* d = impl_->display;
  {
    XErrorTrap trap(d);
    int rx = 0, ry = 0;
    if (!ToRoot(x, y, &rx, &ry)) return;
    XTestFakeMotionEvent(d, -1, rx, ry, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
  }
  std::this_thread::sleep_for(hold);
  Button(false);
}

void XHand::Drag(float from_x, float from_y, float to_x, float to_y) {
  Approach(from_x, from_y);
  Button(true);
  std::this_thread::sleep_for(100ms);
  constexpr int kSteps = 12;
  for (int i = 1; i <= kSteps; ++i) {
    float t = static_cast<float>(i) / kSteps;
    MoveTo(from_x + (to_x - from_x) * t, from_y + (to_y - from_y) * t);
    std::this_thread::sleep_for(30ms);
  }
  std::this_thread::sleep_for(80ms);
  Button(false);
}

void XHand::Stroke(unsigned long keysym, bool shift) {
  Display* d = impl_->display;
  XErrorTrap trap(d);
  KeyCode code = XKeysymToKeycode(d, keysym);
  KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
  XFlush(d);
  std::this_thread::sleep_for(30ms);
}

void XHand::Type(const std::string& text) {
  for (char c : text) {
    // Printable ASCII keysyms are the characters themselves; these need the shift key on a US
    // layout.
    bool shift = (c >= 'A' && c <= 'Z') || std::string_view("~!@#$%^&*()_+{}|:\"<>?").find(c) != std::string_view::npos;
    Stroke(static_cast<unsigned long>(static_cast<unsigned char>(c)), shift);
  }
}

void XHand::Key(const std::string& name) { Stroke(XStringToKeysym(name.c_str()), false); }

Picture XHand::Grab() {
  Display* d = impl_->display;
  XErrorTrap trap(d);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, impl_->window, &a)) return {};
  XImage* image = XGetImage(d, impl_->window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                            ZPixmap);
  if (!image) return {};
  Picture p;
  p.width = a.width;
  p.height = a.height;
  p.rgba.resize(static_cast<size_t>(a.width) * static_cast<size_t>(a.height) * 4);
  // Channels by their masks, whatever the visual's byte order.
  auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return static_cast<uint8_t>(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
  };
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      uint8_t* out = &p.rgba[(static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x)) * 4];
      out[0] = channel(pixel, image->red_mask);
      out[1] = channel(pixel, image->green_mask);
      out[2] = channel(pixel, image->blue_mask);
      out[3] = 255;
    }
  }
  XDestroyImage(image);
  return p;
}

Picture XHand::GrabWhenStill(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout, const Picture* changed_from) {
  auto until = std::chrono::steady_clock::now() + timeout;
  Picture last = Grab();
  while (changed_from && DifferingShare(last, *changed_from, 0) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    last = Grab();
  }
  while (std::chrono::steady_clock::now() < until) {
    const int64_t waited_before = TimeWaitingToRun(impl_->pid);
    std::this_thread::sleep_for(quiet);
    Picture now = Grab();
    // Kept waiting for an eighth of the time or more, it may not have drawn all it had to.
    const int64_t waited = TimeWaitingToRun(impl_->pid) - waited_before;
    const bool had_its_turns = waited >= 0 && waited < std::chrono::nanoseconds(quiet).count() / 8;
    if (had_its_turns && DifferingShare(last, now, 0) == 0) return now;
    last = std::move(now);
  }
  return last;
}

}  // namespace qb::workbench::testing
