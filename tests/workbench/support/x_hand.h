// A person's hand on the X display, for tests of the whole program: finds the program's window,
// moves the pointer and presses its left button through the XTest extension (the same events
// a mouse makes, timed as a hand times them), and reads back what the display shows. Windows
// come and go while it works (a program's helper processes open and close their own): one that
// has vanished is passed over, never the end of the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qb::workbench::testing {

// Straight RGBA rows from top to bottom.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// The share of pixels (0–1) whose colour differs by more than `tolerance` in a channel; 1 when
// the sizes differ.
double DifferingShare(const Picture& a, const Picture& b, int tolerance = 8);

// A PNG file read back; empty when it cannot be read.
Picture ReadPng(const std::string& path);

class XHand {
 public:
  // On the display of $DISPLAY; null (with the reason in `why`) without one or without XTest.
  static std::unique_ptr<XHand> Open(std::string* why);
  ~XHand();
  XHand(const XHand&) = delete;
  XHand& operator=(const XHand&) = delete;

  // Waits up to `timeout` for a window of process `pid` to show, the window the other calls
  // act on; false when none did.
  bool FindWindow(pid_t pid, std::chrono::milliseconds timeout);

  // The pointer comes to (x, y) of the window as a hand brings it: from a little aside, then
  // resting there.
  void Approach(float x, float y);
  // Presses the left button where the pointer is, holds it for `hold` and lets go; with no hold
  // the press and the release come in one batch (a quick click).
  void Press(std::chrono::milliseconds hold);
  // A hand's click at (x, y): Approach, then Press.
  void Click(float x, float y, std::chrono::milliseconds hold);
  // The pointer jumps to (x, y) and presses in one go, then holds for `hold` and lets go.
  void JumpAndClick(float x, float y, std::chrono::milliseconds hold);
  // Presses the left button at `from`, moves the pointer in small steps to `to` and lets go
  // there, as a hand drags a slider.
  void Drag(float from_x, float from_y, float to_x, float to_y);
  // Types ASCII text key by key into whatever has the keyboard.
  void Type(const std::string& text);
  // Presses and releases the key X names `name` ("Escape", "Return").
  void Key(const std::string& name);

  // What the display shows of the window now; nothing once the window is gone.
  Picture Grab();
  // What the display shows once it has stopped changing by itself: grabs until two grabs
  // `quiet` apart are equal while the window's process had the processor whenever it wanted
  // it (on a busy machine a process kept waiting has not drawn what it is about to), at most
  // `timeout`; with `changed_from`, only once it differs from that picture.
  Picture GrabWhenStill(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout,
                        const Picture* changed_from = nullptr);

 private:
  struct Impl;
  explicit XHand(std::unique_ptr<Impl> impl);
  // (x, y) of the window on the root window; false when the window is gone.
  bool ToRoot(float x, float y, int* rx, int* ry);
  void MoveTo(float x, float y);
  void Button(bool down);
  void Stroke(unsigned long keysym, bool shift);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qb::workbench::testing
