// A desktop window drawn with Dear ImGui on SDL2 and OpenGL 3, and its event loop.
//
// The loop blocks on the event queue while nothing happens; input, a wake-up from another
// thread (one coalesced event), a frame whose picture is still settling or something animating
// make it draw frames (FramePacer). The pointer comes from the mouse events (PointerTracker). New
// characters met while drawing are baked into the glyph atlas between two frames, and the next
// frame shows them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "workbench/platform/surface.h"
#include "workbench/platform/waker.h"

struct SDL_Window;

namespace qb::workbench::platform {

struct WindowSettings {
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  // A square icon as straight RGBA bytes; none when empty.
  int icon_size = 0;
  std::vector<uint8_t> icon_rgba;
};

// The last drawn frame, read back: straight RGBA rows from top to bottom.
struct Pixels {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

class Window final : public Surface {
 public:
  // Opens the window with its own ImGui and GL contexts. Fails without a display.
  static Result<std::unique_ptr<Window>> Open(const WindowSettings& settings, std::shared_ptr<Fonts> fonts);
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Runs frames until the window is closed (by the user or by RequestClose).
  Result<> Run(const FrameHooks& hooks);
  // Ends Run after the current frame (UI thread).
  void RequestClose() { close_requested_ = true; }
  // Wakes the loop from any thread; coalesced, dropped after the window closed.
  std::shared_ptr<Waker> waker() const { return waker_; }
  Result<> SetTitle(const std::string& title);
  // The frame being drawn, read back; only from FrameHooks::rendered.
  Pixels ReadPixels() const;

  // For a platform facility that places a native view of its own in the window (the embedded
  // web view).
  SDL_Window* sdl_window() const;
  // A second event source serviced on the UI thread (the main loop of the toolkit behind an
  // embedded view): each Wake of the returned waker, from any thread, makes the loop call
  // `service` once; that draws no frame by itself. A later call replaces `service`; an empty
  // one detaches it.
  std::shared_ptr<Waker> AttachPump(std::function<void()> service);

  Fonts& fonts() override { return *fonts_; }
  Textures& textures() override { return *textures_; }

 private:
  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl, std::shared_ptr<Fonts> fonts);
  void UploadAtlas();
  void UpdateCursor();

  std::unique_ptr<Impl> impl_;
  std::shared_ptr<Fonts> fonts_;
  std::unique_ptr<Textures> textures_;
  std::shared_ptr<Waker> waker_;
  std::shared_ptr<Waker> pump_waker_;
  std::function<void()> pump_;
  int atlas_generation_ = -1;
  bool close_requested_ = false;
};

}  // namespace qb::workbench::platform
