// The embedded web view on WebKitGTK 4.1 (GTK 3 on X11), built as the module the window loads.
//
// Each view is a borderless GTK window holding a WebKitWebView, whose X11 window is made a
// child of the program's window and laid over the area the dialog gives it. Each view has an
// ephemeral web context of its own with WebKit's sandbox on: its cookies and cache, and its web
// and network processes, end with it. GTK's main context is serviced from the window's loop
// (GlibPump). Everything here runs on the UI thread.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "workbench/platform/web_view_module.h"
#include "workbench/platform/web_view_pump.h"
#include "workbench/platform/web_view_rules.h"

namespace qb::workbench::platform::webview {
namespace {

// A web context of its own: nothing is kept on disk, nothing is shared with another view, and
// its processes run in WebKit's sandbox.
WebKitWebContext* NewPrivateContext() {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return context;
}

WebKitWebView* NewWebView(WebKitWebContext* context) {
  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
               "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
               "enable-write-console-messages-to-stdout", FALSE, nullptr);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view);
  return view;
}

// Ends `view` after taking back the handlers connected with `data`, so none runs on the way.
void DestroyWebView(WebKitWebView*& view, gpointer data) {
  if (!view) return;
  g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
  view = nullptr;
}

class GtkEngine;

class GtkWebView final : public WebView {
 public:
  GtkWebView(GtkEngine* engine, std::string url);
  ~GtkWebView() override { Close(); }
  GtkWebView(const GtkWebView&) = delete;
  GtkWebView& operator=(const GtkWebView&) = delete;

  void Close() override;
  void Place(const ViewArea& area) override;
  State state() const override { return state_; }

  // The engine is going: the view ends and stays inert.
  void Orphan();

 private:
  void SetState(State s);
  void ShowIfPlaced();
  void Focus();
  bool Follow(WebKitPolicyDecision* decision, NavigationKind kind, const char* uri);

  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self);
  static void OnProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean OnKey(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean OnPress(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static gboolean OnPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
  static void OnWindowGone(GtkWidget*, gpointer self);

  GtkEngine* engine_;
  std::string url_;
  State state_ = State::kLoading;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  bool placed_ = false, shown_ = false;
  int x_ = 0, y_ = 0, w_ = 1, h_ = 1;  // in the window's pixels
};

class GtkEngine final : public Engine {
 public:
  explicit GtkEngine(Embedding embedding) : e_(std::move(embedding)) {}
  ~GtkEngine() override;
  GtkEngine(const GtkEngine&) = delete;
  GtkEngine& operator=(const GtkEngine&) = delete;

  // Starts GTK on the display and the main context's pump.
  bool Start(std::string* why);

  void Service() override {
    if (pump_) pump_->Service();
  }
  std::unique_ptr<WebView> Open(const std::string& url) override;

  const Embedding& embedding() const { return e_; }
  Display* xdisplay() const { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }
  void Kick() {
    if (pump_) pump_->Kick();
  }
  void Forget(GtkWebView* view) { std::erase(views_, view); }

 private:
  Embedding e_;
  std::unique_ptr<GlibPump> pump_;
  std::vector<GtkWebView*> views_;
};

// --- the view ---

GtkWebView::GtkWebView(GtkEngine* engine, std::string url) : engine_(engine), url_(std::move(url)) {
  context_ = NewPrivateContext();
  view_ = NewWebView(context_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnProcessEnded), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(OnPermission), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(OnPress), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window_), w_, h_);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(OnWindowGone), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // The GTK window's X11 window becomes a child of the program's window before it is ever
  // shown, so no window manager takes it for a window of its own.
  gtk_widget_realize(window_);
  ::Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(window_));
  XReparentWindow(engine_->xdisplay(), xid, engine_->embedding().window, 0, 0);
  XFlush(engine_->xdisplay());

  webkit_web_view_load_uri(view_, url_.c_str());
  engine_->Kick();
}

void GtkWebView::Close() {
  if (!engine_) return;
  GtkEngine* engine = engine_;
  engine->Forget(this);
  Orphan();
  engine->Kick();
}

void GtkWebView::Orphan() {
  if (!engine_) return;
  engine_ = nullptr;
  DestroyWebView(view_, this);
  if (window_) {
    g_signal_handlers_disconnect_matched(window_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    gtk_widget_destroy(window_);
    window_ = nullptr;
  }
  if (context_) g_object_unref(context_);
  context_ = nullptr;
}

void GtkWebView::Place(const ViewArea& area) {
  if (!engine_ || !window_) return;
  int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  int x = static_cast<int>(std::lround(area.x)), y = static_cast<int>(std::lround(area.y));
  int w = std::max(1, static_cast<int>(std::lround(area.w))), h = std::max(1, static_cast<int>(std::lround(area.h)));
  if (placed_ && x == x_ && y == y_ && w == w_ && h == h_) return;
  placed_ = true;
  x_ = x, y_ = y, w_ = w, h_ = h;
  gtk_window_move(GTK_WINDOW(window_), x_ / scale, y_ / scale);
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, w_ / scale), std::max(1, h_ / scale));
  ShowIfPlaced();
  engine_->Kick();
}

void GtkWebView::SetState(State s) {
  if (state_ == s) return;
  state_ = s;
  if (s == State::kShowing) ShowIfPlaced();
  if (engine_) engine_->embedding().redraw();
}

void GtkWebView::ShowIfPlaced() {
  if (shown_ || !placed_ || !window_ || state_ != State::kShowing) return;
  shown_ = true;
  gtk_widget_show(window_);
  Focus();
}

// The keyboard goes to the page while it shows: typing reaches its fields, and Escape reaches
// the view, which closes the dialog.
void GtkWebView::Focus() {
  if (!engine_ || !shown_ || !window_) return;
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(engine_->xdisplay(), gdk_x11_window_get_xid(gtk_widget_get_window(window_)), RevertToParent, CurrentTime);
  gdk_x11_display_error_trap_pop_ignored(display);  // not viewable (the window is minimised)
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  engine_->Kick();
}

bool GtkWebView::Follow(WebKitPolicyDecision* decision, NavigationKind kind, const char* uri) {
  std::string url = uri ? uri : "";
  switch (JudgeNavigation(url_, kind, url)) {
    case NavigationVerdict::kStay: return false;  // WebKit goes on
    case NavigationVerdict::kBrowser:
      webkit_policy_decision_ignore(decision);
      if (engine_) engine_->embedding().open_in_browser(url);
      return true;
    case NavigationVerdict::kDrop: webkit_policy_decision_ignore(decision); return true;
  }
  return false;
}

gboolean GtkWebView::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  auto* v = static_cast<GtkWebView*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      NavigationKind kind = NavigationKind::kLoaded;
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        kind = NavigationKind::kNewWindow;
      } else {
        switch (webkit_navigation_action_get_navigation_type(action)) {
          case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
          case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
          case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: kind = NavigationKind::kFollowed; break;
          default: break;
        }
      }
      return v->Follow(decision, kind, uri);
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
        const char* uri = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
        return v->Follow(decision, NavigationKind::kMainDocument, uri);
      }
      // What the view cannot show would be a download: nothing is saved from the view.
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default: return FALSE;
  }
}

void GtkWebView::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* v = static_cast<GtkWebView*>(self);
  if (event == WEBKIT_LOAD_STARTED && v->engine_ && v->engine_->embedding().fault == "open") {
    webkit_web_view_terminate_web_process(view);
    return;
  }
  if (event == WEBKIT_LOAD_COMMITTED && v->state_ == State::kLoading) v->SetState(State::kShowing);
}

gboolean GtkWebView::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self) {
  auto* v = static_cast<GtkWebView*>(self);
  // A navigation the view turned away ends as a cancelled load; only the page itself failing
  // to arrive counts.
  bool turned_away = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                     g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  if (!turned_away && v->state_ == State::kLoading) v->SetState(State::kFailed);
  return FALSE;
}

void GtkWebView::OnProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  static_cast<GtkWebView*>(self)->SetState(State::kFailed);
}

gboolean GtkWebView::OnKey(GtkWidget*, GdkEventKey* event, gpointer self) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  static_cast<GtkWebView*>(self)->SetState(State::kDismissed);
  return TRUE;
}

gboolean GtkWebView::OnPress(GtkWidget*, GdkEventButton*, gpointer self) {
  static_cast<GtkWebView*>(self)->Focus();
  return FALSE;
}

// The program's window went first (its X11 window was destroyed with ours inside): the page
// can no longer show.
void GtkWebView::OnWindowGone(GtkWidget*, gpointer self) {
  auto* v = static_cast<GtkWebView*>(self);
  v->window_ = nullptr;
  v->SetState(State::kFailed);
}

// No menu of the engine's own: it would offer to open links in new windows and to reload.
gboolean GtkWebView::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;
}

// The page gets no camera, microphone, location, notifications or the like.
gboolean GtkWebView::OnPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// --- the engine ---

GtkEngine::~GtkEngine() {
  std::vector<GtkWebView*> views;
  views.swap(views_);
  for (GtkWebView* v : views) v->Orphan();
  pump_.reset();
}

bool GtkEngine::Start(std::string* why) {
  // The program keeps the C locale; GTK only ever sees the X11 display the window is on.
  gtk_disable_setlocale();
  gdk_set_allowed_backends("x11");
  std::string display_arg = "--display=" + e_.display;
  char name[] = "quillbridge";
  std::vector<char*> args = {name, display_arg.data(), nullptr};
  int argc = 2;
  char** argv = args.data();
  if (!gtk_init_check(&argc, &argv) || !GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    *why = "GTK cannot open the X11 display " + e_.display;
    return false;
  }
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", e_.dark ? TRUE : FALSE, nullptr);
  pump_ = std::make_unique<GlibPump>(g_main_context_default(), e_.wake);
  if (!pump_->error().empty()) {
    *why = pump_->error();
    pump_.reset();
    return false;
  }
  return true;
}

std::unique_ptr<WebView> GtkEngine::Open(const std::string& url) {
  auto view = std::make_unique<GtkWebView>(this, url);
  views_.push_back(view.get());
  return view;
}

}  // namespace
}  // namespace qb::workbench::platform::webview

extern "C" __attribute__((visibility("default"))) qb::workbench::platform::webview::Engine* qb_web_view_start(
    const qb::workbench::platform::webview::Embedding& embedding, std::string* why) {
  auto engine = std::make_unique<qb::workbench::platform::webview::GtkEngine>(embedding);
  if (!engine->Start(why)) return nullptr;
  return engine.release();
}
