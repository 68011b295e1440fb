#include "gio_logind_inhibitor.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "glib_handles.hpp"

namespace k7r::shell::gtk {

namespace {

constexpr const char* LOGIND_NAME = "org.freedesktop.login1";
constexpr const char* LOGIND_PATH = "/org/freedesktop/login1";
constexpr const char* LOGIND_MANAGER = "org.freedesktop.login1.Manager";
// "handle-lid-switch" too: by default the login manager suspends on a closed lid whatever
// "sleep" locks say (LidSwitchIgnoreInhibited), and only this lock keeps it from doing so.
constexpr const char* INHIBITED = "sleep:shutdown:idle:handle-lid-switch";
constexpr const char* INHIBIT_MODE = "block";
// A system bus or login manager that does not answer must not hold up the update for long:
// everything from the connection to the answer, together, gets this long.
constexpr std::chrono::milliseconds BUS_LIMIT{3000};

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

// Cancels its cancellable once the limit has passed, from a thread of its own: the connection's
// handshake has no time-out of its own, and a bus that accepts the connection and never
// answers would hold it for good. Stopped and joined when it goes.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : end_(std::chrono::steady_clock::now() + limit),
        cancellable_(GObjectRef<GCancellable>::adopt(g_cancellable_new())),
        watch_([this] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_until(lock, end_, [this] { return done_; })) {
            g_cancellable_cancel(cancellable_.get());
          }
        }) {}
  ~Deadline() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    watch_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }
  bool passed(const GErrorPtr& error) const {
    return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
  }
  // What is left of the limit for the call, in milliseconds (at least 1: 0 would mean GIO's
  // default of 25 s, -1 none at all).
  int remaining_ms() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 1;
  }

 private:
  const std::chrono::steady_clock::time_point end_;
  const GObjectRef<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watch_;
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
  const Deadline deadline(BUS_LIMIT);
  const auto silent = [](const char* what) {
    return ShellError{std::string(what) + ": no answer within " +
                      std::to_string(BUS_LIMIT.count() / 1000) + " s"};
  };
  GErrorPtr error;
  const GCharPtr address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, deadline.cancellable(), out(error)));
  if (!address) return unexpected(failure("no system bus", error));
  const PrivateBus bus(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, deadline.cancellable(), out(error)));
  if (bus.get() == nullptr) {
    if (deadline.passed(error)) return unexpected(silent("the system bus does not answer"));
    return unexpected(failure("the system bus cannot be reached", error));
  }

  GUnixFDList* raw_fds = nullptr;
  const GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
      bus.get(), LOGIND_NAME, LOGIND_PATH, LOGIND_MANAGER, "Inhibit",
      g_variant_new("(ssss)", INHIBITED, who.c_str(), why.c_str(), INHIBIT_MODE),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, deadline.remaining_ms(), nullptr, &raw_fds,
      deadline.cancellable(), out(error)));
  const auto fds = GObjectRef<GUnixFDList>::adopt(raw_fds);
  if (!reply) {
    if (deadline.passed(error)) return unexpected(silent("no login manager answers"));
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
