#include "gio_logind_inhibitor.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <memory>

#include "glib_handles.hpp"

namespace k7r::shell::gtk {

namespace {

constexpr const char* LOGIND_NAME = "org.freedesktop.login1";
constexpr const char* LOGIND_PATH = "/org/freedesktop/login1";
constexpr const char* LOGIND_MANAGER = "org.freedesktop.login1.Manager";
constexpr const char* INHIBITED = "sleep:shutdown:idle";
constexpr const char* INHIBIT_MODE = "block";
// A login manager that does not answer must not hold up the update for long.
constexpr int CALL_TIMEOUT_MS = 3000;

using GVariantPtr = UniqueHandle<GVariant, g_variant_unref>;

// The open lock: closing its descriptor gives it back.
class LogindInhibitor final : public SessionInhibitor {
 public:
  explicit LogindInhibitor(int fd) : fd_(fd) {}
  ~LogindInhibitor() override { close(fd_); }
  LogindInhibitor(const LogindInhibitor&) = delete;
  LogindInhibitor& operator=(const LogindInhibitor&) = delete;

 private:
  int fd_;
};

// A connection of its own, closed when done: the shared system-bus connection ends the
// process should the bus go away, in the middle of an update too.
class PrivateBus {
 public:
  explicit PrivateBus(GDBusConnection* connection) : connection_(connection) {}
  ~PrivateBus() {
    if (connection_ == nullptr) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  GDBusConnection* get() const { return connection_; }

 private:
  GDBusConnection* connection_;
};

ShellError failure(const char* what, const GErrorPtr& error) {
  return {std::string(what) + ": " + (error ? error->message : "no reason given")};
}

bool nobody_answers(const GErrorPtr& error) {
  return g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
         g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

}  // namespace

SessionInhibition inhibit_with_logind(const std::string& who, const std::string& why) {
  GErrorPtr error;
  const GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, out(error)));
  if (!address) return unexpected(failure("no system bus", error));
  const PrivateBus bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, out(error)));
  if (bus.get() == nullptr) return unexpected(failure("the system bus cannot be reached", error));

  GUnixFDList* raw_fds = nullptr;
  const GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
      bus.get(), LOGIND_NAME, LOGIND_PATH, LOGIND_MANAGER, "Inhibit",
      g_variant_new("(ssss)", INHIBITED, who.c_str(), why.c_str(), INHIBIT_MODE),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &raw_fds, nullptr,
      out(error)));
  const auto fds = GObjectRef<GUnixFDList>::adopt(raw_fds);
  if (!reply) {
    return unexpected(failure(
        nobody_answers(error) ? "no login manager answers" : "the login manager refused", error));
  }
  gint32 index = -1;
  g_variant_get(reply.get(), "(h)", &index);
  const int fd = fds ? g_unix_fd_list_get(fds.get(), index, out(error)) : -1;
  if (fd < 0) return unexpected(failure("the login manager sent no lock", error));
  return std::make_unique<LogindInhibitor>(fd);
}

}  // namespace k7r::shell::gtk
