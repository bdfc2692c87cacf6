/*
 * Opens an SDL window with an OpenGL context and an ImGui context, and runs the loop that turns
 * events into frames. Window::Open builds the handles step by step into Impl, and the constructor
 * then uploads the glyph atlas and makes the two wakers. Run drains the event queue into the
 * pointer and key trackers, serves the wakers, and draws when the pacer allows. Drawing, uploading
 * and reading back all need this window's GL context current, and teardown has to free GL objects
 * before that context goes.
 */
#include "workbench/platform/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <GL/gl.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "base/files.h"

#include "workbench/platform/frame_pacer.h"
#include "workbench/platform/key_tracker.h"
#include "workbench/platform/pointer_tracker.h"

namespace qb::workbench::platform {

// Owns the SDL, GL and ImGui handles. Open can give up after any step, so the destructor tests
// each handle before it releases it.
struct Window::Impl {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  ImGuiContext* imgui = nullptr;
  Uint32 wake_event = 0;
  Uint32 pump_event = 0;  // the second event source's turn (AttachPump)
  bool backends = false;
  ImGuiMouseCursor cursor_shown = ImGuiMouseCursor_Arrow;
  // Filled by UpdateCursor when a shape is first wanted; freed in the destructor.
  SDL_Cursor* cursors[ImGuiMouseCursor_COUNT] = {};
  GLuint font_texture = 0;
  PointerTracker pointer;
  KeyTracker keys;

  void TrackKeys(const SDL_Event& ev) {
    if (ev.type == SDL_KEYDOWN) {
      keys.Pressed(ev.key.keysym.scancode, ModsOf(ev.key.keysym.mod));
    } else if (ev.type == SDL_KEYUP) {
      keys.Released(ev.key.keysym.scancode);
    }
  }
  static KeyMods ModsOf(Uint16 mod) {
    return {(mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_ALT) != 0, (mod & KMOD_GUI) != 0};
  }

  // The X server's time of a left press, which SDL's own event leaves out.
  void StampPress(const SDL_Event& ev) {
    const SDL_SysWMmsg* msg = ev.syswm.msg;
    if (msg == nullptr || msg->subsystem != SDL_SYSWM_X11) return;
    const XEvent& x = msg->msg.x11.event;
    // X times are 32-bit values held in a wider type, so the cast loses nothing.
    if (x.type == ButtonPress && x.xbutton.button == Button1) pointer.Stamped(static_cast<uint32_t>(x.xbutton.time));
  }

  void TrackPointer(const SDL_Event& ev) {
    if (ev.type == SDL_MOUSEMOTION) {
      pointer.Moved(static_cast<float>(ev.motion.x), static_cast<float>(ev.motion.y));
    } else if (ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP) {
      float x = static_cast<float>(ev.button.x), y = static_cast<float>(ev.button.y);
      // Other buttons only report where the pointer is; presses and releases are tracked for the
      // left one alone.
      if (ev.button.button != SDL_BUTTON_LEFT) {
        pointer.Moved(x, y);
      } else if (ev.type == SDL_MOUSEBUTTONDOWN) {
        pointer.Pressed(x, y);
      } else {
        pointer.Released(x, y);
      }
    } else if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_LEAVE) {
      pointer.Left();
    } else if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_ENTER) {
      pointer.Entered();
    }
  }

  // Releases in the reverse order of Open: the texture while its GL context lives, the back ends
  // before the ImGui context they belong to, the GL context before its window, and SDL last.
  ~Impl() {
    for (SDL_Cursor* c : cursors) {
      if (c) SDL_FreeCursor(c);
    }
    if (font_texture) glDeleteTextures(1, &font_texture);
    if (imgui) {
      ImGui::SetCurrentContext(imgui);
      if (backends) {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
      }
      ImGui::DestroyContext(imgui);
    }
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

namespace {

Error SdlError(std::string_view step) { return Errorf("window: %s failed: %s", step, SDL_GetError()); }

}  // namespace

Result<std::unique_ptr<Window>> Window::Open(const WindowSettings& s, std::shared_ptr<Fonts> fonts) {
  // With this hint the click that brings the window into focus also reaches the interface, instead
  // of being spent on the focus. The next one keeps SDL from asking the compositor to step aside
  // for this window.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    // The message is taken before SDL_Quit, since SDL's error text may not outlast later SDL
    // calls.
    Error err = SdlError("start the video system");
    SDL_Quit();
    return Fail(err);
  }
  auto impl = std::make_unique<Impl>();
  // Without a desktop SDL falls back to drivers that draw nowhere; a window nobody can see or
  // close would hang the program, so they count as no display unless asked for by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  std::string_view name = driver ? driver : "";
  if ((name == "offscreen" || name == "dummy") && Getenv("SDL_VIDEODRIVER").empty()) {
    return Fail(Errorf("window: no display to open the window on (video driver %s)", std::string(name)));
  }
  // Reserves two consecutive event numbers and returns the first; the pump event is the one after
  // it.
  impl->wake_event = SDL_RegisterEvents(2);
  // The display's own events, for the times of presses (see PointerTracker).
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  impl->pump_event = impl->wake_event + 1;
  // SDL reads these attributes when it creates the window and the context, so they come before
  // both. Version 3.2 core goes with the "#version 150" shaders asked for below.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  impl->window = SDL_CreateWindow(s.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, s.width, s.height,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!impl->window) return Fail(SdlError("open the window"));
  // Both sides must be positive; with only one set, no minimum applies.
  if (s.min_width > 0 && s.min_height > 0) SDL_SetWindowMinimumSize(impl->window, s.min_width, s.min_height);
  // The byte count must match the size exactly: an icon_size of 32 needs 32 * 32 * 4 = 4096 bytes.
  // Otherwise the window opens without the icon.
  if (s.icon_size > 0 && s.icon_rgba.size() == static_cast<size_t>(s.icon_size) * static_cast<size_t>(s.icon_size) * 4) {
    // The surface borrows the bytes of the settings rather than copying them; SDL_SetWindowIcon
    // makes its own copy, so the surface can go right after.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(s.icon_rgba.data()), s.icon_size, s.icon_size,
                                                           32, s.icon_size * 4, SDL_PIXELFORMAT_RGBA32);
    if (icon) {
      SDL_SetWindowIcon(impl->window, icon);
      SDL_FreeSurface(icon);
    }
  }
  impl->gl = SDL_GL_CreateContext(impl->window);
  if (!impl->gl) return Fail(SdlError("create the OpenGL context"));
  SDL_GL_MakeCurrent(impl->window, impl->gl);
  SDL_GL_SetSwapInterval(1);

  impl->imgui = NewImGuiContext(*fonts);
  // The double-click time SDL counts its clicks with, when one is set for it.
  if (const char* ms = SDL_GetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME); ms && std::atoi(ms) > 0) {
    // SDL counts in milliseconds and ImGui in seconds: "400" becomes 0.4.
    ImGui::GetIO().MouseDoubleClickTime = static_cast<float>(std::atoi(ms)) / 1000.0f;
  }
  if (!ImGui_ImplSDL2_InitForOpenGL(impl->window, impl->gl) || !ImGui_ImplOpenGL3_Init("#version 150")) {
    return Fail(Error("window: the drawing back end did not start"));
  }
  impl->backends = true;
  SDL_GL_MakeCurrent(impl->window, impl->gl);
  // The back end makes its shader and an RGBA copy of the atlas; the atlas is kept as a
  // one-channel texture instead (UploadAtlas), a quarter of the memory.
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Window>(new Window(std::move(impl), std::move(fonts)));
}

// Needs the GL context current, as Open leaves it, for the atlas upload. The wakers capture just
// an event number, not the window, because other threads may hold them longer than the window
// lives.
Window::Window(std::unique_ptr<Impl> impl, std::shared_ptr<Fonts> fonts)
    : impl_(std::move(impl)), fonts_(std::move(fonts)), textures_(NewGlTextures()) {
  UploadAtlas();
  Uint32 type = impl_->wake_event;
  waker_ = std::make_shared<Waker>([type] {
    SDL_Event e{};
    e.type = type;
    SDL_PushEvent(&e);
  });
  Uint32 pump = impl_->pump_event;
  pump_waker_ = std::make_shared<Waker>([pump] {
    SDL_Event e{};
    e.type = pump;
    SDL_PushEvent(&e);
  });
}

// The wakers close first, so that no thread posts to an SDL that has shut down. Then the context
// is made current and textures_ freed, because impl_ takes the GL context with it.
Window::~Window() {
  waker_->Close();
  pump_waker_->Close();
  ImGui::SetCurrentContext(impl_->imgui);
  SDL_GL_MakeCurrent(impl_->window, impl_->gl);
  textures_.reset();
  impl_.reset();
}

SDL_Window* Window::sdl_window() const { return impl_->window; }

// Each call returns the same waker; what changes is the function that Run calls for it.
std::shared_ptr<Waker> Window::AttachPump(std::function<void()> service) {
  pump_ = std::move(service);
  return pump_waker_;
}

Result<> Window::SetTitle(const std::string& title) {
  SDL_SetWindowTitle(impl_->window, title.c_str());
  return {};
}

// Called before every frame, and returns at once while the atlas generation is the one last
// uploaded.
void Window::UploadAtlas() {
  if (atlas_generation_ == fonts_->Generation()) return;
  ImFontAtlas* atlas = fonts_->Atlas();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas->GetTexDataAsAlpha8(&pixels, &w, &h);
  if (impl_->font_texture == 0) glGenTextures(1, &impl_->font_texture);
  // The texture bound before is remembered and bound again below, so the upload leaves other
  // drawing code's binding as it was.
  GLint last = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
  glBindTexture(GL_TEXTURE_2D, impl_->font_texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // Rows are packed one byte per pixel. With GL's default alignment of 4, a width of 510 would be
  // read as 512 bytes per row and the glyphs would come out slanted.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
  // Read as white with the coverage as alpha, as the renderer expects of the font texture.
  const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
  atlas->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(impl_->font_texture)));
  // Drops the RGBA copy made while the back end started. The pointer is cleared so that ImGui does
  // not use or free it again.
  if (atlas->TexPixelsRGBA32) {
    IM_FREE(atlas->TexPixelsRGBA32);
    atlas->TexPixelsRGBA32 = nullptr;
  }
  atlas_generation_ = fonts_->Generation();
}

void Window::UpdateCursor() {
  ImGuiMouseCursor want = ImGui::GetMouseCursor();
  if (want == impl_->cursor_shown) return;
  impl_->cursor_shown = want;
  // Hiding is undone by the SDL_ShowCursor at the end, once another shape is wanted.
  if (want == ImGuiMouseCursor_None) {
    SDL_ShowCursor(SDL_FALSE);
    return;
  }
  // The kit marks busy areas with NotAllowed: they show the wait cursor.
  static const SDL_SystemCursor kShapes[ImGuiMouseCursor_COUNT] = {
      SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,    SDL_SYSTEM_CURSOR_SIZEALL,
      SDL_SYSTEM_CURSOR_SIZENS,   SDL_SYSTEM_CURSOR_SIZEWE,   SDL_SYSTEM_CURSOR_SIZENESW,
      SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_HAND,     SDL_SYSTEM_CURSOR_WAIT};
  if (want < 0 || want >= ImGuiMouseCursor_COUNT) want = ImGuiMouseCursor_Arrow;
  // A reference into the array, so a cursor created here is kept for the next time.
  SDL_Cursor*& cursor = impl_->cursors[want];
  if (!cursor) cursor = SDL_CreateSystemCursor(kShapes[want]);
  if (cursor) SDL_SetCursor(cursor);
  SDL_ShowCursor(SDL_TRUE);
}

// Each round waits, empties the queue, serves the pump, then the wake hook, and draws at most one
// frame. Returns an error only when rebuilding the fonts fails.
Result<> Window::Run(const FrameHooks& hooks) {
  using Clock = FramePacer::Clock;
  ImGui::SetCurrentContext(impl_->imgui);
  SDL_GL_MakeCurrent(impl_->window, impl_->gl);
  FramePacer pacer;
  // Clears an earlier close, so Run can be called again; a RequestClose made before Run has no
  // effect.
  close_requested_ = false;
  while (!close_requested_) {
    auto wait = pacer.WaitFor(Clock::now());
    SDL_Event ev;
    // Blocks without limit, waits up to the given time, or just polls: a count of 12 waits at most
    // 12 ms, a count of 0 returns at once.
    int got = wait == FramePacer::kForever ? SDL_WaitEvent(&ev)
              : wait.count() > 0             ? SDL_WaitEventTimeout(&ev, static_cast<int>(wait.count()))
                                             : SDL_PollEvent(&ev);
    bool woke = false;
    bool pumped = false;
    // Takes everything queued before drawing, so a burst of mouse moves costs one frame, and
    // repeated wake or pump events become one call each.
    while (got) {
      if (ev.type == impl_->wake_event) {
        woke = true;
      } else if (ev.type == impl_->pump_event) {
        pumped = true;
      } else if (ev.type == SDL_SYSWMEVENT) {
        impl_->StampPress(ev);  // the display's own event, shown again as SDL's after it
      } else {
        ImGui_ImplSDL2_ProcessEvent(&ev);
        impl_->TrackPointer(ev);
        impl_->TrackKeys(ev);
        pacer.OnInput();
        if (ev.type == SDL_QUIT ||
            (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE &&
             ev.window.windowID == SDL_GetWindowID(impl_->window))) {
          close_requested_ = true;
        }
      }
      got = SDL_PollEvent(&ev);
    }
    // Served before the close check: a pump event that arrives together with a close still runs,
    // and a close requested by the service takes effect at once. The wake hook is skipped in that
    // case.
    if (pumped) {
      pump_waker_->Taken();
      if (pump_) pump_();
    }
    if (close_requested_) break;
    if (woke) {
      waker_->Taken();
      if (hooks.wake) hooks.wake();
      pacer.Owe(2);
    }
    // An event can end the wait early, so the pacer is asked again; if time remains before the
    // next frame, the loop goes back to waiting.
    if (!pacer.ShouldDraw() || pacer.WaitFor(Clock::now()).count() > 0) continue;

    const auto started = Clock::now();
    // Comes before any drawing, so glyphs baked after the last frame are in the texture when this
    // one uses them.
    UploadAtlas();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    // The trackers write after the SDL back end has filled io and before ImGui::NewFrame reads it,
    // so their state is what the frame sees. ImGui::NewFrame adds DeltaTime to its clock, so the
    // sum is this frame's own time: 10.0 plus 0.016 gives 10.016.
    impl_->pointer.Apply(io, ImGui::GetTime() + static_cast<double>(io.DeltaTime));
    impl_->keys.Apply(io, Impl::ModsOf(static_cast<Uint16>(SDL_GetModState())));
    io.FontDefault = fonts_->Default();
    // Applied last, so the hook can override what the trackers set.
    if (hooks.input) hooks.input->Apply(io);
    ImGui::NewFrame();
    Redraw next = hooks.draw ? hooks.draw() : Redraw::kIdle;
    ImGui::Render();
    int fb_w = 0, fb_h = 0;
    // The size in pixels, which can exceed the window's: 800x600 on a display scaled by 2 may give
    // 1600x1200.
    SDL_GL_GetDrawableSize(impl_->window, &fb_w, &fb_h);
    glViewport(0, 0, fb_w, fb_h);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Must run before the swap, after which the back buffer that ReadPixels reads is undefined.
    if (hooks.rendered) hooks.rendered();
    SDL_GL_SwapWindow(impl_->window);
    UpdateCursor();
    // Done once the frame is on its way to the screen, since its draw data still refers to the old
    // glyph positions.
    if (fonts_->RebuildPending()) {
      if (auto rebuilt = fonts_->Rebuild(); !rebuilt) return Fail(rebuilt.error());
      next = Redraw::kSettle;  // the next frame draws the characters just baked
    }
    pacer.Drawn(started, next);
  }
  return {};
}

// Needs the GL context current and a finished frame in the back buffer. A drawable without area
// gives an empty rgba.
Pixels Window::ReadPixels() const {
  Pixels p;
  SDL_GL_GetDrawableSize(impl_->window, &p.width, &p.height);
  if (p.width <= 0 || p.height <= 0) return p;
  std::vector<uint8_t> raw(static_cast<size_t>(p.width) * static_cast<size_t>(p.height) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, p.width, p.height, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
  p.rgba.resize(raw.size());
  size_t row = static_cast<size_t>(p.width) * 4;
  for (int y = 0; y < p.height; ++y) {
    // GL returns the bottom row first, so rows are copied in reverse: with a height of 3, row 0 of
    // the result comes from row 2 of raw.
    std::copy_n(raw.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(p.height - 1 - y) * row), row,
                p.rgba.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y) * row));
  }
  return p;
}

}  // namespace qb::workbench::platform
