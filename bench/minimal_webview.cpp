// The smallest program shaped like the updater, as a yardstick for bench/run-gui.sh: a hidden
// 800x500 main window and a visible, undecorated, centred 400x200 splash window, each with a
// web view; the splash view is created with the main view as its "related-view", so both share
// one web process. Tiny pages come from an in-memory "app" scheme. The main page posts "ready"
// as soon as its script runs, and "handover" 4 s later; the hand-over destroys the splash window
// and shows the main window, as the updater does.
//
// With --unrelated the splash view gets its own web process instead (same context, no
// "related-view"): the control that shows what the sharing saves.
//
// Lines on standard output (flushed):
//   main page load-finished        the main view's load-finished signal
//   main page ready                the main page's script has run
//   Closing splashscreen and showing main window
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char MAIN_PAGE[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>main</title></head>
<body><h1>Main</h1><p>A tiny page.</p>
<script>
  window.webkit.messageHandlers.bench.postMessage('ready');
  setTimeout(() => window.webkit.messageHandlers.bench.postMessage('handover'), 4000);
</script></body></html>)";

constexpr char SPLASH_PAGE[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>splash</title></head>
<body style="margin:0;background:#222;color:#eee"><p>Loading...</p></body></html>)";

struct Program {
  GtkWidget* main_window = nullptr;
  GtkWidget* splash_window = nullptr;
};

void say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* body = std::strcmp(path, "/splash.html") == 0 ? SPLASH_PAGE : MAIN_PAGE;
  GInputStream* stream = g_memory_input_stream_new_from_data(body, std::strlen(body), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(body)));
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* program = static_cast<Program*>(data);
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  if (std::strcmp(text, "ready") == 0) {
    say("main page ready");
  } else if (std::strcmp(text, "handover") == 0) {
    say("Closing splashscreen and showing main window");
    gtk_widget_show(program->main_window);
    if (program->splash_window != nullptr) {
      gtk_widget_destroy(program->splash_window);
      program->splash_window = nullptr;
    }
  }
  g_free(text);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) say("main page load-finished");
}

GtkWidget* window_with(WebKitWebView* view, int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Program program;

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), &program);
  auto* main_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                 "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_signal_connect(main_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  program.main_window = window_with(main_view, 800, 500);
  gtk_window_set_title(GTK_WINDOW(program.main_window), "minimal main");
  g_signal_connect(program.main_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(main_view, "app://localhost/index.html");

  const bool unrelated = argc > 1 && std::strcmp(argv[1], "--unrelated") == 0;
  auto* splash_view = WEBKIT_WEB_VIEW(
      unrelated ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr)
                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main_view, nullptr));
  program.splash_window = window_with(splash_view, 400, 200);
  gtk_window_set_title(GTK_WINDOW(program.splash_window), "minimal splash");
  gtk_window_set_decorated(GTK_WINDOW(program.splash_window), FALSE);
  gtk_window_set_position(GTK_WINDOW(program.splash_window), GTK_WIN_POS_CENTER);
  webkit_web_view_load_uri(splash_view, "app://localhost/splash.html");
  gtk_widget_show(program.splash_window);

  gtk_main();
  return 0;
}
