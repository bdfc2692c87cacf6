// quillbridge-webview-probe --display=NAME: whether WebKit can show a page here. It starts GTK on
// the display and loads a page that runs a script in a web process of an ephemeral web context
// with WebKit's sandbox on, as the window's views do, then exits 0; otherwise it prints why and
// exits 1. WebKit ends the whole process when its sandbox cannot start (no user namespaces, a
// session bus it cannot reach), so the window asks this helper first and never risks itself.
// Everything the helper and WebKit say goes to standard output, where the window reads why.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The page's script proves that a web process runs it.
constexpr const char* kPage = "<!DOCTYPE html><title>loading</title><script>document.title = 'ran';</script>";
constexpr guint kLimitSeconds = 20;

struct Probe {
  int status = 1;
  std::string why;
  GMainLoop* loop = nullptr;

  void End(int s, std::string w) {
    status = s;
    why = std::move(w);
    g_main_loop_quit(loop);
  }
};

// The title the script sets reaches this process after the load has finished.
void OnTitle(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(view);
  if (title && std::strcmp(title, "ran") == 0) static_cast<Probe*>(data)->End(0, "");
}

gboolean OnFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  static_cast<Probe*>(data)->End(1, std::string("the page did not load: ") + error->message);
  return TRUE;
}

void OnProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  static_cast<Probe*>(data)->End(1, "the web process ended as it started");
}

gboolean OnLimit(gpointer data) {
  static_cast<Probe*>(data)->End(1, "no web process ran the page in time");
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  ::dup2(STDOUT_FILENO, STDERR_FILENO);
  setvbuf(stdout, nullptr, _IONBF, 0);
  gtk_disable_setlocale();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::puts("GTK cannot open the X11 display");
    return 1;
  }
  Probe probe;
  probe.loop = g_main_loop_new(nullptr, FALSE);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  g_object_ref_sink(view);
  g_signal_connect(view, "notify::title", G_CALLBACK(OnTitle), &probe);
  g_signal_connect(view, "load-failed", G_CALLBACK(OnFailed), &probe);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnProcessEnded), &probe);
  g_timeout_add_seconds(kLimitSeconds, OnLimit, &probe);
  webkit_web_view_load_html(view, kPage, "about:blank");
  g_main_loop_run(probe.loop);
  g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &probe);
  gtk_widget_destroy(GTK_WIDGET(view));
  g_object_unref(view);
  g_object_unref(context);
  g_object_unref(data);
  if (probe.status != 0) std::printf("%s\n", probe.why.c_str());
  return probe.status;
}
