/*
 * Runs the program's life for any backend: start-up, the event loop, the hooks and the end,
 * leaving the toolkit's work to the *_impl operations. run() calls start(), lets the loop run and
 * then calls end(); phase_ records how far this has come and decides whether events still reach
 * the hooks. The window list keeps closed windows too, so code that walks it to find or serve a
 * window asks closed_impl() first. Exit requests from pages, from recovery and from the last
 * window's closing meet in request_exit(), where the application may refuse. Global shortcuts are
 * kept here by combination, with an id that links each to its key grab.
 */
#include "backend_base.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "page_address.hpp"
#include "page_messages.hpp"
#include "reported_task.hpp"

namespace k7r::shell {

// Runs before anything is built. Having no icon is allowed, but only when both sides and the pixel
// data are absent; a 16x16 icon must bring exactly 1024 bytes.
Expected<void, std::string> check_config(const Config& config) {
  const Icon& icon = config.icon;
  const bool no_icon = icon.width <= 0 && icon.height <= 0 && icon.rgba.empty();
  // A negative side becomes a huge unsigned number here; the test below refuses it by its sign
  // before the byte count matters.
  const auto bytes =
      static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
  if (!no_icon && (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != bytes)) {
    return unexpected(std::string("the window icon is not width x height x 4 bytes of RGBA"));
  }
  const auto fits = [](int side) { return side > 0 && side <= LARGEST_WINDOW_SIDE; };
  for (const auto& window : config.windows) {
    if (!fits(window.size.width) || !fits(window.size.height)) {
      return unexpected("the window \"" + window.label + "\" cannot be created: its size " +
                        std::to_string(window.size.width) + "x" +
                        std::to_string(window.size.height) + " is outside 1.." +
                        std::to_string(LARGEST_WINDOW_SIDE));
    }
  }
  return {};
}

// The callbacks capture this, so the object must stay at its address for as long as pages_ and
// recovery_ may call them.
BackendBase::BackendBase(Config config, Hooks hooks)
    : config_(std::move(config)),
      hooks_(std::move(hooks)),
      pages_(*this, config_.package, host_,
             {.command = hooks_.command, .exit = [this](int code) { return request_exit(code); }}),
      recovery_({
          .busy = [this] { return busy(); },
          .reload = [this](Window& window) { reload_page(window); },
          .show_message =
              [this](const std::string& text, std::function<void()> dismissed) {
                show_message_impl(text, std::move(dismissed));
              },
          .repeat = [this](std::chrono::milliseconds interval,
                           std::function<bool()> tick) { repeat_impl(interval, std::move(tick)); },
          .exit = [this](int code) { return request_exit(code); },
      }) {}

// After run() or shut_down() this is a repeated call, so the steps in end() must bear being run
// twice.
BackendBase::~BackendBase() { end(); }

std::string BackendBase::start_refusal(const std::string& reason) {
  return "error while building the application: " + reason;
}

int BackendBase::refuse_start(const std::string& reason) {
  std::fprintf(stderr, "%s\n", start_refusal(reason).c_str());
  std::fflush(stderr);
  return 1;
}

// A failed start ends the pool and the queue before the refusal is shown, and returns status 1.
// With no window alive, an exit is requested first: if it is granted the loop is skipped, and if
// the application refuses it the loop runs without windows.
int BackendBase::run() {
  if (auto started = start(); !started) {
    end();
    const int status = refuse_start(started.error());
    show_start_refusal_impl(started.error());
    return status;
  }
  // Set only after start() has succeeded: until then window_event() and request_exit() do nothing,
  // so a window closed by the setup hook raises no event.
  phase_ = Phase::Running;
  // A configuration without windows, or whose windows all closed during setup, has nothing to
  // wait for.
  if (first_alive_window() != nullptr || !request_exit(0)) run_loop_impl();
  end();
  // request_exit() stored this before it stopped the loop.
  return exit_code_;
}

// The checks that need no toolkit come first, so a bad configuration is refused before
// build_impl() runs. The first error stops the sequence and leaves the clean-up to the caller,
// while a failed icon only prints a notice.
Expected<void, std::string> BackendBase::start() {
  if (auto checked = check_config(config_); !checked) return checked;
  if (auto allowed = pages_.allow_links(config_.link_pattern); !allowed) return allowed;
  if (auto started = pool_.start(WORKER_THREADS); !started) return started;
  if (auto built = build_impl(); !built) return built;
  if (!config_.icon.rgba.empty() && !set_icon_impl(config_.icon)) {
    std::fputs("the window icon cannot be made: the windows have the system's own\n", stderr);
    std::fflush(stderr);
  }
  for (const auto& window_config : config_.windows) {
    auto window = new_window_impl(window_config);
    // The back pointer and the place in the list are set before the window is made, so it can
    // already reach its backend, and one that fails to be made still has an owner.
    window->backend_ = this;
    windows_.push_back(std::move(window));
    if (auto made = make_window_impl(*windows_.back()); !made) {
      return unexpected("the window \"" + window_config.label +
                        "\" cannot be created: " + made.error());
    }
  }
  windows_made_impl();
  if (!hooks_.setup) return {};
  // An exception stops start-up like an error, with its text.
  try {
    return hooks_.setup(*this);
  } catch (const std::exception& error) {
    return unexpected(std::string(error.what()));
  } catch (...) {
    return unexpected(std::string("the setup hook ended with an exception"));
  }
}

Status BackendWindow::queue_close_impl() { return backend_->queue_close(*this); }

// Success means only that the close is queued. The task tests for a closed window when it runs, so
// of two queued closes the second does nothing.
Status BackendBase::queue_close(BackendWindow& window) {
  // Windows stay allocated until the backend goes, after its queue has ended.
  const bool queued = ui_->post([&window] {
    if (!window.closed_impl()) window.close_impl();
  });
  if (!queued) return unexpected(loop_ended_error());
  return {};
}

// The phase changes first, so that nothing which happens during the end reaches the event hooks.
// The join comes last: a worker may be waiting for the UI thread, which is busy here, and the
// queue has to end before that wait can finish.
void BackendBase::end() {
  phase_ = Phase::Ended;
  pool_.close();
  ui_->end();
  pool_.join();
}

// nullopt means that the address is not one of the app's; an app address without a resolver gets
// an empty asset instead.
std::optional<Asset> BackendBase::asset(std::string_view address) const {
  if (!is_app_address(address)) return std::nullopt;
  if (!config_.assets) return Asset{};
  return config_.assets(asset_path(address));
}

// end() goes first, so the destruction of the windows raises no Destroyed event and no exit
// request.
void BackendBase::shut_down() {
  end();
  for (const auto& window : windows_) destroy_window_impl(*window);
}

Window* BackendBase::first_alive_window() const {
  for (const auto& window : windows_) {
    if (!window->closed_impl()) return window.get();
  }
  return nullptr;
}

Window* BackendBase::window_impl(std::string_view label) {
  for (const auto& window : windows_) {
    if (!window->closed_impl() && window->label() == label) return window.get();
  }
  return nullptr;
}

// Returns true when the event is refused. Outside the running phase nothing is asked, so nothing
// is refused.
bool BackendBase::window_event(Window& window, WindowEventKind kind) {
  if (phase_ != Phase::Running || !hooks_.window_event) return false;
  WindowEvent event(kind);
  if (!run_reported([&] { hooks_.window_event(*this, window, event); }, "the window-event hook")) {
    // If the hook fails, a close request counts as refused and the window stays open; for other
    // kinds there is nothing to hold back.
    return kind == WindowEventKind::CloseRequested;
  }
  return event.refused();
}

// The hook hears of the window before the exit is considered. The window must already count as
// closed here, or the last one would still be found alive and no exit would be requested.
void BackendBase::window_destroyed(Window& window) {
  if (phase_ != Phase::Running) return;
  window_event(window, WindowEventKind::Destroyed);
  if (first_alive_window() == nullptr) request_exit(0);
}

// True means that the loop has been told to quit. A hook that fails counts as a refusal. The phase
// stays Running until end(), so a second request before then asks the hook again and may replace
// the code.
bool BackendBase::request_exit(int code) {
  if (phase_ != Phase::Running) return false;
  RunEvent event(RunEventKind::ExitRequested);
  if (hooks_.run_event &&
      !run_reported([&] { hooks_.run_event(*this, event); }, "the run-event hook")) {
    return false;
  }
  if (event.refused()) return false;
  exit_code_ = code;
  quit_loop_impl(code);
  return true;
}

bool BackendBase::busy() {
  if (!hooks_.busy) return false;
  // Not knowing, the program is kept running as if it were busy.
  bool busy = true;
  // The result can be ignored: when the hook throws, the assignment does not happen and true
  // stands.
  run_reported([&] { busy = hooks_.busy(*this); }, "the busy hook");
  return busy;
}

void BackendBase::page_loaded(Window& window) {
  // Only a page of the app's is told anything.
  if (window.closed_impl() || !is_app_address(shown_address_impl(window))) return;
  window_event(window, WindowEventKind::PageLoaded);
}

// Losses during start-up or after the end are dropped, since recovery may show messages, reload or
// ask for an exit.
void BackendBase::page_process_lost(Window& window, const PageProcessFailure& failure) {
  if (phase_ != Phase::Running || window.closed_impl()) return;
  recovery_.lost(window, failure);
}

// Recovery may call this some time after the loss, so the phase and the window are tested again.
void BackendBase::reload_page(Window& window) {
  if (phase_ != Phase::Running || window.closed_impl()) return;
  std::string address = shown_address_impl(window);
  // An app address is loaded again as it was, which keeps the page the user had reached. Any other
  // address gives way to the page configured under the window's label.
  if (!is_app_address(address)) {
    for (const auto& configured : config_.windows) {
      if (configured.label == window.label()) address = page_address(configured.page);
    }
  }
  load_page_impl(window, address);
}

// The script is built once and run in each open window that shows an app page. Success does not
// mean that a page received it; there may have been none.
Status BackendBase::emit_impl(std::string_view event, const nlohmann::json& payload) {
  const std::string script = event_script(event, payload);
  for (const auto& window : windows_) {
    if (window->closed_impl() || !is_app_address(shown_address_impl(*window))) continue;
    run_script_impl(*window, script);
  }
  return {};
}

// The grab comes before the record, so a refused combination leaves no entry behind.
Status BackendBase::register_shortcut_impl(std::string_view, const Accelerator& accelerator,
                                           std::function<void()> handler) {
  if (key_grabs_ == nullptr) {
    return unexpected(ShellError{"this backend has no global shortcuts"});
  }
  // The parsed form is compared, so "Ctrl+A" and "control+a" are the same combination.
  if (shortcuts_.contains(accelerator)) {
    return unexpected(ShellError{"the combination is already registered"});
  }
  const int id = next_shortcut_id_;
  if (auto grabbed = key_grabs_->grab(id, accelerator); !grabbed) {
    switch (grabbed.error().kind) {
      case KeyGrabRefusal::Kind::Taken:
        return unexpected(ShellError{"the combination is already taken by another application"});
      case KeyGrabRefusal::Kind::NoKey:
        return unexpected(ShellError{"the keyboard has no key for this combination"});
      case KeyGrabRefusal::Kind::Other:
        // Leaves the switch for the general message below, which carries the detail.
        break;
    }
    return unexpected(
        ShellError{"the combination cannot be registered: " + grabbed.error().detail});
  }
  // The id advances only after a successful grab: if 3 is refused, the next attempt uses 3 again.
  ++next_shortcut_id_;
  shortcuts_.emplace(accelerator, Shortcut{id, std::move(handler)});
  return {};
}

Status BackendBase::unregister_shortcut_impl(std::string_view, const Accelerator& accelerator) {
  if (key_grabs_ == nullptr) {
    return unexpected(ShellError{"this backend has no global shortcuts"});
  }
  const auto found = shortcuts_.find(accelerator);
  if (found == shortcuts_.end()) return unexpected(ShellError{"the combination is not registered"});
  // The grab is freed first, because erasing the entry would destroy the id it needs.
  key_grabs_->free(found->second.id);
  shortcuts_.erase(found);
  return {};
}

// The map is ordered by combination, so the id is searched for. An id that is no longer registered
// is ignored.
void BackendBase::shortcut_pressed(int id) {
  for (const auto& [accelerator, shortcut] : shortcuts_) {
    if (shortcut.id != id) continue;
    // A copy: the handler may unregister its own combination.
    const auto handler = shortcut.handler;
    if (handler) run_reported(handler, "a shortcut's handler");
    // Leaves at once, because the handler may have erased this entry and the loop could not step
    // on from it.
    return;
  }
}

}  // namespace k7r::shell
