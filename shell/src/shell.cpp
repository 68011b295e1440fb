// The rules every backend shares, applied before the backend's own operation runs.
#include "k7r/shell/shell.hpp"

#include <string>
#include <utility>

namespace k7r::shell {

// ---- Window ----

Status Window::show() {
  if (closed_impl()) return unexpected(window_closed_error());
  return show_impl();
}

Status Window::queue_close() {
  if (closed_impl()) return unexpected(window_closed_error());
  return queue_close_impl();
}

Status Window::set_inner_size(LogicalSize size) {
  if (closed_impl()) return unexpected(window_closed_error());
  // A side of 0 is refused and LARGEST_WINDOW_SIDE itself is accepted. A closed window reports
  // that it is closed, even when the size is wrong too.
  const auto fits = [](int side) { return side > 0 && side <= LARGEST_WINDOW_SIDE; };
  if (!fits(size.width) || !fits(size.height)) {
    return unexpected(ShellError{"the size " + std::to_string(size.width) + "x" +
                                 std::to_string(size.height) + " is outside 1.." +
                                 std::to_string(LARGEST_WINDOW_SIDE)});
  }
  return set_inner_size_impl(size);
}

// ---- Application ----

Status Application::on_ui_thread(const std::function<Status()>& fn) {
  // Set beforehand, so the caller gets this error when the loop has ended and fn is not called.
  // The lambda below uses result and fn by reference, so run_on_ui_thread_impl() must be done with
  // it when it returns.
  Status result = unexpected(loop_ended_error());
  run_on_ui_thread_impl([&] {
    if (!loop_ended_impl()) result = fn();
  });
  return result;
}

Status Application::register_shortcut(std::string_view accelerator, std::function<void()> handler) {
  return on_ui_thread([&]() -> Status {
    // Parsed inside the UI thread's task: once the loop has ended the caller gets that error, even
    // for an accelerator that does not parse.
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return unexpected(std::move(parsed.error()));
    return register_shortcut_impl(accelerator, parsed.value(), std::move(handler));
  });
}

Status Application::unregister_shortcut(std::string_view accelerator) {
  return on_ui_thread([&]() -> Status {
    auto parsed = parse_accelerator(accelerator);
    // The backend is not asked about an accelerator that does not parse.
    if (!parsed) return unexpected(std::move(parsed.error()));
    return unregister_shortcut_impl(accelerator, parsed.value());
  });
}

SessionInhibition Application::inhibit_session_end_impl(std::string_view /*reason*/) {
  return unexpected(ShellError{"this platform has no way to hold off sleep and shutdown"});
}

Status Application::emit(std::string_view event, const nlohmann::json& payload) {
  // The event and the payload are not copied for the task: the caller's own stay valid while this
  // call waits.
  return on_ui_thread([&] { return emit_impl(event, payload); });
}

}  // namespace k7r::shell
