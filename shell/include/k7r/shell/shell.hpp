// The platform layer as the application sees it: windows looked up by label, named commands
// from the pages with a one-shot reply, application state, hooks, global shortcuts, events,
// the resource directory, the system's text scale and a worker pool. Nothing here names a
// toolkit; each backend (GTK/WebKitGTK, WebView2/Win32, the in-memory test backends)
// implements it.
//
// The public functions of Window and Application are not virtual: they apply the rules every
// backend shares (a closed window, an ended event loop, the size limits, accelerator syntax,
// the thread a request runs on) and then call the backend's protected `*_impl` operation, so
// the backends cannot drift apart on those rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "k7r/expected.hpp"
#include "k7r/shell/accelerator.hpp"
#include "k7r/shell/error.hpp"

namespace k7r::shell {

class BackendBase;

// Inner size in logical units (pixels at a display scale of 100 %).
struct LogicalSize {
  int width = 0;
  int height = 0;
};

// The largest inner width or height a window may be given, in logical units.
inline constexpr int LARGEST_WINDOW_SIDE = 32767;

// A window of the shell. Reached by label; used on the UI thread only. Every operation fails
// once the window has been closed.
class Window {
 public:
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  // Takes effect within the call.
  Status show();
  // Queued on the event loop: the window closes after the caller has returned.
  // Fails when the event loop has ended.
  Status queue_close();
  // Each side 1..LARGEST_WINDOW_SIDE.
  Status set_inner_size(LogicalSize size);

 protected:
  explicit Window(std::string label) : label_(std::move(label)) {}

  // The backend's operations, called once the shared rules have let the request through.
  virtual bool closed_impl() const = 0;
  virtual Status show_impl() = 0;
  // Fails with loop_ended_error() when the loop can take no more work (the backends' windows
  // have it from their shared base).
  virtual Status queue_close_impl() = 0;
  virtual Status set_inner_size_impl(LogicalSize size) = 0;

 private:
  friend class BackendBase;  // keeps the window list; asks which windows are closed

  std::string label_;
};

// An event that can be refused (a close request, an exit request). Others ignore refuse().
template <class Kind>
class RefusableEvent {
 public:
  explicit RefusableEvent(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  void refuse() { refused_ = true; }
  bool refused() const { return refused_; }

 private:
  Kind kind_;
  bool refused_ = false;
};

// PageLoaded: the window's page (the first one, or again after its engine process was lost)
// has finished loading, so that the application can tell it what it missed.
enum class WindowEventKind { FocusGained, FocusLost, CloseRequested, Destroyed, PageLoaded };
using WindowEvent = RefusableEvent<WindowEventKind>;

enum class RunEventKind { ExitRequested };
using RunEvent = RefusableEvent<RunEventKind>;

// One-shot reply to a page's command. Exactly one of resolve/reject takes effect; may be
// called from any thread (the backend delivers it on the UI thread). A reply that is dropped
// unanswered rejects, so a page never waits forever.
class Reply {
 public:
  using Sender = std::function<void(bool ok, nlohmann::json value)>;

  explicit Reply(Sender sender) : sender_(std::move(sender)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (sender_) send(false, "the command ended without a reply");
  }

  void resolve(nlohmann::json value) { send(true, std::move(value)); }
  void reject(nlohmann::json value) { send(false, std::move(value)); }

 private:
  void send(bool ok, nlohmann::json value) {
    if (!sender_) return;
    auto sender = std::move(sender_);
    sender_ = nullptr;
    sender(ok, std::move(value));
  }

  Sender sender_;
};

// Application state registered by type before the event loop runs; read-only afterwards,
// so any thread may look it up.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    states_[std::type_index(typeid(T))] = std::move(state);
  }
  template <class T>
  T* get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// Holds off sleep, shutdown and the end of the session for as long as it lives (an update
// writing the speaker); destroying it lets the system go again. Destroyed on the thread that
// took it.
class SessionInhibitor {
 public:
  SessionInhibitor() = default;
  virtual ~SessionInhibitor() = default;
  SessionInhibitor(const SessionInhibitor&) = delete;
  SessionInhibitor& operator=(const SessionInhibitor&) = delete;
};

using SessionInhibition = Expected<std::unique_ptr<SessionInhibitor>, ShellError>;

// The application handle that commands and hooks receive.
class Application {
 public:
  Application() = default;
  virtual ~Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // UI thread only. nullptr when no window has that label (any more).
  Window* window(std::string_view label) { return window_impl(label); }

  // Any thread: these run on the UI thread and the caller waits for the result; each fails
  // once the event loop has ended. Accelerators are texts such as "CmdOrCtrl+Shift+Delete"
  // (see accelerator.hpp). The handler runs on the UI thread each time the combination is
  // pressed.
  Status register_shortcut(std::string_view accelerator, std::function<void()> handler);
  Status unregister_shortcut(std::string_view accelerator);
  // Sends the event with its JSON payload to every window's page.
  Status emit(std::string_view event, const nlohmann::json& payload);

  // The directory that holds the executable.
  Expected<std::filesystem::path, ShellError> resource_dir() const { return resource_dir_impl(); }
  // The system's text scale factor; 1 is the default text size.
  Expected<double, ShellError> text_scale_factor() { return text_scale_factor_impl(); }
  // Runs the task on a worker thread of the shell's pool.
  void spawn(std::function<void()> task) { spawn_impl(std::move(task)); }
  // Any thread (the one that will write, where the system keeps the hold per thread): holds
  // off sleep, shutdown and the end of the session while the result lives, giving `reason`
  // where the system shows one. Fails, holding nothing, where the system has no such hold or
  // refuses it.
  SessionInhibition inhibit_session_end(std::string_view reason) {
    return inhibit_session_end_impl(reason);
  }

  StateRegistry& states() { return states_; }
  template <class T>
  T* state() const {
    return states_.get<T>();
  }

 protected:
  // Runs `fn` on the UI thread (where the backend keeps its state) and returns once it has
  // run; false, with `fn` not run, when the loop can take no more work.
  virtual bool run_on_ui_thread_impl(const std::function<void()>& fn) = 0;
  // True once the event loop has ended for good. UI thread.
  virtual bool loop_ended_impl() const = 0;

  // The backend's operations, called on the UI thread once the shared rules have let the
  // request through; `accelerator` is the parsed form of `text`.
  virtual Window* window_impl(std::string_view label) = 0;
  virtual Status register_shortcut_impl(std::string_view text, const Accelerator& accelerator,
                                        std::function<void()> handler) = 0;
  virtual Status unregister_shortcut_impl(std::string_view text,
                                          const Accelerator& accelerator) = 0;
  virtual Status emit_impl(std::string_view event, const nlohmann::json& payload) = 0;
  virtual Expected<std::filesystem::path, ShellError> resource_dir_impl() const = 0;
  virtual Expected<double, ShellError> text_scale_factor_impl() = 0;
  virtual void spawn_impl(std::function<void()> task) = 0;
  // A backend without a hold of its own says so.
  virtual SessionInhibition inhibit_session_end_impl(std::string_view reason);

 private:
  // `fn` on the UI thread while the loop has not ended; loop_ended_error() otherwise.
  Status on_ui_thread(const std::function<Status()>& fn);

  StateRegistry states_;
};

// One command request from a page, as the shell hands it to the dispatcher.
struct CommandRequest {
  std::string name;
  nlohmann::json args;
  // The window whose page sent the request; valid only during the synchronous dispatch.
  Window& window;
  Application& app;
  Reply reply;
};

// ---- Configuration, fixed when the program is built ----

struct PackageInfo {
  std::string product_name;
  std::string description;
  std::string version;
  std::string author;
  std::string identifier;  // reverse-domain application identifier
};

struct WindowConfig {
  std::string label;
  std::string page;                  // path in the asset bundle, e.g. "index.html"
  std::optional<std::string> title;  // nullopt: the shell's default title
  LogicalSize size;
  bool center = false;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
};

struct Asset {
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

// Answers every request path of the app's own scheme (query and fragment already removed).
using AssetResolver = std::function<Asset(std::string_view path)>;

struct Icon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, 8-bit RGBA
};

struct Config {
  PackageInfo package;
  std::vector<WindowConfig> windows;  // created in this order
  std::string link_pattern;           // addresses the pages may open in the default handler
  AssetResolver assets;
  Icon icon;
  bool automation = false;  // allow WebDriver automation (end-to-end tests only)
};

struct Hooks {
  // Runs once after every window exists and before the event loop. An error stops start-up
  // with a fatal message; its text is the error's display text.
  std::function<Expected<void, std::string>(Application&)> setup;
  // Every page command. Runs on the UI thread.
  std::function<void(CommandRequest)> command;
  std::function<void(Application&, Window&, WindowEvent&)> window_event;
  std::function<void(Application&, RunEvent&)> run_event;
  // True while the application is doing work that must not be cut short (an update writing the
  // speaker): when a window's web engine fails meanwhile, the shell keeps the program running
  // and tells the user to wait. Runs on the UI thread; absent means never busy.
  std::function<bool(Application&)> busy;
};

}  // namespace k7r::shell
