/*
 * Starts opening an address through GIO without waiting and reports the outcome to a callback
 * later, and passes window queries on to the window itself.
 */
#include "gtk_page_host.hpp"

#include <gio/gio.h>

#include <utility>

#include "glib_handles.hpp"
#include "gtk_web_window.hpp"

namespace k7r::shell::gtk {
namespace {

using OpenDone = std::function<void(Expected<void, std::string>)>;

// Takes back the callback that open_address allocated, so it is freed on both the success and the
// failure path once it has run.
void opened(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<OpenDone> done(static_cast<OpenDone*>(data));
  GErrorPtr error;
  if (g_app_info_launch_default_for_uri_finish(result, out(error))) return (*done)({});
  (*done)(unexpected(std::string(error ? error->message : "unknown error")));
}

}  // namespace

void PageHost::open_address(const std::string& address, OpenDone done) {
  g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr, &opened,
                                          new OpenDone(std::move(done)));
}

std::optional<nlohmann::json> PageHost::query_window(Window& window, WindowQuery query) {
  // The cast is unchecked: it relies on the window being a WebWindow.
  return static_cast<WebWindow&>(window).query(query);
}

}  // namespace k7r::shell::gtk
