/*
 * Starts the default application for an address through GIO without blocking, and passes the
 * outcome to the caller's callback.
 */
#include "gio_default_handler.hpp"

#include <gio/gio.h>

#include <memory>
#include <utility>

#include "glib_handles.hpp"

namespace k7r::shell::gtk {
namespace {

using OpenDone = std::function<void(Expected<void, std::string>)>;

// Takes back the callback allocated by open_in_default_handler(), so it is freed on success and on
// failure alike.
void opened(GObject*, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<OpenDone> done(static_cast<OpenDone*>(data));
  GErrorPtr error;
  if (g_app_info_launch_default_for_uri_finish(result, out(error))) return (*done)({});
  (*done)(unexpected(std::string(error ? error->message : "unknown error")));
}

}  // namespace

void open_in_default_handler(const std::string& address, OpenDone done) {
  g_app_info_launch_default_for_uri_async(address.c_str(), nullptr, nullptr, &opened,
                                          new OpenDone(std::move(done)));
}

}  // namespace k7r::shell::gtk
