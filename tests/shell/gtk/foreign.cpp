// Puts a page that is not one of the application's own into the fixture's window, through
// the toolkit (no page of ours can get there), to show that the shell's origin check refuses
// it on its own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "k7r/output.hpp"
#include "pages.hpp"

namespace fixture {
namespace {

constexpr const char* FOREIGN_PAGE = R"(<!doctype html><html><head><title>foreign</title>
<script>
(async () => {
  const results = await Promise.allSettled([
    window.k7rShell.invoke("report", { line: "the foreign page got through" }),
    window.k7rShell.app.name(),
  ]);
  document.title = "done " + JSON.stringify(results.map((r) => r.status + ": " + (r.reason ?? r.value)));
})();
</script></head><body>foreign</body></html>)";

void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // Once the application's own page has loaded, it is replaced by one without an address
  // (about:blank).
  if (event != WEBKIT_LOAD_FINISHED || !g_str_has_prefix(webkit_web_view_get_uri(view), "app:")) {
    return;
  }
  webkit_web_view_load_html(view, FOREIGN_PAGE, nullptr);
}

void title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  const char* title = webkit_web_view_get_title(view);
  if (title == nullptr || !g_str_has_prefix(title, "done ")) return;
  k7r::write_line(std::string("foreign page at ") + webkit_web_view_get_uri(view) + ": " + title);
  auto& app = *static_cast<k7r::shell::Application*>(data);
  if (auto* window = app.window("main")) (void)window->queue_close();
}

}  // namespace

k7r::Expected<void, std::string> load_foreign_page(k7r::shell::Application& app) {
  WebKitWebView* view = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (g_strcmp0(gtk_window_get_title(window), "Foreign") != 0) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(toplevels);
  if (view == nullptr) return k7r::unexpected(std::string("no web view titled Foreign"));
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(title_changed), &app);
  return {};
}

}  // namespace fixture
